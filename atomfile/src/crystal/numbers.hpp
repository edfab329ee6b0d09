#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#    include <emmintrin.h>
#endif

namespace varsko_crystal {

enum class number_status { ok, malformed, out_of_range };

// A plain decimal number at the start of [first, last), which holds at least one byte: a digit,
// "-" or "." first, then what a C++ floating-point literal spells without a suffix, read in one
// pass to the nearest double. The end of the number; nullptr when the text does not start so,
// and for a NaN or a value beyond the largest double (parse_real tells those apart).
inline const char *plain_real(const char *first, const char *last, double &value);

// plain_real through fast_float alone, for every text.
const char *plain_real_general(const char *first, const char *last, double &value);

// An optional sign and decimal digits, within 32 bits.
number_status parse_integer(std::string_view text, std::int32_t &value);

// An optional sign, digits with an optional decimal point, and an optional exponent made of
// E, e, D or d and an optionally signed integer; also "inf", "infinity" and "nan" in any case,
// signed or not. A value beyond the largest double is out of range; one below the smallest
// subnormal reads as zero.
number_status parse_real(std::string_view text, double &value);

// The common real of a file, read without fast_float: an optional "-", then at most 15 bytes
// of digits with at most one "." among them, and no exponent. Its mantissa is below 10^15,
// and so below 2^53, and its power of ten is 10^0 to 10^-14, exact in a double: one division,
// which rounds correctly, gives the double that fast_float gives, which takes the same path
// for it. The end of the number, as plain_real gives it; nullptr when the text is not such a
// number, when [first, last) holds fewer than short_real_reach bytes, and when the rounding
// mode is not to nearest (fast_float then rounds to nearest all the same, in integer
// arithmetic). Only where SSE2 is (every x86-64); elsewhere fast_float reads every number.
constexpr std::ptrdiff_t short_real_reach = 32;
inline const char *short_real(const char *first, const char *last, double &value);

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__     \
    && FLT_EVAL_METHOD == 0
#    define VARSKO_SHORT_REAL 1
#endif

namespace short_real_detail {

inline std::uint64_t load(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The value of the first n (1 to 8) bytes of w (little-endian), all digits: the rest is
// shifted out, and the eight bytes, leading zeros now, are combined in pairs, fours and eights.
inline std::uint64_t eight_digits(std::uint64_t w, int n) {
    w = (w - 0x3030303030303030u) << (64 - 8 * n);
    w = w * 10 + (w >> 8);
    return (((w & 0x000000ff000000ffu) * (100 + (std::uint64_t(1000000) << 32)))
            + (((w >> 16) & 0x000000ff000000ffu) * (1 + (std::uint64_t(10000) << 32))))
           >> 32;
}

// The value of the n (0 to 15) digits from q on.
inline std::uint64_t decimal(const char *q, int n) {
    if (n == 0)
        return 0;
    if (n <= 8)
        return eight_digits(load(q), n);
    return eight_digits(load(q), n - 8) * 100000000 + eight_digits(load(q + n - 8), 8);
}

constexpr std::uint64_t integer_powers_of_ten[15] = {1,
                                                     10,
                                                     100,
                                                     1000,
                                                     10000,
                                                     100000,
                                                     1000000,
                                                     10000000,
                                                     100000000,
                                                     1000000000,
                                                     10000000000,
                                                     100000000000,
                                                     1000000000000,
                                                     10000000000000,
                                                     100000000000000};
constexpr double powers_of_ten[15]
    = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// True when the rounding mode is to nearest: only then does 1 + FLT_MIN round to what
// 1 - FLT_MIN rounds to. The volatile load keeps the compiler from deciding it.
inline bool rounds_to_nearest() {
    static volatile float smallest = FLT_MIN;
    const float s = smallest;
    return s + 1.0f == 1.0f - s;
}

}  // namespace short_real_detail

#ifdef VARSKO_SHORT_REAL
namespace short_real_detail {

// short_real with at least short_real_reach bytes at first, in the rounding mode to nearest.
inline const char *read(const char *first, double &value) {
    const bool negative = *first == '-';
    const char *const p = first + (negative ? 1 : 0);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)))));
    const auto points
        = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.'))));
    // The run of digits and points from p; one that fills the 16 bytes is fast_float's.
    const int length = __builtin_ctz(~(digits | points));
    if (length == 16)
        return nullptr;
    const unsigned point = points & ((1u << length) - 1);
    int whole = length;
    int fraction = 0;
    if (point != 0) {
        if ((point & (point - 1)) != 0)
            return nullptr;
        whole = __builtin_ctz(point);
        fraction = length - whole - 1;
    }
    const char after = p[length];
    if (whole + fraction == 0 || after == 'e' || after == 'E')
        return nullptr;
    // Read: 16 bytes from p, and eight from at most p + 14.
    const std::uint64_t m
        = decimal(p, whole) * integer_powers_of_ten[fraction] + decimal(p + whole + 1, fraction);
    const double v = static_cast<double>(m) / powers_of_ten[fraction];
    value = negative ? -v : v;
    return p + length;
}

}  // namespace short_real_detail
#endif

