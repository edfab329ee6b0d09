#include "crystal/list_output.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <system_error>
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#    include <emmintrin.h>
#    define VARSKO_SIXTEEN_DIGITS_SSE2 1
#endif

namespace varsko_crystal {
namespace {

// length must not exceed width, since the difference is cast to an unsigned size.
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

constexpr std::uint64_t ten_to_16 = 10000000000000000u;
constexpr std::uint64_t ten_to_17 = 100000000000000000u;

// For a point at byte j (0 to 15) of a pair of words: the bytes below it, those above it, and
// the point itself.
struct point_masks {
    std::uint64_t below[2];
    std::uint64_t above[2];
    std::uint64_t point[2];
};

constexpr std::array<point_masks, 16> point_at = [] {
    std::array<point_masks, 16> t{};
    for (std::size_t j = 0; j < t.size(); ++j) {
        for (std::size_t b = 0; b < 16; ++b) {
            const std::uint64_t byte = std::uint64_t{0xff} << (8 * (b % 8));
            if (b < j)
                t[j].below[b / 8] |= byte;
            else if (b > j)
                t[j].above[b / 8] |= byte;
            else
                t[j].point[b / 8] |= byte & 0x2e2e2e2e2e2e2e2eu;
        }
    }
    return t;
}();

constexpr std::uint64_t blanks = 0x2020202020202020u;
constexpr std::uint64_t zeros = 0x3030303030303030u;

// Eight characters as a word, the first in the lowest byte, and back.
std::uint64_t load_word(const char *from) {
    std::uint64_t w;
    std::memcpy(&w, from, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

void store_word(char *to, std::uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(to, &w, sizeof w);
}

#ifndef VARSKO_SIXTEEN_DIGITS_SSE2
// The 8 decimal digits of v < 10^8 as characters in the bytes of a word, the first digit in the
// lowest byte. The halves, quarters and eighths are split in lanes of one word at once, with no
// carry between lanes: x / 100 is x * 10486 >> 20 for x < 10^4, and x / 10 is x * 103 >> 10 for
// x < 100.
std::uint64_t eight_digits(std::uint32_t v) {
    const std::uint64_t quads = v / 10000 | std::uint64_t{v % 10000} << 32;
    const std::uint64_t hundreds = (quads * 10486 >> 20) & 0x0000007f0000007fu;
    const std::uint64_t pairs = hundreds | (quads - hundreds * 100) << 16;
    const std::uint64_t tens = (pairs * 103 >> 10) & 0x000f000f000f000fu;
    return (tens | (pairs - tens * 10) << 8) | 0x3030303030303030u;
}
#endif

// floor(m 2^e 10^q) for m < 2^53 and q <= exact_power_limit, with whether the part cut off
// is more than, or exactly, a half: m 5^q fits in 128 bits, and for a quotient of at least
// 10^16 > 2^53 the bits shifted out are fewer than 64, so that the rest and its half are words.
struct scaled_value {
    std::uint64_t whole;
    bool above_half;
    bool at_half;
    bool inexact;
};

inline __attribute__((always_inline)) scaled_value scaled(std::uint64_t m, int e, int q) {
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * powers_of_five[q];
    const int shift = e + q;
    if (shift >= 0)
        return {static_cast<std::uint64_t>(product << shift), false, false, false};
    const int out = -shift;
    if (out >= 64)  // a quotient below 2^53, which the caller turns down
        return {0, false, false, false};
    const auto whole = static_cast<std::uint64_t>(product >> out);
    const std::uint64_t rest
        = static_cast<std::uint64_t>(product) & ((std::uint64_t{1} << out) - 1);
    const std::uint64_t half = std::uint64_t{1} << (out - 1);
    return {whole, rest > half, rest == half, rest != 0};
}

// The nearest integer, ties to even. Without a branch: which way the rounding goes is as good
// as random.
inline std::uint64_t rounded(const scaled_value &s) {
    return s.whole + static_cast<std::uint64_t>(s.above_half | (s.at_half & ((s.whole & 1) != 0)));
}

// The nearest integer to a tenth of the value, ties to even, from the same cut: of the whole
// w = 10 d + r and the part f cut off, the tenth is d + (r + f) / 10.
inline std::uint64_t rounded_tenth(const scaled_value &s) {
    const std::uint64_t d = s.whole / 10;
    const std::uint64_t r = s.whole - d * 10;
    const bool up = r > 5 || (r == 5 && (s.inexact || (d & 1) != 0));
    return d + static_cast<std::uint64_t>(up);
}

// The 17 significant digits of a positive finite value, correctly rounded: the first as a
// character, the other 16 as the characters of two words, the first in the lowest byte, and
// the decimal exponent of the first.
struct digit_words {
    char first;
    std::uint64_t low;
    std::uint64_t high;
    int exponent;
};

// The digits from the integer n, 10^16 <= n < 10^17.
inline digit_words words_of(std::uint64_t n, int exponent) {
    const std::uint64_t first = n / ten_to_16;
    const std::uint64_t rest16 = n - first * ten_to_16;
    const auto upper = static_cast<std::uint32_t>(rest16 / 100000000);
    const auto lower = static_cast<std::uint32_t>(rest16 - std::uint64_t{upper} * 100000000);
#ifdef VARSKO_SIXTEEN_DIGITS_SSE2
    // eight_digits on both halves at once, in the lanes of one register: the halves in 64-bit
    // lanes, their quarters in 32-bit lanes, eighths in 16-bit lanes and digits in bytes.
    // x / 10^4 is x * 0xd1b71759 >> 45 for x < 10^8, x / 100 is x * 5243 >> 19 for x < 10^4,
    // and x / 10 is x * 6554 >> 16 for x < 100.
    const __m128i halves = _mm_set_epi64x(lower, upper);
    const __m128i high_quads
        = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(0xd1b71759)), 45);
    const __m128i low_quads
        = _mm_sub_epi32(halves, _mm_mul_epu32(high_quads, _mm_set1_epi64x(10000)));
    const __m128i quads = _mm_or_si128(high_quads, _mm_slli_epi64(low_quads, 32));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(quads, _mm_set1_epi32(5243)), 3);
    const __m128i last_pairs
        = _mm_sub_epi16(quads, _mm_mullo_epi16(hundreds, _mm_set1_epi32(100)));
    const __m128i pairs = _mm_or_si128(hundreds, _mm_slli_epi32(last_pairs, 16));
    const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    const __m128i digits
        = _mm_or_si128(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), _mm_set1_epi8('0'));
    return {static_cast<char>('0' + first),
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits)),
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits))),
            exponent};
