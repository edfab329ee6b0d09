// The reader's own readings of short reals divide a mantissa by a power of ten, which gives the
// nearest double only in the rounding mode to nearest; rounds_to_nearest() keeps them out of
// every other mode, where fast_float, which rounds to nearest in integer arithmetic, reads
// every number. A caller that left the mode upward must still get the nearest doubles.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crystal/crystal.hpp"
#include "crystal/numbers.hpp"
#include "crystal/xyz_input.hpp"
#include "scratch_dir.hpp"

namespace {

// The rounding mode for one test, set back to nearest at its end.
class rounding {
public:
    explicit rounding(int mode) {
        EXPECT_EQ(std::fesetround(mode), 0);
    }
    ~rounding() {
        std::fesetround(FE_TONEAREST);
    }
    rounding(const rounding &) = delete;
    rounding &operator=(const rounding &) = delete;
};

// Values whose quotient m / 10^k rounds up to another double than the nearest.
const std::vector<std::string> texts = {"0.3", "-0.7", "1.1", "2.675", "123456.789", "-0.000001"};

std::vector<double> nearest_values() {
    std::vector<double> v;
    v.reserve(texts.size());
    for (const std::string &t : texts)
        v.push_back(std::strtod(t.c_str(), nullptr));  // in the mode to nearest
    return v;
}

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

TEST(Rounding, RoundsToNearestTellsTheModes) {
    EXPECT_TRUE(varsko_crystal::short_real_detail::rounds_to_nearest());
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        rounding r(mode);
        EXPECT_FALSE(varsko_crystal::short_real_detail::rounds_to_nearest()) << mode;
    }
}

TEST(Rounding, PlainRealGivesTheNearestDoubleInTheModeUpward) {
    const std::vector<double> nearest = nearest_values();
    rounding r(FE_UPWARD);
    // The premise: the division that short_real makes rounds 0.3 up, off the nearest double.
    volatile double three = 3.0, ten = 10.0;
    ASSERT_NE(bits(three / ten), bits(nearest[0]));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Room for short_real to read: short_real_reach bytes and more.
        const std::string text = texts[i] + std::string(40, ' ');
        double v = 0.0;
        const char *end = varsko_crystal::plain_real(text.data(), text.data() + text.size(), v);
        ASSERT_EQ(end, text.data() + texts[i].size()) << texts[i];
        EXPECT_EQ(bits(v), bits(nearest[i])) << texts[i];
    }
}

// Atom lines short enough for the 64-byte window, and many of them, so that the window and
// its word_real read all but the last few; then the same with the window switched off.
TEST(Rounding, TheReaderGivesTheNearestDoublesInTheModeUpward) {
    const std::vector<double> nearest = nearest_values();
    const int n = 200;
    std::string text = std::to_string(n) + "\ncell: 1 0 0 | 0 1 0 | 0 0 1\n";
    for (int i = 0; i < n; ++i) {
        text += "C " + texts[i % texts.size()] + " " + texts[(i + 1) % texts.size()] + " "
                + texts[(i + 2) % texts.size()] + "\n";
    }
    scratch_dir dir;
    const std::string path = dir.write("upward.xyz", text);
    const bool saved = varsko_crystal::atom_window();
    for (const bool window : {true, false}) {
        varsko_crystal::set_atom_window(window);
        varsko_crystal::crystal c;
        {
            rounding r(FE_UPWARD);
            varsko_crystal::read_xyz(c, path);
        }
        ASSERT_EQ(c.natom, n);
        for (int i = 0; i < n; ++i) {
            for (int k = 1; k <= 3; ++k) {
                const double expected
                    = nearest[(static_cast<std::size_t>(i) + k - 1) % texts.size()];
                ASSERT_EQ(bits(c.coord(i + 1, k)), bits(expected))
                    << "atom " << i + 1 << " coordinate " << k << ", window " << window;
            }
        }
    }
    varsko_crystal::set_atom_window(saved);
}
