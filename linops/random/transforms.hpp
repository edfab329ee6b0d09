#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace varsko::random {

// The conversions of the fills, written out here so that every build gives the same numbers
// whatever its C++ runtime. They are those of GCC's libstdc++, which the fills have always
// used: the values match generate_canonical<double, 53> and the polar method of its
// normal_distribution bit for bit.

// The natural logarithm of the C library, which the fills have always used. A toolchain may
// link a log of its own into the module ahead of it: zig's compiler runtime does, glibc's
// algorithm computed without fused multiply-adds, which rounds about one input in 10^4 to the
// other neighbour than glibc does on a CPU with FMA. On x86-64 glibc the call names log's first
// symbol version, which every glibc has and nothing linked into a module defines; it computes
// what the newer version does.
#if defined(__x86_64__) && defined(__GLIBC__)
extern "C" double varsko_glibc_log(double) noexcept;
__asm__(".symver varsko_glibc_log, log@GLIBC_2.2.5");
inline double c_log(double x) {
    return varsko_glibc_log(x);
}
#else
inline double c_log(double x) {
    return std::log(x);
}
#endif

// A uniform double on [0, 1) from one 64-bit draw: the draw rounded to double, times 2^-64.
// The two halves convert exactly and their sum rounds once, as the conversion of the whole
// draw does, without the branch on the top bit that an unsigned conversion takes. A draw
// within 2^10 of 2^64 rounds up to 1; those give the largest double below 1.
inline double canonical(std::uint64_t draw) {
    const double value = static_cast<double>(static_cast<std::uint32_t>(draw >> 32)) * 0x1p-32
                         + static_cast<double>(static_cast<std::uint32_t>(draw)) * 0x1p-64;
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
        const double mult = std::sqrt(-2.0 * c_log(r2) / r2);
        // Adding 0.0 turns the -0.0 of r2 == 1 into +0.0, as scaling to mean 0 always did.
        saved_ = x * mult + 0.0;
        has_saved_ = true;
        return y * mult + 0.0;
    }

    // Writes the next n values of the sequence to mem, as n calls would, from a stream of draws
    // with peek(count) and advance(k) (a DrawStream). A block of candidate pairs is converted at
    // once and the rejected ones are dropped without a branch; the logarithms of the accepted
    // ones then run one after the other. The stream moves on by the draws that n calls take.
    template <typename Stream>
    void fill(Stream &stream, double *mem, std::size_t n) {
        std::size_t i = 0;
        if (has_saved_ && n > 0) {
            has_saved_ = false;
            mem[i++] = saved_;
        }
        std::size_t needed = (n - i + 1) / 2;
        while (needed > 0) {
            std::size_t count = 0;
            const std::uint64_t *draws = stream.peek(count);
            if (count % 2 != 0) {
                // A pair across the end of a block: this one through single draws.
                const double value = (*this)(stream);
                mem[i++] = value;
                if (i < n) {
                    mem[i++] = (*this)(stream);
                }
                needed = (n - i + 1) / 2;
                continue;
            }
            std::size_t accepted = 0;
            for (std::size_t k = 0; k < count / 2; ++k) {
                const double x = 2.0 * canonical(draws[2 * k]) - 1.0;
                const double y = 2.0 * canonical(draws[2 * k + 1]) - 1.0;
                const double r2 = x * x + y * y;
                xs_[accepted] = x;
                ys_[accepted] = y;
                r2s_[accepted] = r2;
                pair_[accepted] = k;
                accepted += static_cast<std::size_t>((r2 <= 1.0) & (r2 != 0.0));
            }
            const std::size_t used = accepted < needed ? accepted : needed;
            stream.advance(used < needed ? count : 2 * (pair_[used - 1] + 1));
            for (std::size_t p = 0; p < used; ++p) {
                r2s_[p] = -2.0 * c_log(r2s_[p]) / r2s_[p];
            }
            // Every pair whole but perhaps the last, whose second value may be kept.
            const std::size_t whole = used == needed && (n - i) % 2 != 0 ? used - 1 : used;
            for (std::size_t p = 0; p < whole; ++p) {
                const double mult = std::sqrt(r2s_[p]);
                mem[i + 2 * p] = ys_[p] * mult + 0.0;
                mem[i + 2 * p + 1] = xs_[p] * mult + 0.0;
            }
            i += 2 * whole;
            if (whole < used) {
                const double mult = std::sqrt(r2s_[whole]);
                mem[i++] = ys_[whole] * mult + 0.0;
                saved_ = xs_[whole] * mult + 0.0;
                has_saved_ = true;
            }
            needed -= used;
        }
    }

private:
    static constexpr std::size_t batch = 156;
    double xs_[batch];
    double ys_[batch];
    double r2s_[batch];
    std::size_t pair_[batch];
    double saved_ = 0.0;
    bool has_saved_ = false;
};

}  // namespace varsko::random
