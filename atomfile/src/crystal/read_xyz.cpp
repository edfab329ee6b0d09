#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "crystal/crystal.hpp"
#include "crystal/numbers.hpp"
#include "crystal/path.hpp"
#include "crystal/xyz_input.hpp"

namespace varsko_crystal {
namespace {

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The text met, as a diagnostic shows it: quoted, cut to its first 40 bytes, with every
// control byte (NUL included) written as \xNN, so that no byte is hidden from the reader of
// the message or cuts it short. Other bytes stay as they are.
std::string shown(const token &t, const char *note = nullptr) {
    if (t.text.empty())
        return "end of file";
    constexpr std::size_t longest = 40;
    std::string out = "'";
    for (const char c : t.text.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += t.truncated || t.text.size() > longest ? "...'" : "'";
    if (note != nullptr)
        out += std::string(" (") + note + ")";
    return out;
}

// Names a byte-order mark at the start of a file, which no value of the layout begins with.
const char *byte_order_mark_note(std::string_view start) {
    if (start.substr(0, 3) == "\xef\xbb\xbf")
        return "the file starts with a UTF-8 byte-order mark";
    if (start.substr(0, 2) == "\xff\xfe" || start.substr(0, 2) == "\xfe\xff")
        return "the file starts with a UTF-16 byte-order mark";
    return nullptr;
}

const char *const axis_names[3] = {"x", "y", "z"};

// The common head, one to three digits, read without parse_integer: true with atom_head's
// answer for it, false for every other text.
inline bool digits_head(std::string_view s, std::int32_t &z) {
    if (s.empty() || s.size() > 3 || s[0] < '0' || s[0] > '9')
        return false;
    std::int32_t v = 0;
    bool digits = true;
    for (const char c : s) {
        digits = digits && c >= '0' && c <= '9';
        v = v * 10 + (c - '0');
    }
    z = v >= 1 && v <= 118 ? v : 0;
    return digits;
}

// The atomic number that the head of an atom's line gives, an atomic number from 1 to 118 or
// a symbol exactly as the table spells it; 0 for any other text.
std::int32_t atom_head(std::string_view s, const symbol_numbers &numbers) {
    std::int32_t z = 0;
    if (!s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '+' || s[0] == '-')) {
        if (parse_integer(s, z) != number_status::ok)
            z = 0;
    } else if (s.size() == 1 || s.size() == 2) {
        z = numbers(s[0], s.size() == 2 ? s[1] : ' ');
    }
    return z >= 1 && z <= 118 ? z : 0;
}

// What a step is reading, spelled out only when a value is wrong.
struct item {
    enum { count, label, cell_value, element, coordinate } what;
    long a = 0;  // cell row, or atom number
    int b = 0;   // cell column, or coordinate 1 to 3

    std::string describe() const {
        switch (what) {
            case count:
                return "atom count";
            case label:
                return "cell row " + std::to_string(a) + " label";
            case cell_value:
                return "cell(" + std::to_string(a) + "," + std::to_string(b) + ")";
            case element:
                return "atom " + std::to_string(a) + " element";
            default:
                return "atom " + std::to_string(a) + " " + axis_names[b - 1] + " coordinate";
        }
    }
};

class reader {
public:
    reader(int fd, const std::string &path, read_check check, bool wait)
        : in_(fd, path, check, wait), path_(path) {}

    void next_step() {
        in_.next_step();
    }

    bool at_end() {
        return in_.at_end();
    }

    [[noreturn]] void fail(const token &t,
                           const item &it,
                           const char *expected,
                           int line,
                           const char *note = nullptr) {
        throw xyz_error::parse_failure(
            path_, t.line, it.describe(), expected, shown(t, note), __FILE__, line);
    }

    // A value beyond the reader's bound is refused whatever the item. A copy (a view and a few
    // fields), so that a caller passing the next value as a temporary holds no dangling reference.
    token bounded(const token &t, const item &it, int line) {
        if (t.too_long)
            fail(t, it, "a value shorter than 1 MiB", line);
        return t;
    }

    double real(const item &it, int line) {
        double v = 0;
        token t;
        if (in_.next_real(v, t))
            return v;
        bounded(t, it, line);
        switch (t.truncated ? number_status::malformed : parse_real(t.text, v)) {
            case number_status::ok:
                return v;
            case number_status::out_of_range:
                fail(t, it, "a real number within the range of double", line);
            default:
                fail(t, it, "a real number", line);
        }
    }

    // The atom count, the file's first value: a negative count is refused, 0 is valid.
    std::int32_t count(const item &it, long &count_line, bool first, int line) {
        const char *const note = first ? byte_order_mark_note(in_.start()) : nullptr;
        const token t = bounded(in_.next_value(), it, line);
        count_line = t.line;
        std::int32_t v = 0;
        switch (t.truncated ? number_status::malformed : parse_integer(t.text, v)) {
            case number_status::ok:
                if (v < 0)
                    fail(t, it, "a count of 0 or more", line);
                return v;
            case number_status::out_of_range:
                fail(t, it, "an integer that fits in 32 bits", line, note);
            default:
                fail(t, it, "an integer", line, note);
        }
    }

    // Any word; the writer puts "cell:" and "|" there.
    void label(const item &it, int line) {
        const token t = bounded(in_.next_value(), it, line);
        if (t.text.empty() || t.text == ",")
            fail(t, it, "a label", line);
    }

