#include "crystal/list_output.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // printf rounds correctly to 17 significant digits: "-d.dddddddddddddddde-ddd".
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.16e", value);
    const bool negative = sci[0] == '-';
    const char *mantissa = sci + (negative ? 1 : 0);
    char digits[17];
    digits[0] = mantissa[0];
    std::memcpy(digits + 1, mantissa + 2, 16);
    // NOLINTNEXTLINE(bugprone-unchecked-string-to-number-conversion): printf's own exponent digits
    const int exponent = std::atoi(mantissa + 19);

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
    n += std::snprintf(text + n,
                       sizeof text - static_cast<std::size_t>(n),
                       "E%c%03d",
                       exponent < 0 ? '-' : '+',
                       std::abs(exponent));
    right_align(field, real_field_width, text, n);
}

void put_integer(char *field, std::int32_t value) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    right_align(field, integer_field_width, text, n);
}

}  // namespace varsko_crystal
