/*
 * Checks that xyz_input::next_atom treats a line the same with its window on as with the plain
 * scan. read_lines puts the text in a scratch file, steps a probe through it and keeps one outcome
 * per line. expect_same_both_ways does this twice, once per setting, and compares the outcomes by
 * position. One test uses chosen lines whose acceptance is known, the other a long text of drawn
 * lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "crystal/xyz_input.hpp"
#include "scratch_dir.hpp"

using varsko_crystal::xyz_input;

namespace {

const std::string path = "in.xyz";

// The reader with its position shown.
class probe : public xyz_input {
public:
    using xyz_input::xyz_input;
    // Counted from the start of the buffer, so that two readers with buffers at different
    // addresses can be compared.
    std::ptrdiff_t offset() const {
        return cursor() - buffer();
    }
};

// The lookup handed to next_atom, where 0 means no element. Three symbols are known, and one to
// three digits count as an atomic number: "118" gives 118, while "119", "0" and "+1" give 0. The
// length check comes before stoi, which therefore never meets a value too large for an int.
std::int32_t number_of(std::string_view s) {
    if (s == "H")
        return 1;
    if (s == "C")
        return 6;
    if (s == "Fe")
        return 26;
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const int v = std::stoi(std::string(s));
    return v >= 1 && v <= 118 ? v : 0;
}

// What next_atom made of one line: taken or not, the number, the values' bits, and where
// the reader then stands.
struct outcome {
    bool taken = false;
    std::int32_t z = 0;
    std::uint64_t bits[3] = {};
    std::ptrdiff_t offset = 0;

    // The values are compared as bits, so 0 and -0 differ, and a NaN would equal itself.
    bool operator==(const outcome &o) const {
        return taken == o.taken && z == o.z && std::memcmp(bits, o.bits, sizeof bits) == 0
               && offset == o.offset;
    }
};

std::string describe(const outcome &o) {
    std::string s = o.taken ? "taken z=" + std::to_string(o.z) : "left";
    for (const std::uint64_t b : o.bits)
        s += " " + std::to_string(b);
    return s + " at " + std::to_string(o.offset);
}

// Every line of `text` offered to next_atom, one step each, with the window on or off.
std::vector<outcome> read_lines(const std::string &text, std::size_t lines, bool window) {
    const scratch_dir dir;
    const int fd = ::open(dir.write("in.xyz", text).c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("open failed");
    // The setting lives outside the reader and is put back as soon as the reader is built. The two
    // runs therefore take different paths only if the constructor picks the setting up.
    const bool saved = varsko_crystal::atom_window();
    varsko_crystal::set_atom_window(window);
    probe in(fd, path);
    varsko_crystal::set_atom_window(saved);
    std::vector<outcome> out;
    in.start();
    for (std::size_t i = 0; i < lines; ++i) {
        // start() leads to the first line, so next_step is called only between lines.
        if (i > 0)
            in.next_step();
        outcome o;
        // Zeroed so that a line left by next_atom still has defined bits to compare, including any
        // values stored before it gave up.
        double xyz[3] = {};
        o.taken = in.next_atom(number_of, o.z, xyz);
        std::memcpy(o.bits, xyz, sizeof xyz);
        o.offset = in.offset();
        out.push_back(o);
    }
    ::close(fd);
    return out;
}

void expect_same_both_ways(const std::string &text, std::size_t lines) {
    const std::vector<outcome> fast = read_lines(text, lines, true);
    const std::vector<outcome> plain = read_lines(text, lines, false);
    for (std::size_t i = 0; i < lines; ++i) {
        EXPECT_TRUE(fast[i] == plain[i]) << "line " << i + 1 << ": window " << describe(fast[i])
                                         << ", scan " << describe(plain[i]);
    }
}

// 130 bytes, put after the last line under test so that the file does not end close behind it.
const std::string filler = "\n" + std::string(128, '#') + "\n";

}  // namespace

// Each line first in a file with room after it for the window, then the same check at the end
// of the file, where only the scan reads.
TEST(AtomLine, WindowAndScanAgree) {
    const struct {
        std::string line;
        bool taken;
    } cases[] = {
        {"6 1 2 3", true},
        {"C 1.5 -2.25 3e2", true},
        {"Fe\t0.5\t0.25\t-0.125", true},
        {"1 0 0 0\r", true},
        {"  8 0.0 0.763 -0.477 extra words", true},
        {"H .5 -.5 5.", true},
        {"1 -0 0 -0.0", true},
        {"1 123456789012345 0.12345678901234 -1234567.89012345", true},
        {"1 1234567890123456 1 1e-7", true},
        {"1 1 2 3 ", true},
        {"1 1 2", false},
        {"1 1,2 3", false},
        {"1 1 2 3,4", false},
        {"1, 1 2 3", false},
        {"X 1 2 3", false},
        {"119 1 2 3", false},
        {"+1 1 2 3", false},
        {"1 +1 2 3", false},
        {"1 1 2 3#", false},
        {"1 1 2 3\v", false},
        {"1 1 2 3!x", false},
        {"1 nan 1 2", false},
        {"1 1e999 1 2", false},
        {"1 1D3 1 2", false},
        {"1 " + std::string(70, '7') + " 1 2", true},
        {"1 1 2 " + std::string(60, '0') + "3", true},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The second line shows whether the reader goes on from the right place after the case,
        // taken or left.
        const std::string text = c.line + "\n6 4 5 6" + filler;
        expect_same_both_ways(text, 2);
        EXPECT_EQ(read_lines(text, 1, true)[0].taken, c.taken);
        // Here the case is the whole file, without even a newline; the empty case makes an empty
        // file.
        expect_same_both_ways(c.line, 1);
    }
}

// Lines of words and separators drawn from a fixed seed, over more than a buffer: long lines
// rest the window for the lines after them, and lines meet the end of the buffer.
TEST(AtomLine, DrawnLinesAgree) {
    const char *const words[] = {"1",
                                 "6",
                                 "C",
                                 "Fe",
                                 "Xx",
                                 "0",
                                 "-1.5",
                                 ".5",
                                 "2.",
                                 "2.25e1",
                                 "1e999",
                                 "nan",
                                 "-0",
                                 "118",
                                 "1,",
                                 "3;",
                                 "0.0001",
                                 "-123456789.012345",
                                 "12345678901234567890",
                                 "4.9406564584124654E-324"};
    // Repeated entries set the odds: a single blank is drawn three times in nine, which leaves
    // many lines without a comma.
    const char *const separators[] = {" ", " ", " ", "\t", "   ", ",", " , ", "\r", ",,"};
    // The raw engine output is reduced with %, as the standard fixes the engine's sequence but not
    // that of its distributions.
    std::mt19937 draw(20240611);
    std::string text;
    std::size_t lines = 0;
    while (text.size() < 3 * xyz_input::capacity) {
        // Zero to six words, so empty lines and lines with too few fields occur too.
        const int n = static_cast<int>(draw() % 7);
        for (int k = 0; k < n; ++k) {
            if (k == 0 && draw() % 3 == 0)
                text += ' ';
            text += words[draw() % std::size(words)];
            text += separators[draw() % std::size(separators)];
        }
        // About one line in forty gets up to 119 more blanks and a last "9".
        if (draw() % 40 == 0)
            text += std::string(draw() % 120, ' ') + "9";
        text += '\n';
        ++lines;
    }
    expect_same_both_ways(text, lines);
}