    // An atomic number from 1 to 118, or a symbol exactly as the table spells it.
    std::int32_t atomic_number(const item &it, const symbol_numbers &numbers, int line) {
        const token t = bounded(in_.next_value(), it, line);
        const std::int32_t z = atom_head(t.text, numbers);
        if (z == 0 || t.truncated) {
            fail(t, it, "an atomic number from 1 to 118 or an element symbol", line);
        }
        return z;
    }

    // An atom's line as the common case writes it, read at once: false, with nothing read,
    // when it must be read value by value.
    bool atom(const symbol_numbers &numbers, std::int32_t &z, double (&xyz)[3]) {
        return in_.next_atom(
            [&](std::string_view s) {
                std::int32_t head = 0;
                return digits_head(s, head) ? head : atom_head(s, numbers);
            },
            z,
            xyz);
    }

private:
    xyz_input in_;
    const std::string &path_;
};

// An open file and how to read it: `wait` for a descriptor that is not a regular file, left
// without blocking (a pipe, a FIFO, a terminal).
struct input_file {
    int fd;
    bool wait;
};

// Opens the file read_xyz reads: trailing blanks dropped from `path` by the caller. An open(2)
// that a signal interrupted is retried after `check`.
input_file open_input(const std::string &path, read_check check) {
    if (path.find('\0') != std::string::npos) {
        throw xyz_error::open_failure(path, reader_unit, EINVAL, __FILE__, __LINE__);
    }
    // Opened without blocking, so that opening a FIFO does not wait for its writer here: the
    // reads wait for input instead, running `check` while they wait.
    int fd = -1;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const int error_number = errno;
        if (fd >= 0)
            break;
        if (check != nullptr)
            check();
        if (error_number != EINTR)
            throw xyz_error::open_failure(path, reader_unit, error_number, __FILE__, __LINE__);
    }
    fd_closer closer{fd};
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        throw xyz_error::open_failure(path, reader_unit, EISDIR, __FILE__, __LINE__);
    }
    const bool regular = known && S_ISREG(st.st_mode);
    if (regular) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    closer.fd = -1;
    return {fd, !regular};
}

// Step by step: the count, the cell, then one atom per step, each step starting on a new line.
// Beyond the plain layout: a negative count, and an atom whose head is neither an atomic
// number from 1 to 118 nor a symbol spelled as in the table, are malformed content. Only the
// file's first block notes a byte-order mark before its count.
void read_block(reader &in, crystal &cryst, const std::string &path, bool first) {
    long count_line = 0;
    cryst.natom = in.count({item::count}, count_line, first, __LINE__);

    in.next_step();
    for (int i = 1; i <= 3; ++i) {
        in.label({item::label, i}, __LINE__);
        for (int j = 1; j <= 3; ++j) {
            cryst.cell[i - 1][j - 1] = in.real({item::cell_value, i, j}, __LINE__);
        }
    }

    // A record whose name alone is allocated is not fresh either.
    if (cryst.xyz.allocated() || cryst.name.allocated()) {
        throw xyz_error::already_allocated_failure(path, __FILE__);
    }
    const std::size_t n = static_cast<std::size_t>(cryst.natom);
    if (!cryst.xyz.allocate(3 * n)) {
        throw xyz_error::allocation_failure(path, count_line, cryst.natom, n * 24, __FILE__);
    }
    // Lacking memory for the symbols is the same failure, with their byte count.
    if (!cryst.name.allocate(n)) {
        throw xyz_error::allocation_failure(
            path, count_line, cryst.natom, n * sizeof(element_symbol), __FILE__);
    }

    const symbol_numbers numbers;

    double *const x = cryst.xyz.data();
    element_symbol *const name = cryst.name.data();
    for (std::size_t i = 0; i < n; ++i) {
        const long atom = static_cast<long>(i) + 1;
        in.next_step();
        std::int32_t z = 0;
        double v[3];
        if (in.atom(numbers, z, v)) {
            x[i] = v[0];
            x[n + i] = v[1];
            x[2 * n + i] = v[2];
        } else {
            z = in.atomic_number({item::element, atom}, numbers, __LINE__);
            x[i] = in.real({item::coordinate, atom, 1}, __LINE__);
            x[n + i] = in.real({item::coordinate, atom, 2}, __LINE__);
            x[2 * n + i] = in.real({item::coordinate, atom, 3}, __LINE__);
        }
        name[i] = numbers.table().get_element_symbol(z);
    }
}

}  // namespace

void read_xyz(crystal &cryst, std::string_view filename, read_check check) {
    const std::string path = trimmed_path(filename);
    const input_file file = open_input(path, check);
    const fd_closer closer{file.fd};
    reader in(file.fd, path, check, file.wait);
    read_block(in, cryst, path, true);
    // The file closes here; nothing after the last value of the last atom is read.
}

struct xyz_frames::state {
    std::string path;
    input_file file;
    fd_closer closer;
    reader in;
    bool first = true;

    state(std::string p, read_check check)
        : path(std::move(p)), file(open_input(path, check)), closer{file.fd},
          in(file.fd, path, check, file.wait) {}
};

xyz_frames::xyz_frames(std::string_view filename, read_check check)
    : state_(std::make_unique<state>(trimmed_path(filename), check)) {}

xyz_frames::~xyz_frames() = default;

bool xyz_frames::next(crystal &cryst) {
    state &s = *state_;
    if (!s.first) {
        // The rest of the last atom's line belongs to the block before.
        s.in.next_step();
        if (s.in.at_end())
            return false;
    }
    const bool first = s.first;
    s.first = false;
    read_block(s.in, cryst, s.path, first);
    return true;
}

}  // namespace varsko_crystal
