#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

namespace varsko::random {

// The draws of a std::mt19937_64, computed here a block of 312 at a time, which is several times
// faster than drawing them one by one through the engine: the same numbers in the same order.
//
// The stream takes the engine's next 312 draws through the engine itself; undoing the tempering
// of those gives the engine's state, from which the stream computes the draws that follow. When
// the stream ends, the engine is put where it would be had every draw the stream gave come from
// it: seeding an engine with a seed sequence sets its 312 state words as they are (and the next
// draw starts a new block), which every standard library does in the same way.
class DrawStream {
public:
    static constexpr std::size_t block = 312;

    explicit DrawStream(std::mt19937_64 &engine) : engine_(engine), start_(engine) {
        for (std::size_t k = 0; k < block; ++k) {
            out_[k] = engine_();
            state_[k] = untemper(out_[k]);
        }
    }
    DrawStream(const DrawStream &) = delete;
    DrawStream &operator=(const DrawStream &) = delete;

    ~DrawStream() {
        if (!twisted_) {
            // Still in the draws the engine gave: back to where it was, then on by those used.
            engine_ = start_;
            engine_.discard(pos_);
        } else if (pos_ == block) {
            seed(engine_, state_);
        } else {
            seed(engine_, previous_);
            engine_.discard(pos_);
        }
    }

    std::uint64_t operator()() {
        if (pos_ == block) {
            next_block();
        }
        return out_[pos_++];
    }

    // The draws of the current block not yet taken (a new block once it is used up), and
    // their number; advance(k) takes the first k of them.
    const std::uint64_t *peek(std::size_t &count) {
        if (pos_ == block) {
            next_block();
        }
        count = block - pos_;
        return out_ + pos_;
    }
    void advance(std::size_t k) {
        pos_ += k;
    }

    // Calls take(draws, count) on the next n draws, in pieces of at most one block.
    template <typename Take>
    void take(std::size_t n, Take take) {
        while (n > 0) {
            if (pos_ == block) {
                next_block();
            }
            const std::size_t count = n < block - pos_ ? n : block - pos_;
            take(out_ + pos_, count);
            pos_ += count;
            n -= count;
        }
    }

private:
    static constexpr std::size_t shift = 156;
    static constexpr std::uint64_t matrix = 0xB5026F5AA96619E9ULL;
    static constexpr std::uint64_t upper = ~std::uint64_t(0) << 31;
    static constexpr std::uint64_t lower = (std::uint64_t(1) << 31) - 1;
    static constexpr std::uint64_t mask_d = 0x5555555555555555ULL;
    static constexpr std::uint64_t mask_b = 0x71D67FFFEDA60000ULL;
    static constexpr std::uint64_t mask_c = 0xFFF7EEE000000000ULL;

    static std::uint64_t temper(std::uint64_t y) {
        y ^= (y >> 29) & mask_d;
        y ^= (y << 17) & mask_b;
        y ^= (y << 37) & mask_c;
        return y ^ (y >> 43);
    }

    // Each step of the tempering undone; the shifts of 17 and 29 bits take several rounds.
    static std::uint64_t untemper(std::uint64_t z) {
        std::uint64_t y = z ^ (z >> 43);
        y ^= (y << 37) & mask_c;
        std::uint64_t w = y;
        for (int i = 0; i < 4; ++i) {
            w = y ^ ((w << 17) & mask_b);
        }
        std::uint64_t x = w;
        for (int i = 0; i < 3; ++i) {
            x = w ^ ((x >> 29) & mask_d);
        }
        return x;
    }

    static std::uint64_t twist(std::uint64_t current, std::uint64_t next, std::uint64_t far) {
        const std::uint64_t y = (current & upper) | (next & lower);
        return far ^ (y >> 1) ^ ((std::uint64_t(0) - (y & 1)) & matrix);
    }

    void next_block() {
        std::memcpy(previous_, state_, sizeof state_);
        std::uint64_t *x = state_;
        for (std::size_t k = 0; k < block - shift; ++k) {
            x[k] = twist(x[k], x[k + 1], x[k + shift]);
        }
        for (std::size_t k = block - shift; k < block - 1; ++k) {
            x[k] = twist(x[k], x[k + 1], x[k + shift - block]);
        }
        x[block - 1] = twist(x[block - 1], x[0], x[shift - 1]);
        for (std::size_t k = 0; k < block; ++k) {
            out_[k] = temper(x[k]);
        }
        pos_ = 0;
        twisted_ = true;
    }

    // The 312 words as a seed sequence gives them: each word as two 32-bit halves, low first.
    struct StateWords {
        using result_type = std::uint_least32_t;
        const std::uint64_t *words;
        template <typename It>
        void generate(It begin, It end) const {
            for (std::size_t i = 0; begin != end; ++begin, ++i) {
                *begin = static_cast<result_type>((words[i / 2] >> (32 * (i % 2))) & 0xFFFFFFFFU);
            }
        }
    };

    static void seed(std::mt19937_64 &engine, const std::uint64_t *words) {
        StateWords sequence{words};
        engine.seed(sequence);
    }

    std::mt19937_64 &engine_;
    std::mt19937_64 start_;
    alignas(64) std::uint64_t state_[block];
    alignas(64) std::uint64_t previous_[block];
    alignas(64) std::uint64_t out_[block];
    std::size_t pos_ = 0;
    bool twisted_ = false;
};

}  // namespace varsko::random
