// The free-format scanner and the number parsers. Two scanners walk the same text in step:
// one takes every value as a word, the other reads some of them as reals through its fast
// path; they must agree with each other and with strtod and strtoll.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crystal/numbers.hpp"
#include "crystal/xyz_input.hpp"
#include "harness.hpp"

using namespace varsko_crystal;

namespace {

// Aborts instead of using assert, so that the checks also hold in builds with NDEBUG and the
// fuzzer sees a crash.
HARNESS void check(bool ok) {
    if (!ok)
        std::abort();
}

// The text the scanners read: a string of the input, in which one byte may stand many times
// over, so that short inputs reach values and lines longer than the scanner's buffer: a
// marker byte 0xFF, then k, repeats the byte at a chosen place (k + 1) KiB times.
HARNESS std::string text_of(FuzzedDataProvider &in) {
    std::string text = in.ConsumeRandomLengthString(2 * xyz_input::capacity);
    if (!text.empty() && in.ConsumeIntegral<std::uint8_t>() == 0xFF) {
        const std::size_t repeat = (std::size_t(in.ConsumeIntegral<std::uint8_t>()) + 1) << 10;
        const auto at = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
        text.insert(at, repeat, text[at]);
    }
    return text;
}

// What both scanners do next: a value (words as a word, reals as a word too), a value that
// reals reads through its fast path, or a new step. Once the input is used up, values to the
// end of the text.
enum class operation { value, real, step };

HARNESS bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `word` must be in lower case, since only `s` is folded. The cast keeps bytes above 127 from
// reaching tolower as negative values.
HARNESS bool lower_equals(const std::string &s, const char *word) {
    if (s.size() != std::strlen(word))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (char(std::tolower(static_cast<unsigned char>(s[i]))) != word[i])
            return false;
    }
    return true;
}

// The documented grammar of a real, plus the words inf, infinity and nan.
HARNESS bool is_real_text(const std::string &s) {
    std::size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        ++p;
    const std::string rest = s.substr(p);
    if (lower_equals(rest, "inf") || lower_equals(rest, "infinity") || lower_equals(rest, "nan")) {
        return true;
    }
    // Digits on both sides of the point are counted together, so "1." and ".5" are reals and "."
    // is not.
    std::size_t digits = 0;
    while (p < s.size() && is_digit(s[p]))
        ++p, ++digits;
    if (p < s.size() && s[p] == '.') {
        for (++p; p < s.size() && is_digit(s[p]); ++p)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (p == s.size())
        return true;
    // strchr also finds the terminating NUL of its string, so a NUL byte in the text needs a test
    // of its own. An exponent letter must be followed by a digit, after an optional sign: "1D+3"
    // passes, "1e" does not.
    if (std::strchr("EeDd", s[p]) == nullptr || s[p] == '\0')
        return false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        ++p;
    if (p == s.size())
        return false;
    for (; p < s.size(); ++p) {
        if (!is_digit(s[p]))
            return false;
    }
    return true;
}

// The expected status is worked out apart from the parser: a sign alone or any other character is
// malformed, and a well-formed number beyond 32 bits, such as 2147483648, is out of range.
HARNESS void check_integer(const std::string &s) {
    std::int32_t v = 0;
    const number_status got = parse_integer(s, v);
    std::size_t p = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool digits_only = p < s.size();
    for (std::size_t i = p; i < s.size(); ++i)
        digits_only = digits_only && is_digit(s[i]);
    if (!digits_only)
        return check(got == number_status::malformed);
    // strtoll reports overflow of 64 bits only through errno and never clears it, so an old value
    // would spoil the test.
    errno = 0;
    const long long want = std::strtoll(s.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE && want >= INT32_MIN && want <= INT32_MAX;
    check(got == (fits ? number_status::ok : number_status::out_of_range));
    if (fits)
        check(v == want);
}

HARNESS void check_real(const std::string &s) {
    double v = 0;
    const number_status got = parse_real(s, v);
    if (!is_real_text(s))
        return check(got == number_status::malformed);
    // strtod does not know the exponent letter D, so "1D3" is handed to it as "1e3".
    std::string c = s;
    for (char &ch : c) {
        if (ch == 'd' || ch == 'D')
            ch = 'e';
    }
    errno = 0;
    const double want = std::strtod(c.c_str(), nullptr);
    // ERANGE stands for overflow and underflow alike; the infinite result singles out overflow.
    // The word "inf" sets no error and has to parse as ok.
    if (errno == ERANGE && std::isinf(want))
        return check(got == number_status::out_of_range);
    check(got == number_status::ok);
    if (std::isnan(want))
        return check(std::isnan(v));
    // strtod may round an underflowing value to the smallest subnormal; the parser reads
    // every value below it as zero.
    if (errno == ERANGE && std::fabs(want) <= 5e-324 && v == 0)
        return;
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    check(std::memcmp(&v, &want, sizeof v) == 0);
}

// `last_line` carries over between calls, so line numbers may never go back. A truncated token
// holds just 64 characters of its word and is not tried as a number.
HARNESS void check_token(const token &t, long &last_line, long max_line) {
    check(t.line >= last_line && t.line <= max_line);
    last_line = t.line;
    if (t.truncated)
        check(t.text.size() == 64);
    if (t.text == ",")
        return;
    for (const char c : t.text)
        check(c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',');
    if (t.text.empty() || t.truncated)
        return;
    const std::string s(t.text);
    check_integer(s);
    check_real(s);
}

// Counts the line after a final newline too: "a\nb\n" gives 3, the highest line a token may
// report.
HARNESS long line_count(const std::string &text) {
    long n = 1;
    for (const char c : text)
        n += c == '\n';
    return n;
}

HARNESS bool same(const token &a, const token &b) {
    return a.text == b.text && a.line == b.line && a.truncated == b.truncated;
}

int open_or_abort(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    return fd;
}

// Each scanner opens the path itself, so that two of them read at their own positions. `fd` must
// stay declared before `in`, which is built from it.
struct scanner {
    int fd;
    xyz_input in;
    explicit scanner(const std::string &path) : fd(open_or_abort(path)), in(fd, path) {}
    ~scanner() {
        ::close(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static memory_file file;
    FuzzedDataProvider in(data, size);
    const std::string text = text_of(in);
    file.assign(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    const long max_line = line_count(text);

    const std::string &path = file.path();
    scanner words(path), reals(path);
    long last_line = 1;
    for (int step = 0; step < 100000; ++step) {
        const operation op = in.PickValueInArray(
            {operation::value, operation::real, operation::step, operation::value});
        if (op == operation::step) {
            words.in.next_step();
            reals.in.next_step();
            continue;
        }
        const token a = words.in.next_value();
        check_token(a, last_line, max_line);
        if (op == operation::real) {
            double v = 0;
            token b;
            if (reals.in.next_real(v, b)) {
                double w = 0;
                check(!a.text.empty() && !a.truncated && a.text != ",");
                check(parse_real(a.text, w) == number_status::ok);
                check(std::memcmp(&v, &w, sizeof v) == 0);
            } else {
                check(same(a, b));
            }
        } else {
            check(same(a, reals.in.next_value()));
        }
        if (a.text.empty()) {
            const token again = words.in.next_value();
            check(again.text.empty());
            break;
        }
    }
    return 0;
}
