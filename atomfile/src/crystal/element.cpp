/*
 * Fills an element_map from a constant table and finds atomic numbers from symbols. Initialization
 * copies the table into the map, padding symbols to two characters; get_element_number then scans
 * those entries in order. symbol_numbers fills a map of its own on construction and inverts it
 * into a byte array indexed by both characters, so its lookups need no scan. A bare element_map
 * must be initialized before it is searched.
 */
#include "crystal/element.hpp"

namespace varsko_crystal {
namespace {

// A row's position is its atomic number less one, so rows must stay in order with no gaps. Symbols
// here are null-terminated and unpadded.
struct table_row {
    const char *symbol;
    double mass;
};

// Standard atomic weights; elements without one carry the mass number of a long-lived isotope.
constexpr table_row table[118] = {
    {"H", 1.008},        {"He", 4.002602}, {"Li", 6.94},         {"Be", 9.0121831},
    {"B", 10.81},        {"C", 12.011},    {"N", 14.007},        {"O", 15.999},
    {"F", 18.998403163}, {"Ne", 20.1797},  {"Na", 22.98976928},  {"Mg", 24.305},
    {"Al", 26.9815384},  {"Si", 28.085},   {"P", 30.973761998},  {"S", 32.06},
    {"Cl", 35.45},       {"Ar", 39.95},    {"K", 39.0983},       {"Ca", 40.078},
    {"Sc", 44.955908},   {"Ti", 47.867},   {"V", 50.9415},       {"Cr", 51.9961},
    {"Mn", 54.938043},   {"Fe", 55.845},   {"Co", 58.933155},    {"Ni", 58.6934},
    {"Cu", 63.546},      {"Zn", 65.38},    {"Ga", 69.723},       {"Ge", 72.630},
    {"As", 74.921595},   {"Se", 78.971},   {"Br", 79.904},       {"Kr", 83.798},
    {"Rb", 85.4678},     {"Sr", 87.62},    {"Y", 88.90584},      {"Zr", 91.224},
    {"Nb", 92.90637},    {"Mo", 95.95},    {"Tc", 97},           {"Ru", 101.07},
    {"Rh", 102.90549},   {"Pd", 106.42},   {"Ag", 107.8682},     {"Cd", 112.414},
    {"In", 114.818},     {"Sn", 118.710},  {"Sb", 121.760},      {"Te", 127.60},
    {"I", 126.90447},    {"Xe", 131.293},  {"Cs", 132.90545196}, {"Ba", 137.327},
    {"La", 138.90547},   {"Ce", 140.116},  {"Pr", 140.90766},    {"Nd", 144.242},
    {"Pm", 145},         {"Sm", 150.36},   {"Eu", 151.964},      {"Gd", 157.25},
    {"Tb", 158.92535},   {"Dy", 162.500},  {"Ho", 164.93033},    {"Er", 167.259},
    {"Tm", 168.93422},   {"Yb", 173.045},  {"Lu", 174.9668},     {"Hf", 178.49},
    {"Ta", 180.94788},   {"W", 183.84},    {"Re", 186.207},      {"Os", 190.23},
    {"Ir", 192.217},     {"Pt", 195.084},  {"Au", 196.96657},    {"Hg", 200.592},
    {"Tl", 204.38},      {"Pb", 207.2},    {"Bi", 208.98040},    {"Po", 209},
    {"At", 210},         {"Rn", 222},      {"Fr", 223},          {"Ra", 226},
    {"Ac", 227},         {"Th", 232.0377}, {"Pa", 231.03588},    {"U", 238.02891},
    {"Np", 237},         {"Pu", 244},      {"Am", 243},          {"Cm", 247},
    {"Bk", 247},         {"Cf", 251},      {"Es", 252},          {"Fm", 257},
    {"Md", 258},         {"No", 259},      {"Lr", 266},          {"Rf", 267},
    {"Db", 268},         {"Sg", 269},      {"Bh", 270},          {"Hs", 269},
    {"Mt", 278},         {"Ds", 281},      {"Rg", 282},          {"Cn", 285},
    {"Nh", 286},         {"Fl", 289},      {"Mc", 290},          {"Lv", 293},
    {"Ts", 294},         {"Og", 294},
};

// Blank-padded comparison: the shorter string counts as extended with blanks.
bool padded_equal(std::string_view a, std::string_view b) {
    // Running to the longer length makes extra characters count: "H" equals "H  ", but "H" and
    // "He" differ at index 1, blank against 'e'.
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char ca = i < a.size() ? a[i] : ' ';
        const char cb = i < b.size() ? b[i] : ' ';
        if (ca != cb)
            return false;
    }
    return true;
}

}  // namespace

std::int32_t element_map::get_element_number(std::string_view symbol) const {
    for (const element &e : elements) {
        // The stored array has no terminator, so the view needs its explicit size. An empty or
        // all-blank symbol matches no initialized entry, since each begins with a letter.
        if (padded_equal(std::string_view(e.symbol.data(), e.symbol.size()), symbol)) {
            return e.number;
        }
    }
    return 0;
}

void element_map::initialize() {
    initialize_element_map(*this);
}

// Overwrites every field of all 118 entries, so repeating the call leaves the same contents.
void initialize_element_map(element_map &map) {
    for (std::int32_t i = 1; i <= 118; ++i)
        map.elements[i - 1].number = i;
    for (std::int32_t i = 1; i <= 118; ++i) {
        element &e = map.elements[i - 1];
        const char *s = table[i - 1].symbol;
        // For a one-letter symbol s[1] is the terminator, which becomes a blank: "H" is stored as
        // 'H', ' '.
        e.symbol = {s[0], s[1] != '\0' ? s[1] : ' '};
        e.mass = table[i - 1].mass;
    }
}

symbol_numbers::symbol_numbers() {
    // Must precede the loop, which reads the symbols and numbers set here.
    table_.initialize();
    for (const element &e : table_.elements) {
        // "He" goes to 72 * 128 + 101 = 9317, which receives 2. The index must match the one
        // operator() computes; numbers up to 118 fit in a byte.
        by_symbol_[static_cast<unsigned char>(e.symbol[0]) * 128
                   + static_cast<unsigned char>(e.symbol[1])]
            = static_cast<std::uint8_t>(e.number);
    }
}

}  // namespace varsko_crystal
