/*
 * Turns C strings into fixed-length, blank-padded buffers; the pointer form deals with null and
 * leaves the copying to the array form.
 */
#include "binding/c_f_string_c_binding.hpp"

#include <cstring>

namespace c_f_string_c_binding {

void c_f_string_chars(const char c_string[], char *f_string, std::size_t length) {
    std::size_t i = 0;
    for (; i < length && c_string[i] != nul; ++i)
        f_string[i] = c_string[i];
    // With "ab" and length 5, i stops at 2 and 3 blanks follow; a full buffer gets none.
    std::memset(f_string + i, ' ', length - i);
}

void c_f_string_ptr(const char *c_string, char *f_string, std::size_t length) {
    if (c_string == nullptr) {
        std::memset(f_string, ' ', length);
        return;
    }
    c_f_string_chars(c_string, f_string, length);
}

}  // namespace c_f_string_c_binding
