#include "crystal/numbers.hpp"

#include <cmath>
#include <fast_float/fast_float.h>
#include <limits>
#include <string>
#include <system_error>

namespace varsko_crystal {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds only ASCII letters of text; lower must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

}  // namespace

const char *plain_real_general(const char *first, const char *last, double &value) {
    const char c = *first;
    if (!is_digit(c) && c != '-' && c != '.')
        return nullptr;
    double v;
    const fast_float::from_chars_result r = fast_float::from_chars(first, last, v);
    // Beyond the largest double the parser gives an infinity, which only parse_real tells
    // from the words for one; NaN is parse_real's too.
    if (r.ec != std::errc() || !std::isfinite(v))
        return nullptr;
    value = v;
    return r.ptr;
}

// Reads the magnitude without its sign in 64 bits, because the negative range reaches one further
// than the positive one.
number_status parse_integer(std::string_view text, std::int32_t &value) {
    const char *p = text.data();
    const char *const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == end)
        return number_status::malformed;
    std::uint64_t magnitude = 0;
    bool too_big = false;
    for (; p != end; ++p) {
        if (!is_digit(*p))
            return number_status::malformed;
        magnitude = magnitude * 10 + std::uint64_t(*p - '0');
        // Pinning the magnitude at 2^32 keeps the next multiplication by 10 far from overflowing.
        // The loop goes on so that a later bad character still makes the text malformed rather
        // than out of range.
        if (magnitude > (std::uint64_t(1) << 31)) {
            too_big = true;
            magnitude = std::uint64_t(1) << 32;  // stays above the limit
        }
    }
    // "-2147483648" is accepted, while "2147483648" is out of range.
    if (too_big || magnitude > (negative ? (std::uint64_t(1) << 31) : 0x7fffffffu)) {
        return number_status::out_of_range;
    }
    // Negating in 64 bits lets 2^31 become the smallest int32 without overflow.
    value = negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    return number_status::ok;
}

number_status parse_real(std::string_view text, double &value) {
    // Most values are plain decimals that plain_real takes whole; the checks below are for
    // the rest: a "+" sign, a D exponent, words, values out of range, malformed text.
    if (!text.empty()) {
        const char *const end = text.data() + text.size();
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): plain_real stops at end
        if (plain_real(text.data(), end, value) == end)
            return number_status::ok;
    }
    const char *p = text.data();
    const char *const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char *const mantissa = p;

    std::size_t digits = 0;
    for (; p != end && is_digit(*p); ++p)
        ++digits;
    if (p != end && *p == '.') {
        for (++p; p != end && is_digit(*p); ++p)
            ++digits;
    }
    if (digits == 0) {
        const std::string_view word(mantissa, static_cast<std::size_t>(end - mantissa));
        if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
            value = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
            return number_status::ok;
        }
        if (equals_ignoring_case(word, "nan")) {
            value = std::numeric_limits<double>::quiet_NaN();
            return number_status::ok;
        }
        return number_status::malformed;
    }
    const char *exponent_letter = nullptr;
    if (p != end) {
        if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D')
            return number_status::malformed;
        exponent_letter = p++;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end)
            return number_status::malformed;
        for (; p != end; ++p) {
            if (!is_digit(*p))
                return number_status::malformed;
        }
    }

    double v = 0;
    fast_float::from_chars_result r;
    if (exponent_letter != nullptr && (*exponent_letter == 'd' || *exponent_letter == 'D')) {
        // The parser knows only E: rewrite the exponent letter in a copy.
        char local[128];
        std::string heap;
        const std::size_t n = static_cast<std::size_t>(end - mantissa);
        char *copy = local;
        if (n > sizeof local) {
            heap.assign(mantissa, n);
            copy = heap.data();
        } else {
            std::copy(mantissa, end, local);
        }
        copy[exponent_letter - mantissa] = 'e';
        r = fast_float::from_chars(copy, copy + n, v);
    } else {
        r = fast_float::from_chars(mantissa, end, v);
    }
    if (r.ec != std::errc())
        return number_status::malformed;
    // The parser rounds a value below the smallest subnormal to zero, and one beyond the
    // largest double to an infinity.
    if (std::isinf(v))
        return number_status::out_of_range;
    value = negative ? -v : v;
    return number_status::ok;
}

}  // namespace varsko_crystal
