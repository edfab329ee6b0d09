#include "random/draw_stream.hpp"
#include "random/transforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using varsko::random::canonical;
using varsko::random::PolarNormal;

namespace {

// A generator of mt19937_64's range that returns the draws it was given, in order.
struct Scripted {
    using result_type = std::uint64_t;
    static constexpr result_type min() {
        return 0;
    }
    static constexpr result_type max() {
        return ~result_type(0);
    }
    std::vector<result_type> draws;
    std::size_t next = 0;
    result_type operator()() {
        return draws.at(next++);
    }
};

std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

constexpr std::uint64_t top = ~std::uint64_t(0);
constexpr std::uint64_t half = std::uint64_t(1) << 63;

// Draws on the edges of the conversion: zero, the last exact integers, the ties of the rounding
// to double, and the top 2^10 that round to 2^64.
const std::vector<std::uint64_t> edge_draws = {0,
                                               1,
                                               2,
                                               (std::uint64_t(1) << 53) - 1,
                                               std::uint64_t(1) << 53,
                                               (std::uint64_t(1) << 53) + 1,
                                               (std::uint64_t(1) << 54) + 2,
                                               half - 1,
                                               half,
                                               half + 1,
                                               half + 1024,
                                               half + 1025,
                                               top - 2048,
                                               top - 2047,
                                               top - 1025,
                                               top - 1024,
                                               top - 1023,
                                               top};

std::vector<std::uint64_t> with_engine_draws(std::vector<std::uint64_t> draws, std::size_t n) {
    std::mt19937_64 engine(20240611);
    for (std::size_t i = 0; i < n; ++i) {
        draws.push_back(engine());
    }
    return draws;
}

}  // namespace

TEST(Transforms, CanonicalNeverReachesOne) {
    EXPECT_EQ(canonical(0), 0.0);
    EXPECT_EQ(canonical(1), 0x1p-64);
    EXPECT_EQ(canonical(top - 2048), 0x1.fffffffffffffp-1);
    EXPECT_EQ(canonical(top - 1024), 0x1.fffffffffffffp-1);
    EXPECT_EQ(canonical(top), 0x1.fffffffffffffp-1);
    EXPECT_EQ(canonical(half), 0.5);
}

// The reference is the C++ runtime these values were first drawn with; other runtimes convert
// differently (the normal pairs in the other order), which is why linops has its own.
#if defined(__GLIBCXX__)

TEST(Transforms, CanonicalIsTheRuntimesUniformBitForBit) {
    Scripted script{with_engine_draws(edge_draws, 100000)};
    std::uniform_real_distribution<double> uniform;
    for (std::uint64_t draw : script.draws) {
        Scripted one{{draw}};
        ASSERT_EQ(bits(canonical(draw)), bits(std::generate_canonical<double, 53>(one))) << draw;
        Scripted again{{draw}};
        ASSERT_EQ(bits(canonical(draw)), bits(uniform(again))) << draw;
    }
}

TEST(Transforms, PolarNormalIsTheRuntimesNormalSequenceBitForBit) {
    // Pairs rejected for r2 > 1 (both near 1) and r2 == 0 (both 0.5), the pair with r2 == 1
    // (x = -1, y = 0: a zero whose sign the runtime drops), then the engine's draws.
    std::vector<std::uint64_t> draws = {top, top, half, half, 0, half, top - 1024, 0};
    draws = with_engine_draws(draws, 200000);
    draws.insert(draws.end(), edge_draws.begin(), edge_draws.end());
    draws.insert(draws.end(), edge_draws.rbegin(), edge_draws.rend());
    Scripted ours{draws};
    Scripted theirs{draws};
    PolarNormal normal;
    std::normal_distribution<double> reference;
    std::size_t k = 0;
    // Stop before a rejection could run past the end of the script.
    while (theirs.next + 64 < draws.size()) {
        const double want = reference(theirs);
        const double got = normal(ours);
        ASSERT_EQ(bits(got), bits(want)) << k << ": " << got << " against " << want;
        ASSERT_EQ(ours.next, theirs.next) << k;
        ++k;
    }
    EXPECT_GT(k, std::size_t(150000));
}

