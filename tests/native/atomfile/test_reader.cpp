/*
 * Writes small or generated texts to files in a scratch_dir, reads them with read_xyz or block by
 * block with xyz_frames, and compares the resulting crystal, or the fields of the xyz_error
 * thrown, with values spelled out in each test. The append tests work the other way: they take a
 * crystal that was read, add it to a file and compare the file's bytes. Reals are compared
 * exactly, with no tolerance, so a result one bit off the nearest double fails. The tests that
 * wait or are cut short pass in a check that throws at its third call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <string>
#include <vector>

#include "crystal/crystal.hpp"
#include "scratch_dir.hpp"

using varsko_crystal::crystal;
using varsko_crystal::xyz_error;

namespace {

// The symbol keeps its padding: oxygen is "O " with a blank, iron is "Fe".
struct atom {
    std::string symbol;  // two characters
    double x, y, z;
};

const std::string unit_cell = "cell: 1 0 0 | 0 1 0 | 0 0 1\n";

// Parse errors pass through to the caller as exceptions. The directory is a local, so it lasts
// until the read is over, and the crystal returned does not depend on the file.
crystal read_text(const std::string &text) {
    scratch_dir dir;
    crystal cryst;
    varsko_crystal::read_xyz(cryst, dir.write("in.xyz", text));
    return cryst;
}

std::vector<atom> atoms_of(const crystal &c) {
    std::vector<atom> atoms;
    // coord counts atoms and axes from 1, while the array behind name.data() counts from 0, hence
    // the i - 1 below.
    for (int i = 1; i <= c.natom; ++i) {
        // The explicit length of 2 keeps a trailing blank and needs no terminating null after the
        // symbol.
        atoms.push_back({std::string(c.name.data()[i - 1].data(), 2),
                         c.coord(i, 1),
                         c.coord(i, 2),
                         c.coord(i, 3)});
    }
    return atoms;
}

void expect_atoms(const crystal &c, const std::vector<atom> &want) {
    const std::vector<atom> got = atoms_of(c);
    // Guards the indexing of got below. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("atom " + std::to_string(i + 1));
        EXPECT_EQ(got[i].symbol, want[i].symbol);
        // Exact equality, under which a NaN never matches and -0.0 equals 0.0. Tests that care
        // about either look at coord themselves.
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].z, want[i].z);
    }
}

}  // namespace

TEST(Reader, CountCellAndAtoms) {
    const crystal c
        = read_text("3\ncell: 12.5 0 0 | 0.5 13 0 | -1 2 14\n8 0.0 0.0 0.119\n1 0.0 0.763 -0.477\n"
                    "1 0.0 -0.763 -0.477\n");
    EXPECT_EQ(c.natom, 3);
    const double cell[3][3] = {{12.5, 0, 0}, {0.5, 13, 0}, {-1, 2, 14}};
    // cell counts from 0, unlike coord. The first index is the cell vector and the second its
    // component: "0.5 13 0" lands in cell[1]. A failure prints both indices run together, so "12"
    // means cell[1][2].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(c.cell[i][j], cell[i][j]) << i << j;
    expect_atoms(c, {{"O ", 0, 0, 0.119}, {"H ", 0, 0.763, -0.477}, {"H ", 0, -0.763, -0.477}});
}

// Each case reads a two-atom file whose atoms must come out as carbon at (1, 2, 3) and
// iron at (-4, 0.5, 600).
TEST(Reader, FreeFormatRules) {
    const std::vector<atom> want = {{"C ", 1, 2, 3}, {"Fe", -4, 0.5, 600}};
    const struct {
        const char *rule;
        std::string text;
    } cases[] = {
        {"blanks", "2\n" + unit_cell + "6 1 2 3\n26 -4 0.5 600\n"},
        {"tabs and several blanks", "\t2\n" + unit_cell + "6\t1   2\t \t3\n  26 -4 0.5 600\n"},
        {"commas with optional blanks",
         "2,\ncell:,1,0,0,|,0,1,0,|,0,0,1\n6,1 ,2, 3\n26 , -4,0.5,600\n"},
        {"blank lines anywhere", "\n\n2\n\n \n" + unit_cell + "\n6 1 2 3\n\n\t\n26 -4 0.5 600\n"},
        {"extra words ignored",
         "2 atoms of water\n" + unit_cell + "6 1 2 3 C carbon\n26 -4 0.5 600 Fe 7 8\n"},
        {"CR LF line ends", "2\r\ncell: 1 0 0 | 0 1 0 | 0 0 1\r\n6 1 2 3\r\n26 -4 0.5 600\r\n"},
        {"exponents E, e, D, d, signs",
         "+2\n" + unit_cell + "+6 1.0E0 0.2e+1 +3\n26 -0.4D1 5d-1 6.D2\n"},
        {"decimal points optional", "2\n" + unit_cell + "6 1. 2.0 3\n26 -4 .5 600.\n"},
        {"any word as a label", "2\nA 1 0 0 row2 0 1 0 / 0 0 1\n6 1 2 3\n26 -4 0.5 600\n"},
        {"cell values spill over lines",
         "2\ncell:\n1 0\n0 | 0 1 0 |\n0 0 1 ignored\n6 1 2 3\n26 -4 0.5 600\n"},
        {"coordinates spill over lines",
         "2\n" + unit_cell + "6 1\n2 3 rest ignored\n26\n-4 0.5\n600\n"},
        {"element symbols", "2\n" + unit_cell + "C 1 2 3\nFe -4 0.5 600\n"},
        {"no line feed at the end", "2\n" + unit_cell + "6 1 2 3\n26 -4 0.5 600"},
        {"lines after the last atom never read",
         "2\n" + unit_cell + "6 1 2 3\n26 -4 0.5 600\nrubbish 1 2\n"},
    };
    // Read twice: as it is, and with text after it, so that the atom lines are also read
    // where the reader looks at many bytes at once.
    const std::string after = "\n" + std::string(128, '#');
    // The added text starts with a line feed, so in the case that lacks a final one the last value
    // still ends at 600 and does not run into the '#' characters.
    for (const auto &c : cases) {
        for (const std::string &text : {c.text, c.text + after}) {
            SCOPED_TRACE(std::string(c.rule)
                         + (text.size() > c.text.size() ? ", text after" : ""));
            const crystal cryst = read_text(text);
            EXPECT_EQ(cryst.natom, 2);
            // The fifth of the nine cell values. It comes out as 1 only if the label and the first
            // separator were skipped and not counted as values.
            EXPECT_EQ(cryst.cell[1][1], 1.0);
            expect_atoms(cryst, want);
        }
    }
}

TEST(Reader, ShortAtomLineTakesTheNextLineAndSkipsItsRest) {
    // The first atom takes 5 from the second line and drops "7 8"; the second atom is line 3.
    const crystal c = read_text("2\n" + unit_cell + "1 0 0\n5 7 8\n8 9 9 9\n");
    // The fourth 9 on the last line is an extra word and is dropped too.
    expect_atoms(c, {{"H ", 0, 0, 5}, {"O ", 9, 9, 9}});
}

// A magnitude too small for a double is accepted and becomes zero with its sign kept, whereas one
// too large, such as -1e400 in the error cases below, is a parse error. Infinity is read only when
// written as a word.
TEST(Reader, SpecialAndExtremeReals) {
    const crystal c
        = read_text("3\n" + unit_cell
                    + "1 Infinity -inf NaN\n"
                      "1 4.9406564584124654E-324 1.7976931348623157E+308 2.2250738585072014E-308\n"
                      "1 1e-400 -1D-400 -0.0\n");
    EXPECT_EQ(c.coord(1, 1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(c.coord(1, 2), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(c.coord(1, 3)));
    EXPECT_EQ(c.coord(2, 1), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(c.coord(2, 2), std::numeric_limits<double>::max());
    EXPECT_EQ(c.coord(2, 3), std::numeric_limits<double>::min());
    EXPECT_EQ(c.coord(3, 1), 0.0);  // below the smallest subnormal
    // signbit is needed because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(std::signbit(c.coord(3, 2)));
    EXPECT_TRUE(std::signbit(c.coord(3, 3)));
}

TEST(Reader, LabelLongerThanTheBuffer) {
    const std::string label(200000, 'x');
    const crystal c = read_text("1\n" + label + " 1 0 0 | 0 1 0 | 0 0 7\n6 1 2 3\n");
    // The last of the nine cell values: a 7 here shows that the long label was passed over as one
    // word and no piece of it was taken for a value.
    EXPECT_EQ(c.cell[2][2], 7.0);
    expect_atoms(c, {{"C ", 1, 2, 3}});
}

TEST(Reader, ErrorsNameLineItemAndText) {
    const std::string filler(128, '#');
    const struct {
        std::string text;
        long line;
        const char *item;
        // Text from the file appears in quotes and is shortened with "..." when very long; the end
        // of the file has no quotes. For "1,,2" the empty value is shown as the comma that closes
        // it.
        const char *found;
    } cases[] = {
        {"x\n", 1, "atom count", "'x'"},
        {"1\n" + unit_cell + "6 1 2\n", 4, "atom 1 z coordinate", "end of file"},
        {"1\n" + unit_cell + "6 1,,2 3\n", 3, "atom 1 y coordinate", "','"},
        {"1\n" + unit_cell + "6 1 2 " + std::string(100000, '7') + "x\n",
         3,
         "atom 1 z coordinate",
         "'7777777777777777777777777777777777777777...'"},
        // Lines shaped as the common atom line, whose head or value is wrong, with text after
        // them for the reader's look at many bytes at once.
        {"2\n" + unit_cell + "6 1 2 3\nXx 1.5 2.5 3.5\n" + filler, 4, "atom 2 element", "'Xx'"},
        {"1\n" + unit_cell + "119 1.5 2.5 3.5\n" + filler, 3, "atom 1 element", "'119'"},
        {"1\n" + unit_cell + "6 1.5 -1e400 3.5\n" + filler, 3, "atom 1 y coordinate", "'-1e400'"},
        {"1\n" + unit_cell + "6 1.5 2.5 3.5x\n" + filler, 3, "atom 1 z coordinate", "'3.5x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        crystal cryst;
        scratch_dir dir;
        try {
            varsko_crystal::read_xyz(cryst, dir.write("bad.xyz", c.text));
            // Does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "read without error";
        } catch (const xyz_error &e) {
            EXPECT_EQ(e.what_kind, xyz_error::kind::parse);
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.item, c.item);
            EXPECT_EQ(e.found, c.found);
        }
    }
}

TEST(Reader, MillionAtoms) {
    const int n = 1000000;
    scratch_dir dir;
    {
        // "%.17g" prints enough digits to restore any double. The values here are multiples of 1/8
        // between 0.25 and 1000000.125 in size, so they print without an exponent and "D0" can
        // follow: i = 7 gives "Fe 3.5 -1.75D0 7.125".
        std::FILE *f = std::fopen(dir.path("big.xyz").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%d\ncell: 100 0 0 | 0 100 0 | 0 0 100\n", n);
        for (int i = 1; i <= n; ++i) {
            // Symbols and D exponents now and then, so that no line layout repeats in step
            // with the buffer.
            if (i % 7 == 0) {
                std::fprintf(f, "Fe %.17g %.17gD0 %.17g\n", i * 0.5, -i * 0.25, i + 0.125);
            } else {
                // i % 118 + 1 stays within 1 to 118: i = 117 gives 118 and i = 118 gives 1.
                std::fprintf(
                    f, "%d %.17g %.17g %.17g\n", i % 118 + 1, i * 0.5, -i * 0.25, i + 0.125);
            }
        }
        // Flushes what stdio still holds; without it the read below could miss the last atoms.
        std::fclose(f);
    }
    crystal c;
    varsko_crystal::read_xyz(c, dir.path("big.xyz"));
    // Must hold before the loop indexes n atoms.
    ASSERT_EQ(c.natom, n);
    varsko_crystal::element_map map;
    map.initialize();
    // Counting the mismatches gives one failure message instead of up to a million.
    int wrong = 0;
    for (int i = 1; i <= n; ++i) {
        const auto want = map.get_element_symbol(i % 7 == 0 ? 26 : i % 118 + 1);
        if (c.name.data()[i - 1] != want || c.coord(i, 1) != i * 0.5 || c.coord(i, 2) != -i * 0.25
            || c.coord(i, 3) != i + 0.125) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Frames, BlocksInTurnThenTheEndAndLinesCountedFromTheFileStart) {
    scratch_dir dir;
    const std::string block = "1\n" + unit_cell + "H 0.5 0 0 rest of the line\n";
    // Blank lines after the last block must count as the end, not as the start of a third block.
    const std::string path = dir.write("t.xyz", block + block + "\n \n");
    varsko_crystal::xyz_frames frames(path);
    for (int k = 0; k < 2; ++k) {
        crystal c;
        ASSERT_TRUE(frames.next(c));
        expect_atoms(c, {{"H ", 0.5, 0, 0}});
    }
    crystal end;
    EXPECT_FALSE(frames.next(end));
    // Meeting the end must leave the crystal without coordinates allocated.
    EXPECT_FALSE(end.xyz.allocated());

    const std::string broken = dir.write("b.xyz", block + "1\n" + unit_cell + "H 0.5 x 0\n");
    varsko_crystal::xyz_frames again(broken);
    crystal first, second;
    ASSERT_TRUE(again.next(first));
    try {
        again.next(second);
        FAIL() << "no error";
    } catch (const xyz_error &e) {
        EXPECT_EQ(e.line, 6);
        EXPECT_EQ(e.item, "atom 1 y coordinate");
    }
}

TEST(Frames, AppendAddsABlockAfterWhatTheFileHolds) {
    scratch_dir dir;
    const std::string path = dir.path("a.xyz");
    crystal c = read_text("1\n" + unit_cell + "He 1 2 3\n");
    varsko_crystal::append_xyz(c, path);
    varsko_crystal::append_xyz(c, path);
    const std::string text = dir.read("a.xyz");
    // Both appends write the same crystal, the first into a file that does not exist yet, so the
    // file must be two equal halves. This checks the result without fixing the number format.
    ASSERT_EQ(text.size() % 2, 0u);
    EXPECT_EQ(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    varsko_crystal::xyz_frames frames(path);
    int count = 0;
    for (;;) {
        crystal each;
        if (!frames.next(each))
            break;
        ++count;
    }
    EXPECT_EQ(count, 2);
}

// A last line without its line end must not join the block added after it: the line end
// comes first, in the file's own kind, and the old bytes stay.
TEST(Frames, AppendStartsItsBlockOnALineOfItsOwn) {
    const std::string block = "1\n" + unit_cell + "He 1 2 3\n";
    std::string crlf;
    for (const char ch : block)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const struct {
        std::string old;
        // What must come between the old bytes and the new block. A file cut after its final CR
        // needs just the LF to complete the pair, and trailing blanks count as an unfinished line.
        // An empty file gets nothing.
        std::string added;
    } cases[] = {
        {block.substr(0, block.size() - 1), "\n"},
        {block, ""},
        {crlf.substr(0, crlf.size() - 2), "\r\n"},
        {crlf, ""},
        {crlf.substr(0, crlf.size() - 1), "\n"},
        {block + "   ", "\n"},
        {"x", "\n"},
        {"", ""},
    };
    crystal c = read_text(block);
    scratch_dir dir;
    // The reference bytes of one block, taken from an append to a new file. Only the joining line
    // end follows the old file's kind; the block itself is expected unchanged, even after CR LF
    // lines.
    const std::string fresh = dir.path("fresh.xyz");
    varsko_crystal::append_xyz(c, fresh);
    const std::string written = dir.read("fresh.xyz");
    for (const auto &k : cases) {
        const std::string path = dir.write("a.xyz", k.old);
        varsko_crystal::append_xyz(c, path);
        EXPECT_EQ(dir.read("a.xyz"), k.old + k.added + written) << "old: " << k.old;
    }
}

// A FIFO that no one writes: the read waits, running the check every interval, and the
// exception the check throws ends it.
TEST(Reader, CheckEndsAWaitForAFifo) {
    scratch_dir dir;
    const std::string fifo = dir.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Static, so the lambda can count without a capture. It is set to 0 separately because a
    // static keeps its value if the test is repeated in the same process.
    static int checks;
    checks = 0;
    // A type of its own, so that an xyz_error from the read cannot satisfy EXPECT_THROW.
    struct stop {};
    crystal c;
    EXPECT_THROW(varsko_crystal::read_xyz(c,
                                          fifo,
                                          [] {
                                              if (++checks == 3)
                                                  throw stop();
                                          }),
                 stop);
    // Exactly three: no check runs after the one that threw.
    EXPECT_EQ(checks, 3);
}

// The frames reader opens and waits as read_xyz does: a FIFO that no one writes ends with
// what the check throws.
TEST(Frames, CheckEndsAWaitForAFifo) {
    scratch_dir dir;
    const std::string fifo = dir.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    static int checks;
    checks = 0;
    struct stop {};
    const auto check = [] {
        if (++checks == 3)
            throw stop();
    };
    // Outside EXPECT_THROW, so the constructor has to return even though nobody writes the FIFO;
    // the exception must come out of next().
    varsko_crystal::xyz_frames frames(fifo, check);
    crystal c;
    EXPECT_THROW(frames.next(c), stop);
    EXPECT_EQ(checks, 3);
}

// A check that throws halfway through an append (Ctrl-C between two pieces) cuts the file back
// to what it held, and removes a file the append created.
TEST(Frames, AppendEndedByItsCheckLeavesTheFileAsItWas) {
    scratch_dir dir;
    // The block must be long enough for the append to reach a third check, otherwise it would
    // finish and nothing would be thrown.
    std::string text = "5000\n" + unit_cell;
    for (int i = 0; i < 5000; ++i)
        text += "He 1 2 3\n";
    crystal c = read_text(text);
    const std::string old = "1\n" + unit_cell + "H 0 0 0\n";
    const std::string path = dir.write("a.xyz", old);
    static int checks;
    struct stop {};
    const auto check = [] {
        // Throws only when the count is exactly 3, so the count must go back to 0 before each
        // append. Without the second reset it would continue at 4 and never throw.
        if (++checks == 3)
            throw stop();
    };
    checks = 0;
    EXPECT_THROW(varsko_crystal::append_xyz(c, path, check), stop);
    EXPECT_EQ(dir.read("a.xyz"), old);
    checks = 0;
    const std::string fresh = dir.path("new.xyz");
    EXPECT_THROW(varsko_crystal::append_xyz(c, fresh, check), stop);
    // access returns 0 for a file that exists, so any other result means the new file is gone.
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0);
}
