#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crystal/numbers.hpp"
#include "crystal/xyz_tokens.hpp"

namespace varsko_crystal {

// Whether an atom line is first looked at through next_atom's 64-byte window: yes, unless
// VARSKO_PLAIN_ATOM_LINES=1 was in the environment when the first reader started; then every
// atom line takes the byte by byte scan, the window's reference. Each reader takes the setting
// it finds when it starts; the checks that read every input both ways change it in between.
bool atom_window();
void set_atom_window(bool on);

// The reader's top layer: the values of xyz_tokens, and an atom's line read at once where it
// takes the common form.
class xyz_input : public xyz_tokens {
public:
    using xyz_tokens::xyz_tokens;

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
        else if (window_on_ && buffered_end() - cursor() >= window + short_real_reach
                 && atom_in_window(number_of, z, xyz))
            return true;
#endif
        // The scan stops at every line end, so a line that ends early, or runs past the end
        // of the buffer, is left to the value by value reading.
        const char *p = skip_blanks(cursor(), buffered_end());
        const char *const head = p;
        while (p != buffered_end() && !is_separator(*p))
            ++p;
        if (p == head || p == buffered_end() || *p == ',' || *p == '\n')
            return false;
        const std::int32_t number
            = number_of(std::string_view(head, static_cast<std::size_t>(p - head)));
        if (number == 0)
            return false;
        double v[3];
        for (int k = 0; k < 3; ++k) {
            p = skip_blanks(p, buffered_end());
            if (p == buffered_end() || *p == '\n')
                return false;
            // Lines too long for the window mostly hold numbers too long for short_real.
            p = window_rest_ > 0 ? plain_real_general(p, buffered_end(), v[k])
                                 : plain_real(p, buffered_end(), v[k]);
            if (p == nullptr || p == buffered_end())
                return false;
            if (*p != ' ' && *p != '\t' && *p != '\r' && (*p != '\n' || k < 2))
                return false;
        }
        z = number;
        xyz[0] = v[0];
        xyz[1] = v[1];
        xyz[2] = v[2];
        took_value(p);
        return true;
    }

private:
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

    // next_atom's common case, found in the window at the cursor by bit masks rather than byte
    // by byte: four words, each a run of bytes above ',', apart and ended by blanks, the last by
    // a blank or a line end. Where every separator before the end of the fourth word is a
    // blank, each word is what the scan of next_atom meets, and it takes the line when
    // plain_real reads each of the last three words whole, as next_atom does. False, with
    // nothing read, for every other text, which next_atom's scan then reads.
    template <class NumberOf>
    bool atom_in_window(const NumberOf &number_of, std::int32_t &z, double (&xyz)[3]) {
        const char *const c = cursor();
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
            if (nearest && last - buffer() >= 16
                && short_real_detail::word_real(first, last, v[k]))
                continue;
            if (plain_real(first, buffered_end(), v[k]) != last)
                return false;
        }
        z = number;
        xyz[0] = v[0];
        xyz[1] = v[1];
        xyz[2] = v[2];
        took_value(c + end[3]);
        return true;
    }

    const bool window_on_ = atom_window();  // the setting when this reader started
#endif
    int window_rest_ = 0;  // atom lines still to read without the window
};

}  // namespace varsko_crystal
