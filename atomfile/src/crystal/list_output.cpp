#include "crystal/list_output.hpp"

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

}  // namespace

void put_real(char *field, double value) {
    if (std::isnan(value))
        return right_align(field, real_field_width, "NaN", 3);
    if (std::isinf(value)) {
        return value > 0 ? right_align(field, real_field_width, "Infinity", 8)
                         : right_align(field, real_field_width, "-Infinity", 9);
    }
    // Correctly rounded to 17 significant digits: "-d.dddddddddddddddde-dd[d]".
    char sci[32];
    const std::to_chars_result r
        = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 16);
    const bool negative = sci[0] == '-';
    const char *const mantissa = sci + (negative ? 1 : 0);
    const char *const end = r.ptr;
    char digits[17];
    digits[0] = mantissa[0];
    std::memcpy(digits + 1, mantissa + 2, 16);
    int exponent = 0;
    for (const char *p = mantissa + 20; p != end; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (mantissa[19] == '-')
        exponent = -exponent;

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