#else
    return {static_cast<char>('0' + first), eight_digits(upper), eight_digits(lower), exponent};
#endif
}

// The digits of a positive finite |value| from 1e-11 up to 1e17 with the biased binary
// exponent given, false for other values. This is the range of most coordinates, where the
// digits come exactly from 128-bit integers.
inline __attribute__((always_inline)) bool
exact_digits(std::uint64_t bits, int biased, digit_words &digits) {
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int e = biased - 1075;  // |value| = m 2^e
    // floor(log10 |value|) is k or k + 1.
    int k = ((biased - 1023) * 78913) >> 18;
    const int q = 16 - k;
    if (q < 1 || q > exact_power_limit)
        return false;
    const scaled_value s = scaled(m, e, q);
    std::uint64_t n = rounded(s);
    if (n >= ten_to_17) {
        ++k;
        n = rounded_tenth(s);
    }
    if (n < ten_to_16 || n > ten_to_17)
        return false;
    if (n == ten_to_17) {
        n = ten_to_16;
        ++k;
    }
    digits = words_of(n, k);
    return true;
}

// The digits of any other positive finite or zero |value|, from the standard library.
digit_words other_digits(double value) {
    // "[-]d.dddddddddddddddde[+-]dd[d]"
    char sci[32];
    const std::to_chars_result r = std::to_chars(
        sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 16);
    digit_words d{sci[0], load_word(sci + 2), load_word(sci + 10), 0};
    for (const char *p = sci + 20; p != r.ptr; ++p)
        d.exponent = d.exponent * 10 + (*p - '0');
    if (sci[19] == '-')
        d.exponent = -d.exponent;
    return d;
}

