#pragma once

#include <cstdint>

namespace varsko_crystal {

constexpr int real_field_width = 25;
constexpr int integer_field_width = 11;

// List-directed output of a double: 17 significant digits in 25 characters. Fixed form, right
// aligned in 20 characters and followed by 5 blanks, for m = 0 and 0.1 <= |m| < 1e17, where m
// is the value rounded to 17 digits; otherwise d.dddddddddddddddd E+nnn right aligned in 25.
// Negative zero is "-0.0000000000000000"; infinities and NaN are "Infinity", "-Infinity" and
// "NaN" right aligned in 25.
void put_real(char *field, double value);

// An atom's line: a blank, the two characters of its symbol, then each coordinate as put_real
// writes it after one blank, and a line feed.
constexpr int atom_line_width = 3 + 3 * (1 + real_field_width) + 1;
void put_atom_line(char *line, const char *symbol, double x, double y, double z);

// An integer right aligned in 11 characters.
void put_integer(char *field, std::int32_t value);

}  // namespace varsko_crystal
