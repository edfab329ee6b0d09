#include "crystal/list_output.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace varsko_crystal {
namespace {

void right_align(char *field, int width, const char *text, int length) {
    std::memset(field, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(field + width - length, text, static_cast<std::size_t>(length));
}

constexpr int exact_power_limit = 27;  // 5^27 < 2^63

constexpr std::array<std::uint64_t, exact_power_limit + 1> powers_of_five = [] {
    std::array<std::uint64_t, exact_power_limit + 1> p{};
    p[0] = 1;
    for (std::size_t q = 1; q < p.size(); ++q)
        p[q] = p[q - 1] * 5;
    return p;
}();

constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> d{};
    for (int i = 0; i < 100; ++i) {
        const auto at = static_cast<std::size_t>(i) * 2;
        d[at] = static_cast<char>('0' + i / 10);
        d[at + 1] = static_cast<char>('0' + i % 10);
    }
    return d;
}();

constexpr std::uint64_t ten_to_16 = 10000000000000000u;
constexpr std::uint64_t ten_to_17 = 100000000000000000u;

// floor(m 2^e 10^q) and whether the rest is below, at or above one half (-1, 0, 1), exactly:
// m 5^q fits in 128 bits for m < 2^53 and q <= exact_power_limit.
std::uint64_t scaled(std::uint64_t m, int e, int q, int &rest) {
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * powers_of_five[q];
    const int shift = e + q;
    if (shift >= 0) {
        rest = -1;
        return static_cast<std::uint64_t>(product << shift);
    }
    const unsigned __int128 one = 1;
    const unsigned __int128 low = product & ((one << -shift) - 1);
    const unsigned __int128 half = one << (-shift - 1);
    rest = low < half ? -1 : low == half ? 0 : 1;
    return static_cast<std::uint64_t>(product >> -shift);
}

// The 17 significant digits of a positive finite |value| from 1e-11 up to 1e17, rounded to the
// nearest with ties to even, and the decimal exponent of the first; false for other values.
// This is the range of most coordinates, where the digits come exactly from 128-bit integers.
bool exact_digits(double value, char *digits, int &exponent) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0 || biased == 0x7ff)
        return false;
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int e = biased - 1075;  // |value| = m 2^e
    // floor(log10 |value|) is k or k + 1.
    int k = ((biased - 1023) * 78913) >> 18;
    int q = 16 - k;
    if (q < 1 || q > exact_power_limit)
        return false;
    int rest = 0;
    std::uint64_t n = scaled(m, e, q, rest);
    if (n >= ten_to_17) {
        ++k;
        --q;
        n = scaled(m, e, q, rest);
    }
    if (n < ten_to_16 || n >= ten_to_17)
        return false;
    if (rest > 0 || (rest == 0 && (n & 1) != 0))
        ++n;
    if (n == ten_to_17) {
        n = ten_to_16;
        ++k;
    }
    exponent = k;
    // Two digits at a time, in 32-bit pieces: 9 digits, then 8.
    auto put_pairs = [](char *to, std::uint32_t v) {  // the 8 digits of v < 10^8
        for (int i = 6; i >= 0; i -= 2) {
            std::memcpy(to + i, &digit_pairs[std::size_t{2} * (v % 100)], 2);
            v /= 100;
        }
    };
    const auto high = static_cast<std::uint32_t>(n / 100000000);
    put_pairs(digits + 9, static_cast<std::uint32_t>(n % 100000000));
    digits[0] = static_cast<char>('0' + high / 100000000);
    put_pairs(digits + 1, high % 100000000);
    return true;
}

}  // namespace

void put_real(char *field, double value) {
    if (std::isnan(value))
        return right_align(field, real_field_width, "NaN", 3);
    if (std::isinf(value)) {
        return value > 0 ? right_align(field, real_field_width, "Infinity", 8)
                         : right_align(field, real_field_width, "-Infinity", 9);
    }
    // The value correctly rounded to 17 significant digits.
    const bool negative = std::signbit(value);
    char digits[17];
    int exponent = 0;
    if (!exact_digits(value, digits, exponent)) {
        // "-d.dddddddddddddddde-dd[d]"
        char sci[32];
        const std::to_chars_result r
            = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 16);
        const char *const mantissa = sci + (negative ? 1 : 0);
        digits[0] = mantissa[0];
        std::memcpy(digits + 1, mantissa + 2, 16);
        for (const char *p = mantissa + 20; p != r.ptr; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (mantissa[19] == '-')
            exponent = -exponent;
    }

    char text[32];
    int n = 0;
    if (negative)
        text[n++] = '-';
    if (value == 0 || (exponent >= -1 && exponent <= 16)) {
        if (value == 0 || exponent == -1) {
            text[n++] = '0';
            text[n++] = '.';
            std::memcpy(text + n, digits, value == 0 ? 16 : 17);
            n += value == 0 ? 16 : 17;
        } else {
            const int before = exponent + 1;
            std::memcpy(text + n, digits, static_cast<std::size_t>(before));
            n += before;
            text[n++] = '.';
            std::memcpy(text + n, digits + before, static_cast<std::size_t>(17 - before));
            n += 17 - before;
        }
        right_align(field, real_field_width - 5, text, n);
        std::memset(field + real_field_width - 5, ' ', 5);
        return;
    }
    text[n++] = digits[0];
    text[n++] = '.';
    std::memcpy(text + n, digits + 1, 16);
    n += 16;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    text[n++] = 'E';
    text[n++] = exponent < 0 ? '-' : '+';
    text[n++] = static_cast<char>('0' + magnitude / 100);
    text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
    text[n++] = static_cast<char>('0' + magnitude % 10);
    right_align(field, real_field_width, text, n);
}

void put_integer(char *field, std::int32_t value) {
    char text[16];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    right_align(field, integer_field_width, text, static_cast<int>(r.ptr - text));
}

}  // namespace varsko_crystal
