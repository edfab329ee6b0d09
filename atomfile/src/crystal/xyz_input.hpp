#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "crystal/numbers.hpp"

namespace varsko_crystal {

// How long a read waits for input on a pipe or a FIFO before it runs its check again.
constexpr int read_check_interval_ms = 50;

// Whether an atom line is first looked at through next_atom's 64-byte window: yes, unless
// VARSKO_PLAIN_ATOM_LINES=1 was in the environment when the first reader started; then every
// atom line takes the byte by byte scan, the window's reference. Each reader takes the setting
// it finds when it starts; the checks that read every input both ways change it in between.
bool atom_window();
void set_atom_window(bool on);

// One value as met in the file.
struct token {
    std::string_view text;   // empty at the end of the file; "," for an empty value
    long line = 0;           // 1-based line the value starts on, or where the file ended
    bool truncated = false;  // longer than the buffer: text holds only its start
    bool too_long = false;   // longer than xyz_input::longest_value: reading stopped in it
};

// Free-format values from a file descriptor through a fixed buffer, refilled with read(2):
// memory does not grow with the file, and nothing is read beyond the buffer that holds the
// last value asked for.
//
// Values are separated by blanks, tabs and line ends, with at most one comma between two
// values. A carriage return counts as a blank, so CR LF line ends read as LF. A comma before
// the first value of a step, or a second comma between two values, is an empty value and
// comes back as the text ",". Everything else ("/", "*", quotes) is an ordinary character of
// a word.
class xyz_input {
public:
    static constexpr std::size_t capacity = std::size_t(1) << 16;
    // Longer than any number or label can sensibly be; an endless value (/dev/zero) ends here.
    static constexpr std::size_t longest_value = std::size_t(1) << 20;

    // `check`, when given, is called after every read(2), and after each one that a signal
    // interrupted before it is retried; it may throw to end the read. With `wait` the
    // descriptor does not block (a pipe, a FIFO, a terminal): each read first waits for input
    // with poll(2), and `check` is also called every read_check_interval_ms while it waits.
    xyz_input(int fd, const std::string &path, void (*check)() = nullptr, bool wait = false);

    token next_value() {
        token t;
        return to_value(t) ? word() : t;
    }

    // The next value read as a real: true with the value for a plain decimal number, which is
    // parsed straight from the buffer; false with the value's token for every other text.
    bool next_real(double &v, token &t) {
        if (!to_value(t))
            return false;
        const char *const after = plain_real(cur_, end_, v);
        if (after != nullptr && after != end_ && is_separator(*after)) {
            cur_ = after;
            comma_allowed_ = true;
            return true;
        }
        t = word();
        return false;
    }

    // The common line of an atom, read at the start of a step straight from the buffer: a
    // head word that `number_of` turns into an atomic number (0 when it does not), then three
    // plain decimal numbers, all on the current line, separated by blanks and tabs alone.
    // True with the number and the values, the position then after the third value; false,
    // with nothing read, for every other text, which the value by value reading then reads.
    template <class NumberOf>
    bool next_atom(const NumberOf &number_of, std::int32_t &z, double (&xyz)[3]) {
#ifdef VARSKO_SHORT_REAL
        if (window_rest_ > 0)
            --window_rest_;
        else if (window_on_ && end_ - cur_ >= window + short_real_reach
                 && atom_in_window(number_of, z, xyz))
            return true;
#endif
        // The scan stops at every line end, so a line that ends early, or runs past the end
        // of the buffer, is left to the value by value reading.
        const char *p = skip_blanks(cur_, end_);
        const char *const head = p;
        while (p != end_ && !is_separator(*p))
            ++p;
        if (p == head || p == end_ || *p == ',' || *p == '\n')
            return false;
        const std::int32_t number
            = number_of(std::string_view(head, static_cast<std::size_t>(p - head)));
        if (number == 0)
            return false;
        double v[3];
        for (int k = 0; k < 3; ++k) {
            p = skip_blanks(p, end_);
            if (p == end_ || *p == '\n')
                return false;
            // Lines too long for the window mostly hold numbers too long for short_real.
            p = window_rest_ > 0 ? plain_real_general(p, end_, v[k]) : plain_real(p, end_, v[k]);
            if (p == nullptr || p == end_)
                return false;
            if (*p != ' ' && *p != '\t' && *p != '\r' && (*p != '\n' || k < 2))
                return false;
        }
        z = number;
        xyz[0] = v[0];
        xyz[1] = v[1];
        xyz[2] = v[2];
        cur_ = p;
        comma_allowed_ = true;
        return true;
    }

