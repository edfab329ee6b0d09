/*
 * Checks that C strings are cut or blank-padded to a fixed length, through a pointer entry point
 * that accepts null and one given a character array. Both tests share a helper that also catches
 * writes past the length.
 */
#include <gtest/gtest.h>

#include <string>

#include "binding/c_f_string_c_binding.hpp"

namespace {

// Converts into a buffer of `length` with guard bytes behind it, which must stay untouched.
std::string converted(const char *c_string, std::size_t length, bool chars) {
    std::string buffer(length + 2, '#');
    if (chars) {
        c_f_string_c_binding::c_f_string_chars(c_string, buffer.data(), length);
    } else {
        c_f_string_c_binding::c_f_string_ptr(c_string, buffer.data(), length);
    }
    EXPECT_EQ(buffer.substr(length), "##");
    return buffer.substr(0, length);
}

}  // namespace

TEST(CFString, PointerConversion) {
    EXPECT_EQ(converted(nullptr, 5, false), "     ");
    EXPECT_EQ(converted("ab", 5, false), "ab   ");
    EXPECT_EQ(converted("abcdef", 5, false), "abcde");
    EXPECT_EQ(converted("abcde", 5, false), "abcde");
    EXPECT_EQ(converted("", 3, false), "   ");
    // The input is five bytes, so a length of 4 splits the last two-byte character and keeps its
    // first byte.
    EXPECT_EQ(converted("\xc3\xa9t\xc3\xa9", 4, false), "\xc3\xa9t\xc3");  // bytes, not characters
}

TEST(CFString, CharsConversion) {
    // The array is shorter than the length of 5 used below, so reading has to stop at the nul; 'z'
    // would show up if it did not.
    const char array[] = {'a', 'b', c_f_string_c_binding::nul, 'z'};
    EXPECT_EQ(converted(array, 5, true), "ab   ");
    EXPECT_EQ(converted("abcdef", 5, true), "abcde");
}