#ifdef VARSKO_SHORT_REAL
namespace short_real_detail {

// A word [first, end) known to end there, read as short_real reads it: true with the value for
// an optional "-" and at most 15 bytes of digits with at most one "." among them; false for
// every other word. The 16 bytes before `end` must be readable. The word's bytes are gathered
// right-aligned in one vector, the integer digits moved over the point, and the digits are
// combined in pairs, fours and eights in the vector's lanes.
inline bool word_real(const char *first, const char *end, double &value) {
    const bool negative = *first == '-';
    const char *const p = first + (negative ? 1 : 0);
    const int n = static_cast<int>(end - p);
    if (n < 1 || n > 15)
        return false;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)))));
    const auto points
        = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.'))));
    const unsigned word = (0xffffu << (16 - n)) & 0xffffu;  // lanes 16 - n to 15
    const unsigned point = points & word;
    if (((digits | points) & word) != word || (point & (point - 1)) != 0 || point == word)
        return false;
    // Lane i of lanes + 16 - k is all ones from lane k on.
    alignas(16) static constexpr unsigned char lanes[32]
        = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
           0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const auto from
        = [](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes + 16 - k)); };
    __m128i d = _mm_subs_epu8(x, _mm_set1_epi8('0'));
    int fraction = 0;
    int lead = 16 - n;  // lanes before the digits
    if (point != 0) {
        const int at = __builtin_ctz(point);
        fraction = 15 - at;
        const __m128i after_point = from(at + 1);
        d = _mm_or_si128(_mm_and_si128(after_point, d),
                         _mm_andnot_si128(after_point, _mm_slli_si128(d, 1)));
        ++lead;
    }
    d = _mm_and_si128(d, from(lead));
    // Pairs in 16 bits, fours in 32, then the first and last eight digits.
    const __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
        _mm_srli_epi16(d, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
    const __m128i eights
        = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10^4, 1
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    const std::uint64_t m = std::uint64_t{high} * 100000000 + low;
    const double v = static_cast<double>(m) / powers_of_ten[fraction];
    value = negative ? -v : v;
    return true;
}

}  // namespace short_real_detail
#endif

inline const char *short_real(const char *first, const char *last, double &value) {
#ifdef VARSKO_SHORT_REAL
    if (last - first < short_real_reach || !short_real_detail::rounds_to_nearest())
        return nullptr;
    return short_real_detail::read(first, value);
#else
    (void)first;
    (void)last;
    (void)value;
    return nullptr;
#endif
}

inline const char *plain_real(const char *first, const char *last, double &value) {
    const char *const end = short_real(first, last, value);
    return end != nullptr ? end : plain_real_general(first, last, value);
}

}  // namespace varsko_crystal
