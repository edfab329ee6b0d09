#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "crystal/numbers.hpp"
#include "crystal/xyz_stream.hpp"

namespace varsko_crystal {

// One value as met in the file.
struct token {
    std::string_view text;   // empty at the end of the file; "," for an empty value
    long line = 0;           // 1-based line the value starts on, or where the file ended
    bool truncated = false;  // longer than the buffer: text holds only its start
    bool too_long = false;   // longer than xyz_tokens::longest_value: reading stopped in it
};

// The reader's middle layer: free-format values, one after the other, from an xyz_stream, and
// the line each starts on. Nothing is read beyond the buffer that holds the last value asked
// for.
//
// Values are separated by blanks, tabs and line ends, with at most one comma between two
// values. A carriage return counts as a blank, so CR LF line ends read as LF. A comma before
// the first value of a step, or a second comma between two values, is an empty value and
// comes back as the text ",". Everything else ("/", "*", quotes) is an ordinary character of
// a word.
class xyz_tokens {
public:
    static constexpr std::size_t capacity = xyz_stream::capacity;
    // Longer than any number or label can sensibly be; an endless value (/dev/zero) ends here.
    static constexpr std::size_t longest_value = std::size_t(1) << 20;

    // The stream's arguments: see xyz_stream.
    xyz_tokens(int fd, const std::string &path, void (*check)() = nullptr, bool wait = false)
        : stream_(fd, path, check, wait), cur_(stream_.begin()) {}

    token next_value() {
        token t;
        return to_value(t) ? word() : t;
    }

    // The next value read as a real: true with the value for a plain decimal number, which is
    // parsed straight from the buffer; false with the value's token for every other text.
    bool next_real(double &v, token &t) {
        if (!to_value(t))
            return false;
        const char *const after = plain_real(cur_, stream_.end(), v);
        if (after != nullptr && after != stream_.end() && is_separator(*after)) {
            took_value(after);
            return true;
        }
        t = word();
        return false;
    }

    // The first bytes of the file, as far as the first read(2) brought them; only before the
    // first value is asked for.
    std::string_view start() {
        if (cur_ == stream_.end())
            fill();
        return std::string_view(cur_, static_cast<std::size_t>(stream_.end() - cur_));
    }

    // Starts the next step: drops the rest of the current line.
    void next_step() {
        comma_allowed_ = false;
        if (cur_ != stream_.end() && *cur_ == '\n') {
            ++cur_;
            ++line_;
            return;
        }
        to_next_line();
    }

    // True when only blanks and line ends are left before the end of the file; moves to the
    // next value otherwise.
    bool at_end() {
        token t;
        return !to_value(t) && t.text.empty();
    }

    static bool is_separator(char c) {
        return separators[static_cast<unsigned char>(c)];
    }

    // The first byte in [p, end) that is not a blank, a tab or a carriage return; runs of
    // blanks eight bytes at a time.
    static const char *skip_blanks(const char *p, const char *end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            w ^= 0x2020202020202020u;
            if (w != 0) {
                p += __builtin_ctzll(w) / 8;
                break;
            }
            p += 8;
        }
#endif
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
        return p;
    }

protected:
    // For a layer that reads values straight from the buffer: the next byte not yet taken, the
    // end of the bytes read, and the start of the buffer. Only the bytes in
    // [buffer(), buffered_end()) may be looked at; none are read from the file here.
    const char *cursor() const {
        return cur_;
    }
    const char *buffered_end() const {
        return stream_.end();
    }
    const char *buffer() const {
        return stream_.begin();
    }
    // A value that ends at `after`, on the current line, was taken from the buffer.
    void took_value(const char *after) {
        cur_ = after;
        comma_allowed_ = true;
    }

private:
    // Moves to the first character of the next value. False at the end of the file or at an
    // empty value, which `t` then holds.
    bool to_value(token &t) {
        for (;;) {
            if (cur_ == stream_.end() && !fill()) {
                t = {std::string_view(), line_, false};
                return false;
            }
            const char c = *cur_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++cur_;
            } else if (c == '\n') {
                ++cur_;
                ++line_;
            } else if (c == ',') {
                if (!comma_allowed_) {
                    t = {std::string_view(",", 1), line_, false};
                    return false;
                }
                comma_allowed_ = false;
                ++cur_;
            } else {
                return true;
            }
        }
    }

    // The word that starts at cur_.
    token word() {
        comma_allowed_ = true;
        const char *const end = stream_.end();
        const char *p = cur_;
        while (p != end && !is_separator(*p))
            ++p;
        if (p == end && !stream_.eof())
            return long_value();
        const token t{std::string_view(cur_, static_cast<std::size_t>(p - cur_)), line_, false};
        cur_ = p;
        return t;
    }

    static constexpr std::array<bool, 256> separators = [] {
        std::array<bool, 256> table{};
        for (const unsigned char c : {' ', '\t', '\n', '\r', ','})
            table[c] = true;
        return table;
    }();

    void to_next_line();  // next_step past the current line's first byte
    bool fill();          // reads at cur_ == end(); false at the end of the file
    token long_value();   // a value that reaches the end of the buffer

    xyz_stream stream_;
    const char *cur_;
    bool comma_allowed_ = false;
    long line_ = 1;
    char head_[64];  // start of a value longer than the buffer
};

}  // namespace varsko_crystal
