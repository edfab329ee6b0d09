#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crystal/crystal.hpp"
#include "crystal/fd_output.hpp"
#include "crystal/list_output.hpp"
#include "crystal/path.hpp"

namespace varsko_crystal {
namespace {

struct file_closer {
    void operator()(std::FILE *f) const {
        std::fclose(f);
    }
};

// The text in pieces: lines are formatted straight into one buffer, which goes to the sink
// each time it holds a piece's worth. Every list-directed item is preceded by one blank (the
// first by the line's leading blank), and every line ends with a line feed.
class piece_writer {
public:
    static constexpr std::size_t piece_size = std::size_t(1) << 16;
    static constexpr std::size_t longest_line = 512;  // the cell line is 261 bytes

    piece_writer(write_sink sink, void *context)
        : sink_(sink), context_(context), buf_(new char[piece_size + longest_line]),
          cur_(buf_.get()) {}

    void text(std::string_view s) {
        *cur_++ = ' ';
        std::memcpy(cur_, s.data(), s.size());
        cur_ += s.size();
    }
    void real(double v) {
        *cur_++ = ' ';
        put_real(cur_, v);
        cur_ += real_field_width;
    }
    void integer(std::int32_t v) {
        *cur_++ = ' ';
        put_integer(cur_, v);
        cur_ += integer_field_width;
    }
    // A whole atom line, ended.
    void atom(const char *symbol, double x, double y, double z) {
        put_atom_line(cur_, symbol, x, y, z);
        cur_ += atom_line_width;
        line_ended();
    }
    // Ends the line.
    void end() {
        *cur_++ = '\n';
        line_ended();
    }
    void flush() {
        sink_(context_, buf_.get(), static_cast<std::size_t>(cur_ - buf_.get()));
        cur_ = buf_.get();
    }

private:
    // Hands the buffer on once it holds a piece.
    void line_ended() {
        if (static_cast<std::size_t>(cur_ - buf_.get()) >= piece_size)
            flush();
    }

    write_sink sink_;
    void *context_;
    std::unique_ptr<char[]> buf_;
    char *cur_;
};

// The record's atom count, checked against what it holds.
std::size_t checked_count(const crystal &cryst) {
    // A negative natom counts as no atoms, and then neither array needs to be allocated.
    const std::size_t n = cryst.natom > 0 ? static_cast<std::size_t>(cryst.natom) : 0;
    if (n > 0
        && (!cryst.name.allocated() || cryst.name.size() < n || !cryst.xyz.allocated()
            || cryst.extent() < n)) {
        throw std::invalid_argument("write_xyz: the record holds fewer than natom atoms");
    }
    return n;
}

// The path opened; a NUL cannot be in one.
std::string checked_path(std::string_view filename) {
    std::string path = trimmed_path(filename);
    if (path.find('\0') != std::string::npos) {
        throw xyz_error::open_failure(path, writer_unit, EINVAL, __FILE__, __LINE__);
    }
    return path;
}

// The line end that the last line of the open regular file `fd`, `size` bytes long, lacks:
// "" when it has one (or the file is empty or cannot be read), "\r\n" when the line ends of
// the file are so, else "\n".
std::string missing_line_end(int fd, off_t size) {
    if (size == 0)
        return "";
    char tail[4096];
    const off_t from = size > off_t(sizeof tail) ? size - off_t(sizeof tail) : 0;
    const auto wanted = static_cast<std::size_t>(size - from);
    const ssize_t n = retried([&] { return ::pread(fd, tail, wanted, from); }, nullptr);
    if (n <= 0 || static_cast<std::size_t>(n) != wanted || tail[n - 1] == '\n')
        return "";
    if (tail[n - 1] == '\r')
        return "\n";
    for (ssize_t k = n - 1; k > 0; --k) {
        if (tail[k] == '\n')
            return tail[k - 1] == '\r' ? "\r\n" : "\n";
    }
    return "\n";
}

// The line end that the regular file at `path` lacks before a block is added after its `st`
// bytes, read through a descriptor of its own (the one written is write-only); "" for a file
// that cannot be read, or that is no longer the one opened for the append.
std::string
line_end_before_block(const std::string &path, const struct stat &st, write_check check) {
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return "";
    const int reader = open_retried(path, O_RDONLY | O_NONBLOCK, 0, check);
    if (reader < 0)
        return "";
    struct stat same;
    std::string end;
    if (::fstat(reader, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino)
        end = missing_line_end(reader, st.st_size);
    ::close(reader);
    return end;
}

}  // namespace

void write_blocks(const crystal &cryst, write_sink sink, void *context) {
    const std::size_t n = checked_count(cryst);
    piece_writer out(sink, context);
    out.integer(cryst.natom);
    out.end();
    const auto &c = cryst.cell;
    out.text("cell: ");
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            out.text(" | ");
        for (int j = 0; j < 3; ++j) {
            if (j > 0)
                out.text(" ");
            out.real(c[i][j]);
        }
    }
    out.end();
    const element_symbol *const name = cryst.name.data();
    for (std::size_t i = 1; i <= n; ++i) {
        const auto at = static_cast<std::int32_t>(i);
        out.atom(name[i - 1].data(), cryst.coord(at, 1), cryst.coord(at, 2), cryst.coord(at, 3));
    }
    out.flush();
}

void write_xyz(const crystal &cryst, std::string_view filename) {
    // Comes before fopen, whose "w" mode empties an existing file.
    checked_count(cryst);
    const std::string path = checked_path(filename);
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "w"));
    if (!f)
        throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    struct target {
        std::FILE *f;
        const std::string &path;
    } to{f.get(), path};
    write_blocks(
        cryst,
        [](void *context, const char *data, std::size_t size) {
            const auto &t = *static_cast<const target *>(context);
            if (std::fwrite(data, 1, size, t.f) != size)
                throw xyz_error::io_failure(t.path, writer_unit, errno, __FILE__, __LINE__);
        },
        &to);
    // fclose flushes what stdio still holds, so a write error may show up only here. release()
    // gives up ownership first, so that the deleter does not close the stream again.
    if (std::fclose(f.release()) != 0) {
        throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
    }
}

