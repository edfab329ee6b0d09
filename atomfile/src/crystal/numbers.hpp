#pragma once

#include <cstdint>
#include <string_view>

namespace varsko_crystal {

enum class number_status { ok, malformed, out_of_range };

// A plain decimal number at the start of [first, last), which holds at least one byte: a digit,
// "-" or "." first, then what a C++ floating-point literal spells without a suffix, read in one
// pass to the nearest double. The end of the number; nullptr when the text does not start so,
// and for a NaN or a value beyond the largest double (parse_real tells those apart).
const char *plain_real(const char *first, const char *last, double &value);

// An optional sign and decimal digits, within 32 bits.
number_status parse_integer(std::string_view text, std::int32_t &value);

// An optional sign, digits with an optional decimal point, and an optional exponent made of
// E, e, D or d and an optionally signed integer; also "inf", "infinity" and "nan" in any case,
// signed or not. A value beyond the largest double is out of range; one below the smallest
// subnormal reads as zero.
number_status parse_real(std::string_view text, double &value);

}  // namespace varsko_crystal