#endif

// A stream gives the engine's own draws, and leaves the engine where those draws one by one
// would have left it, whether it ends within the first block, on a block's end or inside one.
TEST(DrawStream, GivesTheEnginesDrawsAndLeavesTheEngineWhereTheyEnd) {
    using varsko::random::DrawStream;
    for (std::size_t skip : {std::size_t(0), std::size_t(5), std::size_t(311)}) {
        for (std::size_t n : {std::size_t(0),
                              std::size_t(1),
                              std::size_t(311),
                              std::size_t(312),
                              std::size_t(313),
                              std::size_t(623),
                              std::size_t(624),
                              std::size_t(625),
                              std::size_t(3 * 312 + 17),
                              std::size_t(5000)}) {
            std::mt19937_64 reference(20240611 + skip);
            std::mt19937_64 engine(20240611 + skip);
            reference.discard(skip);
            engine.discard(skip);
            {
                DrawStream stream(engine);
                std::size_t k = 0;
                // Half one by one, the rest in pieces.
                for (; k < n / 2; ++k) {
                    ASSERT_EQ(stream(), reference()) << skip << " " << n << " " << k;
                }
                stream.take(n - k, [&](const std::uint64_t *draws, std::size_t count) {
                    for (std::size_t j = 0; j < count; ++j, ++k) {
                        ASSERT_EQ(draws[j], reference()) << skip << " " << n << " " << k;
                    }
                });
                ASSERT_EQ(k, n);
            }
            for (std::size_t k = 0; k < 700; ++k) {
                ASSERT_EQ(engine(), reference()) << skip << " " << n << " after " << k;
            }
        }
    }
}

// A fill from a stream gives the values and leaves the state (the kept value, the engine) that
// the same number of calls one by one give, from a fresh state or one with a value kept.
TEST(Transforms, PolarNormalFillIsTheSequenceOfSingleCalls) {
    using varsko::random::DrawStream;
    for (std::size_t first : {std::size_t(0), std::size_t(1)}) {
        for (std::size_t n : {std::size_t(1),
                              std::size_t(2),
                              std::size_t(155),
                              std::size_t(156),
                              std::size_t(157),
                              std::size_t(311),
                              std::size_t(312),
                              std::size_t(313),
                              std::size_t(1001),
                              std::size_t(20000)}) {
            std::mt19937_64 one_by_one(n + 17);
            std::mt19937_64 engine(n + 17);
            PolarNormal single;
            PolarNormal filled;
            std::vector<double> want(n + 5);
            std::vector<double> got(n + 5);
            for (std::size_t k = 0; k < first; ++k) {
                want[k] = single(one_by_one);
                got[k] = filled(engine);
            }
            for (std::size_t k = first; k < n; ++k) {
                want[k] = single(one_by_one);
            }
            {
                DrawStream stream(engine);
                filled.fill(stream, got.data() + first, n - first);
            }
            // Then five more one by one from both: the kept value and the engine agree.
            for (std::size_t k = n; k < n + 5; ++k) {
                want[k] = single(one_by_one);
                got[k] = filled(engine);
            }
            for (std::size_t k = 0; k < n + 5; ++k) {
                ASSERT_EQ(bits(got[k]), bits(want[k])) << first << " " << n << " " << k;
            }
#if defined(__GLIBCXX__)
            std::mt19937_64 runtime_engine(n + 17);
            std::normal_distribution<double> runtime;
            for (std::size_t k = 0; k < n + 5; ++k) {
                ASSERT_EQ(bits(runtime(runtime_engine)), bits(want[k])) << n << " " << k;
            }
#endif
        }
    }
}