void special_field(char *field, std::uint64_t bits) {
    if ((bits & ((std::uint64_t(1) << 52) - 1)) != 0)
        return right_align(field, real_field_width, "NaN", 3);
    if ((bits >> 63) == 0)
        return right_align(field, real_field_width, "Infinity", 8);
    return right_align(field, real_field_width, "-Infinity", 9);
}

// put_real, inlined (with exact_digits) into the line writer, which then runs a tenth fewer
// instructions a line than with three calls. The digits go from words in registers straight
// into the field.
inline __attribute__((always_inline)) void real_field(char *field, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (__builtin_expect(biased == 0x7ff, 0))
        return special_field(field, bits);
    const char sign = (bits >> 63) != 0 ? '-' : ' ';
    // Every form but "0.d..." has 18 characters after the sign, which ends at field[1]; the
    // fixed forms end at field[20], before five blanks.
    field[0] = ' ';
    store_word(field + 17, blanks);
    if (__builtin_expect((bits << 1) == 0, 0)) {
        field[1] = sign;
        field[2] = '0';
        field[3] = '.';
        store_word(field + 4, zeros);
        store_word(field + 12, zeros);
        return;
    }
    // The value correctly rounded to 17 significant digits.
    digit_words d;
    if (__builtin_expect(biased == 0 || !exact_digits(bits, biased, d), 0))
        d = other_digits(value);
    const int exponent = d.exponent;
    if (exponent >= 0 && exponent < 16) {
        // The point after the first exponent + 1 digits: the 16 digits are moved up a byte
        // from the point on, and the one that leaves the words is the field's last.
        field[1] = sign;
        field[2] = d.first;
        const point_masks &p = point_at[static_cast<std::size_t>(exponent)];
        const std::uint64_t up_low = d.low << 8;
        const std::uint64_t up_high = d.high << 8 | d.low >> 56;
        store_word(field + 3, (d.low & p.below[0]) | (up_low & p.above[0]) | p.point[0]);
        store_word(field + 11, (d.high & p.below[1]) | (up_high & p.above[1]) | p.point[1]);
        field[19] = static_cast<char>(d.high >> 56);
        return;
    }
    if (exponent == -1) {
        field[0] = sign;
        field[1] = '0';
        field[2] = '.';
        field[3] = d.first;
        store_word(field + 4, d.low);
        store_word(field + 12, d.high);
        return;
    }
    field[1] = sign;
    field[2] = d.first;
    if (exponent == 16) {
        store_word(field + 3, d.low);
        store_word(field + 11, d.high);
        field[19] = '.';
        return;
    }
    field[3] = '.';
    store_word(field + 4, d.low);
    store_word(field + 12, d.high);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    field[20] = 'E';
    field[21] = exponent < 0 ? '-' : '+';
    field[22] = static_cast<char>('0' + magnitude / 100);
    field[23] = static_cast<char>('0' + magnitude / 10 % 10);
    field[24] = static_cast<char>('0' + magnitude % 10);
}

}  // namespace

void put_real(char *field, double value) {
    real_field(field, value);
}

void put_atom_line(char *line, const char *symbol, double x, double y, double z) {
    constexpr std::ptrdiff_t step = 1 + real_field_width;  // a blank and a real
    line[0] = ' ';
    line[1] = symbol[0];
    line[2] = symbol[1];
    line[3] = ' ';
    real_field(line + 4, x);
    line[3 + step] = ' ';
    real_field(line + 4 + step, y);
    line[3 + 2 * step] = ' ';
    real_field(line + 4 + 2 * step, z);
    line[3 + 3 * step] = '\n';
}

void put_integer(char *field, std::int32_t value) {
    char text[16];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    right_align(field, integer_field_width, text, static_cast<int>(r.ptr - text));
}

}  // namespace varsko_crystal
