#include "crystal/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace varsko_crystal {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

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
        if (magnitude > (std::uint64_t(1) << 31)) {
            too_big = true;
            magnitude = std::uint64_t(1) << 32;  // stays above the limit
        }
    }
    if (too_big || magnitude > (negative ? (std::uint64_t(1) << 31) : 0x7fffffffu)) {
        return number_status::out_of_range;
    }
    value = negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    return number_status::ok;
}

number_status parse_real(std::string_view text, double &value) {
    // Most values are plain decimals that from_chars takes whole; the checks below are for
    // the rest: a "+" sign, a D exponent, words, values out of range, malformed text.
    if (!text.empty() && (is_digit(text[0]) || text[0] == '-' || text[0] == '.')) {
        const char *const end = text.data() + text.size();
        double v;
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): from_chars stops at end
        const std::from_chars_result r = std::from_chars(text.data(), end, v);
        if (r.ec == std::errc() && r.ptr == end && !std::isnan(v)) {
            value = v;
            return number_status::ok;
        }
    }
    const char *p = text.data();
    const char *const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char *const mantissa = p;

    // Decimal position of the leading nonzero digit, for telling underflow from overflow.
    long lead = 0;
    bool seen_nonzero = false;
    std::size_t digits = 0;
    for (; p != end && is_digit(*p); ++p, ++digits) {
        if (*p != '0')
            seen_nonzero = true;
        if (seen_nonzero)
            ++lead;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && is_digit(*p); ++p, ++digits) {
            if (*p != '0')
                seen_nonzero = true;
            if (!seen_nonzero)
                --lead;
        }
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
    long exponent = 0;
    if (p != end) {
        if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D')
            return number_status::malformed;
        exponent_letter = p++;
        bool exponent_negative = false;
        if (p != end && (*p == '+' || *p == '-'))
            exponent_negative = *p++ == '-';
        if (p == end)
            return number_status::malformed;
        for (; p != end; ++p) {
            if (!is_digit(*p))
                return number_status::malformed;
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
        }
        if (exponent_negative)
            exponent = -exponent;
    }

    double v = 0;
    std::from_chars_result r;
    if (exponent_letter != nullptr && (*exponent_letter == 'd' || *exponent_letter == 'D')) {
        // from_chars knows only E: rewrite the exponent letter in a copy.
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
        r = std::from_chars(copy, copy + n, v);
    } else {
        r = std::from_chars(mantissa, end, v);
    }
    if (r.ec == std::errc::result_out_of_range) {
        if (!seen_nonzero || lead + exponent <= 0) {
            v = 0;  // below the smallest subnormal
        } else {
            return number_status::out_of_range;
        }
    } else if (r.ec != std::errc()) {
        return number_status::malformed;
    }
    value = negative ? -v : v;
    return number_status::ok;
}

}  // namespace varsko_crystal
