/*
 * Compares the text that the crystal writer produces with what a Fortran program compiled by
 * gfortran prints for the same numbers, then reads it back to see that no bit was lost. record_of
 * turns a flat list of doubles into a record, and awkward_values supplies a list hard enough to
 * show a wrong digit or width. The remaining tests fix line lengths, replacement of an old file,
 * the error raised for bad records and failed system calls, and the delivery of the same text in
 * blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crystal/crystal.hpp"
#include "crystal/list_output.hpp"
#include "scratch_dir.hpp"

using varsko_crystal::crystal;

namespace {

// put_real fills the array without a terminator being relied on, so the string is built from the
// array's full size and keeps the trailing blanks.
std::string real_field(double v) {
    char field[varsko_crystal::real_field_width];
    varsko_crystal::put_real(field, v);
    return std::string(field, sizeof field);
}

std::string integer_field(std::int32_t v) {
    char field[varsko_crystal::integer_field_width];
    varsko_crystal::put_integer(field, v);
    return std::string(field, sizeof field);
}

// getline drops the newline, so the line lengths checked below do not count it.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A record with the cell from values 1 to 9 and one atom per following triple.
crystal record_of(const std::vector<double> &v, const std::vector<std::string> &symbols) {
    // Needs at least nine values and a non-empty list of non-empty symbols. The nine cell values
    // are also the coordinates of the first three atoms.
    crystal c;
    // Row by row: i = 5 lands in cell[1][2].
    for (int i = 0; i < 9; ++i)
        c.cell[i / 3][i % 3] = v[i];
    // Integer division, so one or two values left over would not become an atom; awkward_values
    // pads its list for this reason.
    c.natom = static_cast<std::int32_t>(v.size() / 3);
    // Both arrays must have their storage before the loop below writes through data() and coord().
    c.name.allocate(static_cast<std::size_t>(c.natom));
    c.xyz.allocate(3 * static_cast<std::size_t>(c.natom));
    for (int i = 1; i <= c.natom; ++i) {
        // Symbols repeat in turn: with H and Og, atoms 1 and 3 are H and atom 2 is Og.
        const std::string &s = symbols[static_cast<std::size_t>(i - 1) % symbols.size()];
        // Names are stored from index 0 while coord counts from 1. A one-letter symbol is padded
        // with a blank, so H is stored as 'H' and ' '.
        c.name.data()[i - 1] = {s[0], s.size() > 1 ? s[1] : ' '};
        for (int k = 1; k <= 3; ++k)
            c.coord(i, k) = v[static_cast<std::size_t>(3 * (i - 1) + k - 1)];
    }
    return c;
}

// Doubles that are awkward to print: form boundaries, extremes, subnormals, special values,
// pseudo-random bit patterns over the whole range, and pseudo-random digits from 1e-13 to 1e19.
std::vector<double> awkward_values() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {1.0,
                             10.0,
                             0.74,
                             -1.5,
                             0.0,
                             -0.0,
                             1e16,
                             1e17,
                             1e-5,
                             0.5,
                             1.0 / 3,
                             2.0 / 3,
                             -1.0 / 3,
                             1e-300,
                             -1e-300,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             1e-310,
                             -1.2345e-320,
                             inf,
                             -inf,
                             std::nan(""),
                             3.141592653589793,
                             123456789012345678.0,
                             -0.12345678901234567,
                             99999999999999999.0,
                             // 18 significant digits ending in 5: ties to even at 17
                             123456789012345.625,
                             123456789012345.375,
                             -123456789012345.875};
    // Each power of ten comes with its neighbours one step away, because that is where the number
    // of digits before the point changes and where rounding can carry into a new digit.
    for (int e = -22; e <= 22; ++e) {
        const double p = std::pow(10.0, e);
        v.insert(v.end(),
                 {p, -p, std::nextafter(p, 0.0), std::nextafter(p, inf), -std::nextafter(p, 0.0)});
    }
    // A fixed non-zero start makes every run test the same values. Zero would stay zero under the
    // shifts and exclusive ors below.
    std::uint64_t state = 88172645463325252u;
    for (int i = 0; i < 400; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double d;
        // Copies the bits as they are, so infinities, NaNs and subnormals can turn up here too.
        std::memcpy(&d, &state, sizeof d);
        v.push_back(d);
        // The shift leaves 53 bits, which a double holds exactly; the product therefore stays
        // below about 9.01e5.
        v.push_back(static_cast<double>(state >> 11) * 1e-10);  // ordinary magnitudes too
        // and full digits at every place of the point, fixed form and exponent form alike
        v.push_back(static_cast<double>(state >> 11) * std::pow(10.0, i % 32 - 28));
    }
    // The list has 32 fixed values, 45 * 5 around the powers of ten and 400 * 3 random ones, 1457
    // in all. One 0.25 makes it 1458, which is 486 whole atoms.
    while (v.size() % 3 != 0)
        v.push_back(0.25);
    return v;
}

// Takes the doubles as 64-bit integers and reinterprets them with transfer, so no decimal
// conversion on input can change a bit. It prints the reals, the integers, then the atom count,
// cell and atoms; the test that runs it must collect its own lines in this order.
const char *const reference_program = R"(program reference
  implicit none
  integer :: n, m, i
  integer(8), allocatable :: bits(:)
  integer, allocatable :: ints(:)
  real(8), allocatable :: v(:)
  read(*,*) n
  allocate(bits(n), v(n))
  read(*,*) bits
  v = transfer(bits, v)
  read(*,*) m
  allocate(ints(m))
  read(*,*) ints
  do i = 1, n
    write(*,*) v(i)
  end do
  do i = 1, m
    write(*,*) ints(i)
  end do
  write(*,*) n / 3
  write(*,*) 'cell: ', v(1), ' ', v(2), ' ', v(3), ' | ', v(4), ' ', v(5), ' ', v(6), ' | ', &
      v(7), ' ', v(8), ' ', v(9)
  do i = 1, n / 3
    write(*,*) 'Fe', v(3*i-2), v(3*i-1), v(3*i)
  end do
end program reference
)";

}  // namespace

// Each real takes 25 characters. Fixed form ends in five blanks, the room that an exponent such as
// E+017 takes in the other form. The examples sit on both sides of the switch: 1e16 is still
// fixed, 1e17 is not.
TEST(Writer, RealFieldExamples) {
    const struct {
        double value;
        const char *field;
    } cases[] = {
        {1.0, "  1.0000000000000000     "},
        {10.0, "  10.000000000000000     "},
        {0.74, " 0.73999999999999999     "},
        {-1.5, " -1.5000000000000000     "},
        {0.0, "  0.0000000000000000     "},
        {1.0e16, "  10000000000000000.     "},
        {1.0e17, "  1.0000000000000000E+017"},
        {1.0e-5, "  1.0000000000000001E-005"},
        {-1e-300, " -1.0000000000000000E-300"},
        {-0.0, " -0.0000000000000000     "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(real_field(c.value), c.field) << c.value;
    EXPECT_EQ(integer_field(3), "          3");
    // Written as a subtraction because 2147483648 does not fit an int. The result fills all 11
    // places of the field.
    EXPECT_EQ(integer_field(-2147483647 - 1), "-2147483648");
}

// A blank precedes each item. The count line is 1 + 11 = 12. The cell line has 18 items: 6
// characters of label, 9 * 25 of numbers and 12 of separators, plus 18 blanks, which makes 261. An
// atom line is 1 + 2 for the name and 3 * 26 for the coordinates, 81.
TEST(Writer, LineLengthsDoNotDependOnTheValues) {
    scratch_dir dir;
    const crystal c = record_of(awkward_values(), {"H", "Og"});
    varsko_crystal::write_xyz(c, dir.path("out.xyz"));
    const std::vector<std::string> lines = lines_of(dir.read("out.xyz"));
    // Stops the test here if lines are missing, since the checks below index into them.
    ASSERT_EQ(lines.size(), 2 + static_cast<std::size_t>(c.natom));
    EXPECT_EQ(lines[0].size(), 12u);
    EXPECT_EQ(lines[1].size(), 261u);
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 81u) << lines[i];
    EXPECT_EQ(lines[2].substr(0, 4), " H  ");
    EXPECT_EQ(lines[3].substr(0, 4), " Og ");
}

TEST(Writer, MatchesGfortranListDirectedOutput) {
    scratch_dir dir;
    const std::vector<double> values = awkward_values();
    const std::vector<std::int32_t> integers
        = {0, 1, -1, 3, 42, 1000000, 2147483647, -2147483647 - 1};
    {
        // This temporary stream closes at the end of the statement, and the input stream closes at
        // the end of the block. Both files must be complete on disk before the command below reads
        // them.
        std::ofstream(dir.path("reference.f90")) << reference_program;
        std::ofstream in(dir.path("in.txt"));
        in << values.size() << "\n";
        for (double v : values) {
            // Signed, because the Fortran side reads into integer(8), which has no unsigned form;
            // a negative double arrives as a negative integer.
            std::int64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            in << bits << "\n";
        }
        in << integers.size() << "\n";
        for (std::int32_t i : integers)
            in << i << "\n";
    }
    // The compiler's path is a string literal from the build, joined here with its neighbours.
    // Chaining with && makes a failed compilation show up as a non-zero status.
    const std::string command = "cd '" + dir.path("")
                                + "' && '" VARSKO_GFORTRAN
                                  "' -o reference reference.f90 && ./reference < in.txt > out.txt";
    // NOLINTNEXTLINE(bugprone-command-processor): the test's own fixed compile-and-run line
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::string> reference = lines_of(dir.read("out.txt"));

    std::vector<std::string> ours;
    ours.reserve(values.size() + integers.size());
    // The added blank is the one list-directed output puts at the start of a line; the fields
    // themselves do not contain it.
    for (double v : values)
        ours.push_back(" " + real_field(v));
    for (std::int32_t i : integers)
        ours.push_back(" " + integer_field(i));
    varsko_crystal::write_xyz(record_of(values, {"Fe"}), dir.path("ours.xyz"));
    for (const std::string &line : lines_of(dir.read("ours.xyz")))
        ours.push_back(line);

    // Both sides should have 1458 + 8 + 2 + 486 = 1954 lines. Unequal counts stop the test before
    // the loop indexes past the shorter one.
    ASSERT_EQ(ours.size(), reference.size());
    int differences = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // The counter grows for every differing line, but only the first ten are printed, so a
        // systematic error does not flood the log.
        if (ours[i] != reference[i] && ++differences <= 10) {
            ADD_FAILURE() << "line " << i + 1 << "\n ours: [" << ours[i] << "]\n gfortran: ["
                          << reference[i] << "]";
        }
    }
    EXPECT_EQ(differences, 0);
}

// Seventeen significant digits are enough to recover any finite double exactly. NaN is the
// exception to the bitwise comparison: its text carries no payload, so any NaN matches any other.
TEST(Writer, WrittenFileReadsBackExactly) {
    scratch_dir dir;
    const std::vector<double> values = awkward_values();
    const crystal written = record_of(values, {"H", "C", "Fe", "Og"});
    varsko_crystal::write_xyz(written, dir.path("out.xyz"));
    crystal read;
    varsko_crystal::read_xyz(read, dir.path("out.xyz"));
    // The loops below use the count that was read to index the written record, so the counts have
    // to agree first.
    ASSERT_EQ(read.natom, written.natom);
    for (int i = 0; i < 9; ++i) {
        const double a = written.cell[i / 3][i % 3], b = read.cell[i / 3][i % 3];
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bit for bit, -0.0 apart from 0.0
        EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)));
    }
    int differences = 0;
    for (int i = 1; i <= read.natom; ++i) {
        // Compares both stored characters, so the blank after a one-letter symbol has to come back
        // as well.
        if (read.name.data()[i - 1] != written.name.data()[i - 1])
            ++differences;
        for (int k = 1; k <= 3; ++k) {
            const double a = written.coord(i, k), b = read.coord(i, k);
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bit for bit, as above
            if (std::memcmp(&a, &b, sizeof a) != 0 && !(std::isnan(a) && std::isnan(b))) {
                ++differences;
            }
        }
    }
    EXPECT_EQ(differences, 0);
}

// With no atoms, neither array is allocated, yet the cell line is still written and read. The cell
// mixes fixed and exponent forms, and has no NaN, so plain equality works.
TEST(Writer, CountZeroReadsBack) {
    scratch_dir dir;
    crystal written;
    written.natom = 0;
    written.cell = {{{0.1, 1.0 / 3, -2.5e-7}, {4, 5, 6}, {7, 8, 1e300}}};
    varsko_crystal::write_xyz(written, dir.path("empty.xyz"));
    crystal read;
    varsko_crystal::read_xyz(read, dir.path("empty.xyz"));
    EXPECT_EQ(read.natom, 0);
    EXPECT_EQ(read.cell, written.cell);
}

TEST(Writer, ReplacesAnOldFileAndDropsTrailingBlanksOfThePath) {
    scratch_dir dir;
    // Far longer than the 275 bytes written next, so anything left of the old content would show
    // in the size.
    dir.write("out.xyz", std::string(5000, 'z'));
    crystal c;
    c.natom = 0;
    varsko_crystal::write_xyz(c, dir.path("out.xyz") + "   ");
    // Two lines, count and cell, each with its newline. Finding them under the name without blanks
    // shows that the three added ones were ignored.
    EXPECT_EQ(dir.read("out.xyz").size(), 12u + 1 + 261 + 1);
}

TEST(Writer, Failures) {
    scratch_dir dir;
    crystal c;
    c.natom = 2;
    // Two atoms are announced but nothing is allocated. The record is checked before the file is
    // opened, so no empty file is left behind.
    EXPECT_THROW(varsko_crystal::write_xyz(c, dir.path("never.xyz")), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir.path("never.xyz")));
    // Names for both atoms, coordinates for one.
    c.name.allocate(2);
    c.xyz.allocate(3);
    EXPECT_THROW(varsko_crystal::write_xyz(c, dir.path("never.xyz")), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir.path("never.xyz")));

    // With a count of zero the arrays no longer matter, and the missing directory becomes the only
    // reason to fail.
    c.natom = 0;
    // Caught by hand rather than with EXPECT_THROW because the fields of the exception are checked
    // too.
    try {
        varsko_crystal::write_xyz(c, dir.path("no/such/dir.xyz"));
        ADD_FAILURE() << "wrote without error";
    } catch (const varsko_crystal::xyz_error &e) {
        EXPECT_EQ(e.what_kind, varsko_crystal::xyz_error::kind::open);
        EXPECT_EQ(e.unit, 102);
        EXPECT_EQ(e.error_number, ENOENT);
    }
}

// A record of three atoms is far less than stdio's buffer: its text reaches the device only when
// the file is closed, so only fclose can tell that it did not.
TEST(Writer, AFailedCloseAfterASmallWriteIsReported) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // record_of takes the cell from the first nine values too: nine values, three atoms.
    const crystal one = record_of(std::vector<double>(9, 0.5), {"C"});
    // Writing and appending are separate entry points, and both have to report the failure. The
    // device refuses data with ENOSPC.
    for (const bool append : {false, true}) {
        try {
            if (append)
                varsko_crystal::append_xyz(one, "/dev/full");
            else
                varsko_crystal::write_xyz(one, "/dev/full");
            ADD_FAILURE() << "wrote to /dev/full without error, append " << append;
        } catch (const varsko_crystal::xyz_error &e) {
            EXPECT_EQ(e.what_kind, varsko_crystal::xyz_error::kind::io) << append;
            EXPECT_EQ(e.unit, varsko_crystal::writer_unit) << append;
            EXPECT_EQ(e.error_number, ENOSPC) << append;
        }
    }
}

TEST(Writer, BlocksAreTheFileInPiecesOfAbout64KiB) {
    scratch_dir dir;
    // 2000 atom lines of 82 bytes and 275 bytes of header make 164275 bytes, about two and a half
    // times 64 KiB, so at least three pieces are expected.
    const std::vector<double> values(std::size_t{3} * 2000, 0.5);
    const crystal written = record_of(values, std::vector<std::string>(2000, "C"));
    varsko_crystal::write_xyz(written, dir.path("out.xyz"));
    std::vector<std::string> pieces;
    // The callback is a plain function pointer, so the lambda cannot capture and gets the vector
    // through the context argument. Each piece is copied into a string during the call.
    varsko_crystal::write_blocks(
        written,
        [](void *context, const char *data, std::size_t size) {
            static_cast<std::vector<std::string> *>(context)->emplace_back(data, size);
        },
        &pieces);
    std::string whole;
    for (const std::string &piece : pieces) {
        EXPECT_LT(piece.size(), std::size_t(1) << 17);
        whole += piece;
    }
    EXPECT_EQ(whole, dir.read("out.xyz"));
    EXPECT_GT(pieces.size(), 2u);
}
