/*
 * Checks the element table in both directions, from number to symbol and mass and from symbol to
 * number, and the symbol_numbers index built for two-character lookups. The tests of the table
 * start from initialized(), which gives each its own filled map. Symbols come back as two
 * characters, padded with a blank, so expected strings are padded before they are compared. A
 * symbol that is not found gives 0, and a number outside 1 to 118 gives two blanks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "crystal/element.hpp"

using varsko_crystal::element_map;

namespace {

struct expected_element {
    int number;
    const char *symbol;
    double mass;
};

// The expected values, kept apart from the code under test. Masses are compared for exact
// equality, so a mass changed in the element table must be changed here to the same double. Rows
// are looked up by their number, so their order does not matter.
const expected_element table[] = {
    {1, "H", 1.008},        {2, "He", 4.002602},  {3, "Li", 6.94},          {4, "Be", 9.0121831},
    {5, "B", 10.81},        {6, "C", 12.011},     {7, "N", 14.007},         {8, "O", 15.999},
    {9, "F", 18.998403163}, {10, "Ne", 20.1797},  {11, "Na", 22.98976928},  {12, "Mg", 24.305},
    {13, "Al", 26.9815384}, {14, "Si", 28.085},   {15, "P", 30.973761998},  {16, "S", 32.06},
    {17, "Cl", 35.45},      {18, "Ar", 39.95},    {19, "K", 39.0983},       {20, "Ca", 40.078},
    {21, "Sc", 44.955908},  {22, "Ti", 47.867},   {23, "V", 50.9415},       {24, "Cr", 51.9961},
    {25, "Mn", 54.938043},  {26, "Fe", 55.845},   {27, "Co", 58.933155},    {28, "Ni", 58.6934},
    {29, "Cu", 63.546},     {30, "Zn", 65.38},    {31, "Ga", 69.723},       {32, "Ge", 72.630},
    {33, "As", 74.921595},  {34, "Se", 78.971},   {35, "Br", 79.904},       {36, "Kr", 83.798},
    {37, "Rb", 85.4678},    {38, "Sr", 87.62},    {39, "Y", 88.90584},      {40, "Zr", 91.224},
    {41, "Nb", 92.90637},   {42, "Mo", 95.95},    {43, "Tc", 97},           {44, "Ru", 101.07},
    {45, "Rh", 102.90549},  {46, "Pd", 106.42},   {47, "Ag", 107.8682},     {48, "Cd", 112.414},
    {49, "In", 114.818},    {50, "Sn", 118.710},  {51, "Sb", 121.760},      {52, "Te", 127.60},
    {53, "I", 126.90447},   {54, "Xe", 131.293},  {55, "Cs", 132.90545196}, {56, "Ba", 137.327},
    {57, "La", 138.90547},  {58, "Ce", 140.116},  {59, "Pr", 140.90766},    {60, "Nd", 144.242},
    {61, "Pm", 145},        {62, "Sm", 150.36},   {63, "Eu", 151.964},      {64, "Gd", 157.25},
    {65, "Tb", 158.92535},  {66, "Dy", 162.500},  {67, "Ho", 164.93033},    {68, "Er", 167.259},
    {69, "Tm", 168.93422},  {70, "Yb", 173.045},  {71, "Lu", 174.9668},     {72, "Hf", 178.49},
    {73, "Ta", 180.94788},  {74, "W", 183.84},    {75, "Re", 186.207},      {76, "Os", 190.23},
    {77, "Ir", 192.217},    {78, "Pt", 195.084},  {79, "Au", 196.96657},    {80, "Hg", 200.592},
    {81, "Tl", 204.38},     {82, "Pb", 207.2},    {83, "Bi", 208.98040},    {84, "Po", 209},
    {85, "At", 210},        {86, "Rn", 222},      {87, "Fr", 223},          {88, "Ra", 226},
    {89, "Ac", 227},        {90, "Th", 232.0377}, {91, "Pa", 231.03588},    {92, "U", 238.02891},
    {93, "Np", 237},        {94, "Pu", 244},      {95, "Am", 243},          {96, "Cm", 247},
    {97, "Bk", 247},        {98, "Cf", 251},      {99, "Es", 252},          {100, "Fm", 257},
    {101, "Md", 258},       {102, "No", 259},     {103, "Lr", 266},         {104, "Rf", 267},
    {105, "Db", 268},       {106, "Sg", 269},     {107, "Bh", 270},         {108, "Hs", 269},
    {109, "Mt", 278},       {110, "Ds", 281},     {111, "Rg", 282},         {112, "Cn", 285},
    {113, "Nh", 286},       {114, "Fl", 289},     {115, "Mc", 290},         {116, "Lv", 293},
    {117, "Ts", 294},       {118, "Og", 294},
};

// Copies by data and size, so the result needs no terminating null and keeps its padding: number 1
// gives "H ", not "H".
std::string symbol_of(const element_map &map, int number) {
    const auto s = map.get_element_symbol(number);
    return std::string(s.data(), s.size());
}

element_map initialized() {
    element_map map;
    map.initialize();
    return map;
}

}  // namespace

TEST(ElementTable, EveryNumberSymbolAndMass) {
    const element_map map = initialized();
    for (const expected_element &e : table) {
        SCOPED_TRACE(e.symbol);
        // A one-letter symbol has its terminator at index 1 and gets a blank: "H" becomes "H ",
        // while "He" stays as it is.
        const std::string padded = std::string(e.symbol) + (e.symbol[1] == '\0' ? " " : "");
        EXPECT_EQ(map.entry(e.number).number, e.number);
        EXPECT_EQ(symbol_of(map, e.number), padded);
        EXPECT_EQ(map.entry(e.number).mass, e.mass);
    }
}

TEST(ElementTable, SymbolsRoundTripToNumbers) {
    const element_map map = initialized();
    for (int i = 1; i <= 118; ++i) {
        // The symbol goes back in with its padding, so "H " has to find 1 just as "He" finds 2.
        EXPECT_EQ(map.get_element_number(symbol_of(map, i)), i) << i;
    }
}

TEST(ElementTable, LookupIsBlankPaddedAndCaseSensitive) {
    const element_map map = initialized();
    // Blanks after the symbol are ignored, however many the case has, but one before it is not.
    // Case must match exactly, and a longer word is not cut down to a symbol: "Hel" gives 0, not
    // helium.
    const struct {
        const char *symbol;
        int number;
    } cases[] = {
        {"H", 1},
        {"H ", 1},
        {"H   ", 1},
        {"He", 2},
        {"Os", 76},
        {"Ir", 77},
        {"Fe", 26},
        {"Fe ", 26},
        {"Fe   ", 26},
        {"fe", 0},
        {"FE", 0},
        {"h", 0},
        {" H", 0},
        {"HE", 0},
        {"Hel", 0},
        {"", 0},
        {"Og", 118},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(map.get_element_number(c.symbol), c.number) << '"' << c.symbol << '"';
    }
}

TEST(ElementTable, SymbolOutsideTheTableIsBlank) {
    const element_map map = initialized();
    // Just below the range, just above it, and a negative number, which must not be used as an
    // index.
    EXPECT_EQ(symbol_of(map, 0), "  ");
    EXPECT_EQ(symbol_of(map, 119), "  ");
    EXPECT_EQ(symbol_of(map, -5), "  ");
}

TEST(ElementTable, InitializeAgainGivesTheSameTable) {
    element_map once = initialized();
    element_map twice = initialized();
    // One entry is spoiled first, so a second initialization that skipped a filled table would
    // leave the mass of -1 and the "xx" for the loop to find.
    twice.elements[5].mass = -1;
    twice.elements[5].symbol = {'x', 'x'};
    // The free function refills this map while the other was filled by the member initialize(), so
    // the loop also shows that the two give the same table.
    varsko_crystal::initialize_element_map(twice);
    for (int i = 1; i <= 118; ++i) {
        EXPECT_EQ(twice.entry(i).number, once.entry(i).number);
        EXPECT_EQ(twice.entry(i).mass, once.entry(i).mass);
        EXPECT_EQ(symbol_of(twice, i), symbol_of(once, i));
    }
}

// The reverse index agrees with the table's own blank-padded lookup on every two ASCII bytes
// (a symbol of one letter is that letter and a blank), and bytes above 127 index nothing.
TEST(SymbolNumbers, AgreesWithTheTableAndRefusesBytesAbove127) {
    // Used as constructed: unlike element_map in the tests above, it gets no initialize() call
    // here.
    const varsko_crystal::symbol_numbers numbers;
    const element_map &map = numbers.table();
    for (int c0 = 0; c0 < 128; ++c0) {
        for (int c1 = 0; c1 < 128; ++c1) {
            // Not null-terminated, so the length of 2 is passed along wherever the pair becomes a
            // string. The pairs include control characters and the null byte.
            const char pair[2] = {static_cast<char>(c0), static_cast<char>(c1)};
            const std::int32_t z = numbers(pair[0], pair[1]);
            const bool named = z != 0;
            // This compares only whether both sides know the pair. Which number the index gave is
            // checked below, by turning it back into a symbol: 'H' and a blank give 1, whose
            // symbol is "H " again.
            EXPECT_EQ(named, map.get_element_number(std::string_view(pair, 2)) != 0)
                << c0 << ' ' << c1;
            if (named) {
                EXPECT_EQ(symbol_of(map, z), std::string(pair, 2)) << c0 << ' ' << c1;
            }
        }
    }
    // Where char is signed these bytes are negative, '\xff' being -1, so using them directly as an
    // index would reach outside an array. Each is tried in the first place, the second and both,
    // since either character could be the one left unchecked.
    for (const char high : {'\x80', '\xc3', '\xff'}) {
        EXPECT_EQ(numbers(high, ' '), 0);
        EXPECT_EQ(numbers('H', high), 0);
        EXPECT_EQ(numbers(high, high), 0);
    }
}