void append_xyz(const crystal &cryst, std::string_view filename, write_check check) {
    checked_count(cryst);
    const std::string path = checked_path(filename);
    // With a check to run, a FIFO is opened without blocking, so that the wait for its reader
    // runs the check.
    struct stat old;
    const bool wait = check != nullptr && ::stat(path.c_str(), &old) == 0 && S_ISFIFO(old.st_mode);
    bool created = false;
    int fd = -1;
    for (;;) {
        fd = open_retried(path, O_WRONLY | O_APPEND | (wait ? O_NONBLOCK : 0), 0, check);
        if (fd < 0 && errno == ENOENT) {
            fd = open_retried(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666, check);
            created = fd >= 0;
        }
        if (fd >= 0 || !wait || errno != ENXIO)
            break;
        ::poll(nullptr, 0, write_check_interval_ms);
        check();
    }
    if (fd < 0)
        throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    struct stat st;
    // A second descriptor, so that the file can be cut back after the first has been closed.
    const int keep = ::fstat(fd, &st) == 0 ? ::dup(fd) : -1;
    if (keep < 0) {
        const int error_number = errno;
        ::close(fd);
        if (created)
            ::unlink(path.c_str());
        throw xyz_error::open_failure(path, writer_unit, error_number, __FILE__, __LINE__);
    }
    try {
        fd_output out{fd, path, check, wait};
        // The block starts on a line of its own, after the line end that the last line lacks.
        const std::string end = line_end_before_block(path, st, check);
        if (!end.empty())
            write_all(&out, end.data(), end.size());
        write_blocks(cryst, write_all, &out);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0 && errno != EINTR)
            throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
    } catch (...) {
        // What was there before stays as it was.
        const int error_number = errno;
        if (fd >= 0)
            ::close(fd);
        if (created) {
            ::unlink(path.c_str());
        } else if (S_ISREG(st.st_mode)) {
            retried([&] { return ::ftruncate(keep, st.st_size); }, nullptr);
        }
        ::close(keep);
        errno = error_number;
        throw;
    }
    ::close(keep);
}

}  // namespace varsko_crystal
