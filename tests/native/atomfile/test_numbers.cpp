#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "crystal/numbers.hpp"

using varsko_crystal::plain_real;
using varsko_crystal::plain_real_general;
using varsko_crystal::short_real;

namespace {

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The token, then `after` and filler, in a buffer long enough for short_real to look at it.
std::string padded(const std::string &token, char after = ' ') {
    return token + after + std::string(40, '7');
}

// plain_real, which takes short_real's path where it can, against fast_float's path alone:
// the same end and the same bits. True when short_real took the token.
bool same_as_general(const std::string &token, char after = ' ') {
    SCOPED_TRACE("'" + token + "' then '" + std::string(1, after) + "'");
    const std::string text = padded(token, after);
    const char *const first = text.data();
    const char *const last = first + text.size();
    double fast = -1;
    double general = -1;
    const char *const fast_end = plain_real(first, last, fast);
    const char *const general_end = plain_real_general(first, last, general);
    EXPECT_EQ(fast_end, general_end);
    if (fast_end != nullptr && general_end != nullptr) {
        EXPECT_EQ(bits_of(fast), bits_of(general));
    }
    double v = -1;
    const char *const short_end = short_real(first, last, v);
    if (short_end != nullptr) {
        // What short_real reads is also what strtod reads.
        EXPECT_EQ(bits_of(v), bits_of(std::strtod(token.c_str(), nullptr)));
    }
    return short_end != nullptr;
}

}  // namespace

TEST(ShortReal, EdgeTokensReadAsFastFloatReadsThem) {
    const struct {
        const char *token;
        bool taken;  // by short_real
    } cases[] = {
        {"28.27082779", true},
        {"-0.0", true},
        {"0", true},
        {".5", true},
        {"5.", true},
        {"-.5", true},
        {"-5.", true},
        {"000000000000001", true},        // 15 bytes of digits, leading zeros
        {"0.0000000000001", true},        // the smallest power of ten it divides by
        {"9007199254.7409", true},        // 14 digits and a point
        {"123456789012345", true},        // the largest mantissa: 15 digits
        {"1234567890123456", false},      // 16 digits: fast_float's
        {"9007199254740993", false},      // 2^53 + 1
        {"1234567890123456789", false},   // 19 digits
        {"12345678901234567890", false},  // 20 digits
        {"0.30000000000000004", false},
        {"1.5e3", false},
        {"1.5E-3", false},
        {"1.5e", false},  // fast_float ends the number before the e
        {"1.5d3", true},  // ends before the d, as fast_float does; parse_real reads the rest
        {"1.5x", true},
        {"1.2.3", false},  // fast_float ends before the second point
        {".", false},
        {"-", false},
        {"-.", false},
        {"--1", false},
        {"+1", false},  // plain_real refuses a plus; parse_real reads it
        {"inf", false},
        {"-nan", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(same_as_general(c.token), c.taken) << c.token;
    // Whatever ends the number.
    for (const char after : {' ', '\n', ',', '\0', '/', '.', 'e', 'D', '\xff'}) {
        same_as_general("59.07404620", after);
        same_as_general("-7", after);
    }
}

TEST(ShortReal, NeedsItsReachAndLeavesTheRestToFastFloat) {
    const std::string text = "1.25 ";
    double v = 0;
    EXPECT_EQ(short_real(text.data(), text.data() + text.size(), v), nullptr);
    EXPECT_EQ(plain_real(text.data(), text.data() + text.size(), v), text.data() + 4);
    EXPECT_EQ(v, 1.25);
}

// Random tokens: up to 17 digits split by an optional point, signs, leading zeros; every one
// of up to 15 bytes after its sign is short_real's.
TEST(ShortReal, RandomTokensReadAsFastFloatReadsThem) {
    std::mt19937_64 rng(20270103);
    int taken = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        std::string token;
        const int zeros = rng() % 4 == 0 ? static_cast<int>(rng() % 4) : 0;
        for (int k = 0; k < digits; ++k)
            token += k < zeros ? '0' : char('0' + rng() % 10);
        if (rng() % 8 != 0)
            token.insert(rng() % (token.size() + 1), 1, '.');
        if (rng() % 2 == 0)
            token.insert(0, 1, '-');
        const bool short_enough = token.size() - (token[0] == '-' ? 1 : 0) <= 15;
        const bool digit_in_it = token.find_first_of("0123456789") != std::string::npos;
        const bool was_taken = same_as_general(token);
        EXPECT_EQ(was_taken, short_enough && digit_in_it) << token;
        taken += was_taken ? 1 : 0;
    }
    EXPECT_GT(taken, n / 2);
}

#ifdef VARSKO_SHORT_REAL
// word_real, which reads a word whose end is known from the 16 bytes before that end, against
// fast_float's path alone; the bytes before the word are digits and points, which it must
// leave out.
TEST(WordReal, WordsReadAsFastFloatReadsThem) {
    std::mt19937_64 rng(20270104);
    const std::string before = "9.9.99999.9999999";
    int taken = 0;
    auto check = [&](const std::string &word) {
        SCOPED_TRACE("'" + word + "'");
        const std::string text = before + " " + word + " " + std::string(40, '7');
        const char *const first = text.data() + before.size() + 1;
        const char *const end = first + word.size();
        double v = -1;
        const bool took = varsko_crystal::short_real_detail::word_real(first, end, v);
        const std::size_t body = word.size() - (word[0] == '-' ? 1 : 0);
        const bool plain
            = body >= 1 && body <= 15 && word.find_first_of("0123456789") != std::string::npos
              && word.find_first_not_of("0123456789.", word[0] == '-' ? 1 : 0) == std::string::npos
              && word.find('.') == word.rfind('.');
        EXPECT_EQ(took, plain);
        if (took) {
            double general = -1;
            EXPECT_EQ(plain_real_general(first, text.data() + text.size(), general), end);
            EXPECT_EQ(bits_of(v), bits_of(general));
            ++taken;
        }
    };
    for (const char *word : {"28.27082779",
                             "-0.0",
                             "0",
                             ".5",
                             "5.",
                             "-.5",
                             "-5.",
                             ".",
                             "-.",
                             "-",
                             "123456789012345",
                             "1234567890123.4",
                             ".00000000000001",
                             "1234567890123456",
                             "1.2.3",
                             "1e5",
                             "--1",
                             "+1",
                             "1-",
                             "x"})
        check(word);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 16);
        std::string word;
        for (int k = 0; k < digits; ++k)
            word += char('0' + rng() % 10);
        if (rng() % 8 != 0)
            word.insert(rng() % (word.size() + 1), 1, '.');
        if (rng() % 2 == 0)
            word.insert(0, 1, '-');
        check(word);
    }
    EXPECT_GT(taken, 100000);
}
#endif
