#pragma once

#include <cstddef>

namespace c_f_string_c_binding {

// Ends a NUL-terminated byte string.
constexpr char nul = '\0';

// Copies a NUL-terminated string into the blank-padded buffer f_string of length:
// byte by byte until a NUL or `length` bytes, then blanks to the end; no NUL is stored and
// a longer string keeps its first `length` bytes. A null c_string gives all blanks.
void c_f_string_ptr(const char *c_string, char *f_string, std::size_t length);

// The same for a byte array passed directly; c_string must not be null.
void c_f_string_chars(const char c_string[], char *f_string, std::size_t length);

}  // namespace c_f_string_c_binding
