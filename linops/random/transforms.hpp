#pragma once

#include <cmath>
#include <cstdint>

namespace varsko::random {

// The conversions of the fills, written out here so that every build gives the same numbers
// whatever its C++ runtime. They are those of GCC's libstdc++, which the fills have always
// used: the values match generate_canonical<double, 53> and the polar method of its
// normal_distribution bit for bit.

// A uniform double on [0, 1) from one 64-bit draw: the draw rounded to double, times 2^-64.
// The two halves convert exactly and their sum rounds once, as the conversion of the whole
// draw does, without the branch on the top bit that an unsigned conversion takes. A draw
// within 2^10 of 2^64 rounds up to 1; those give the largest double below 1.
inline double canonical(std::uint64_t draw) {
    const double value = static_cast<double>(static_cast<std::uint32_t>(draw >> 32)) * 0x1p-32 +
                         static_cast<double>(static_cast<std::uint32_t>(draw)) * 0x1p-64;
    return value < 0x1.fffffffffffffp-1 ? value : 0x1.fffffffffffffp-1;
}

// Normal draws by Marsaglia's polar method: each accepted pair of uniforms on (-1, 1) gives two
// normals, the one from the second uniform first; the other is kept for the next call.
class PolarNormal {
public:
    template <typename Engine>
    double operator()(Engine &engine) {
        if (has_saved_) {
            has_saved_ = false;
            return saved_;
        }
        double x;
        double y;
        double r2;
        do {
            x = 2.0 * canonical(engine()) - 1.0;
            y = 2.0 * canonical(engine()) - 1.0;
            r2 = x * x + y * y;
        } while (r2 > 1.0 || r2 == 0.0);
        const double mult = std::sqrt(-2.0 * std::log(r2) / r2);
        // Adding 0.0 turns the -0.0 of r2 == 1 into +0.0, as scaling to mean 0 always did.
        saved_ = x * mult + 0.0;
        has_saved_ = true;
        return y * mult + 0.0;
    }

private:
    double saved_ = 0.0;
    bool has_saved_ = false;
};

}  // namespace varsko::random
