#pragma once

#include <cstdint>
#include <string_view>

namespace varsko_crystal {

enum class number_status { ok, malformed, out_of_range };

// An optional sign and decimal digits, within 32 bits.
number_status parse_integer(std::string_view text, std::int32_t &value);

// An optional sign, digits with an optional decimal point, and an optional exponent made of
// E, e, D or d and an optionally signed integer; also "inf", "infinity" and "nan" in any case,
// signed or not. A value beyond the largest double is out of range; one below the smallest
// subnormal reads as zero.
number_status parse_real(std::string_view text, double &value);

}  // namespace varsko_crystal