    // The first bytes of the file, as far as the first read(2) brought them; only before the
    // first value is asked for.
    std::string_view start() {
        if (cur_ == end_)
            fill();
        return std::string_view(cur_, static_cast<std::size_t>(end_ - cur_));
    }

    // Starts the next step: drops the rest of the current line.
    void next_step() {
        comma_allowed_ = false;
        if (cur_ != end_ && *cur_ == '\n') {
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

private:
    // Moves to the first character of the next value. False at the end of the file or at an
    // empty value, which `t` then holds.
    bool to_value(token &t) {
        for (;;) {
            if (cur_ == end_ && !fill()) {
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
        const char *p = cur_;
        while (p != end_ && !is_separator(*p))
            ++p;
        if (p == end_ && !eof_)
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
#ifdef VARSKO_SHORT_REAL
    // The bytes that next_atom's first look takes in at once, and the number of atom lines
    // read without it after one whose four words did not fit in it.
    static constexpr std::ptrdiff_t window = 64;
    static constexpr int window_rest = 64;

    // One bit per byte of [p, p + 64), the first byte in the lowest bit.
    struct window_bits {
        std::uint64_t low = 0;    // at most ',': the separators, and the few other bytes below ','
        std::uint64_t blank = 0;  // ' ', '\t' and '\r'
    };
    static window_bits classify(const char *p) {
        window_bits bits;
        for (int i = 0; i < 4; ++i) {
            const __m128i x
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + std::ptrdiff_t{16} * i));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(',')), x);
            // '\t' and '\r' differ only in the bit of 4.
            const __m128i blank = _mm_or_si128(
                _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(4)), _mm_set1_epi8('\r')));
            const int shift = 16 * i;
            bits.low |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(low))) << shift;
            bits.blank |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(blank))) << shift;
        }
        return bits;
    }

    // next_atom's common case, found in the window at cur_ by bit masks rather than byte by
    // byte: four words, each a run of bytes above ',', apart and ended by blanks, the last by a
    // blank or a line end. Where every separator before the end of the fourth word is a blank,
    // each word is what the scan of next_atom meets, and it takes the line when plain_real
    // reads each of the last three words whole, as next_atom does. False, with nothing read,
    // for every other text, which next_atom's scan then reads.
    template <class NumberOf>
    bool atom_in_window(const NumberOf &number_of, std::int32_t &z, double (&xyz)[3]) {
        const char *const c = cur_;
        const window_bits bits = classify(c);
        const std::uint64_t word = ~bits.low;
        std::uint64_t starts = word & ~(word << 1);
        std::uint64_t ends = bits.low & (word << 1);
        int start[4];
        int end[4];
        for (int k = 0; k < 4; ++k) {
            if (ends == 0) {
                // Lines this long are likely to follow: the window rests for a while.
                window_rest_ = window_rest;
                return false;
            }
            start[k] = __builtin_ctzll(starts);
            end[k] = __builtin_ctzll(ends);
            starts &= starts - 1;
            ends &= ends - 1;
        }
        const std::uint64_t before = (std::uint64_t(1) << end[3]) - 1;
        if ((bits.low & ~bits.blank & before) != 0
            || (((bits.blank >> end[3]) & 1) == 0 && c[end[3]] != '\n'))
            return false;
        const std::int32_t number = number_of(
            std::string_view(c + start[0], static_cast<std::size_t>(end[0] - start[0])));
        if (number == 0)
            return false;
        // The window leaves short_real_reach bytes after each word's start.
        const bool nearest = short_real_detail::rounds_to_nearest();
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const char *const first = c + start[k + 1];
            const char *const last = c + end[k + 1];
            if (nearest && last - buf_.get() >= 16
                && short_real_detail::word_real(first, last, v[k]))
                continue;
            if (plain_real(first, end_, v[k]) != last)
                return false;
        }
        z = number;
        xyz[0] = v[0];
        xyz[1] = v[1];
        xyz[2] = v[2];
        cur_ = c + end[3];
        comma_allowed_ = true;
        return true;
    }
#endif
    void to_next_line();  // next_step past the current line's first byte
    bool fill();          // reads at cur_ == end_; false at the end of the file
    token long_value();   // a value that reaches the end of the buffer

    int fd_;
    const std::string &path_;
    void (*check_)();
    bool wait_;
    std::unique_ptr<char[]> buf_;
    const char *cur_;
    const char *end_;
    bool eof_ = false;
    bool comma_allowed_ = false;
    long line_ = 1;
    int window_rest_ = 0;  // atom lines still to read without the window
    char head_[64];        // start of a value longer than the buffer
#ifdef VARSKO_SHORT_REAL
    const bool window_on_ = atom_window();  // the setting when this reader started
#endif
};

}  // namespace varsko_crystal
