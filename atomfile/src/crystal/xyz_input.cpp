#include "crystal/xyz_input.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "crystal/xyz_error.hpp"

namespace varsko_crystal {
namespace {

// Reads into [to, to + room); 0 at the end of the file. With `wait` (a descriptor that is not
// a regular file, opened without blocking) it first waits for input, in slices of
// read_check_interval_ms when there is a check to run between them.
std::size_t read_some(
    int fd, char *to, std::size_t room, const std::string &path, void (*check)(), bool wait) {
    for (;;) {
        if (wait) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, check != nullptr ? read_check_interval_ms : -1);
            const int poll_error = errno;
            if (ready <= 0) {
                if (check != nullptr)
                    check();
                if (ready < 0 && poll_error != EINTR)
                    throw xyz_error::io_failure(path, reader_unit, poll_error, __FILE__, __LINE__);
                continue;
            }
        }
        const ssize_t n = ::read(fd, to, room);
        const int error_number = errno;
        if (check != nullptr)
            check();
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            if (wait)
                continue;
        }
        if (error_number != EINTR)
            throw xyz_error::io_failure(path, reader_unit, error_number, __FILE__, __LINE__);
    }
}

std::atomic<bool> &window_setting() {
    static std::atomic<bool> on = [] {
        const char *plain = std::getenv("VARSKO_PLAIN_ATOM_LINES");
        return !(plain != nullptr && plain[0] == '1' && plain[1] == '\0');
    }();
    return on;
}

}  // namespace

bool atom_window() {
    return window_setting().load(std::memory_order_relaxed);
}

void set_atom_window(bool on) {
    window_setting().store(on, std::memory_order_relaxed);
}

xyz_input::xyz_input(int fd, const std::string &path, void (*check)(), bool wait)
    : fd_(fd), path_(path), check_(check), wait_(wait), buf_(new char[capacity]), cur_(buf_.get()),
      end_(buf_.get()) {}

bool xyz_input::fill() {
    if (eof_)
        return false;
    const std::size_t n = read_some(fd_, buf_.get(), capacity, path_, check_, wait_);
    cur_ = buf_.get();
    end_ = cur_ + n;
    if (n == 0)
        eof_ = true;
    return n > 0;
}

token xyz_input::long_value() {
    // Move the partial value to the front and read on until a separator or the end.
    char *const buf = buf_.get();
    std::size_t have = static_cast<std::size_t>(end_ - cur_);
    std::memmove(buf, cur_, have);
    cur_ = buf;
    for (;;) {
        const std::size_t scanned = have;
        const std::size_t n
            = have < capacity ? read_some(fd_, buf + have, capacity - have, path_, check_, wait_)
                              : 0;
        if (n == 0 && have < capacity)
            eof_ = true;
        have += n;
        end_ = buf + have;
        const char *p = buf + scanned;
        while (p != end_ && !is_separator(*p))
            ++p;
        if (p != end_ || eof_) {
            cur_ = p;
            return {std::string_view(buf, static_cast<std::size_t>(p - buf)), line_, false};
        }
        if (have == capacity)
            break;
    }
    // The value fills the whole buffer: keep its start, drop the rest of it, up to a bound.
    std::memcpy(head_, buf, sizeof head_);
    cur_ = end_;
    std::size_t length = capacity;
    for (;;) {
        if (cur_ == end_ && !fill())
            break;
        const char *p = cur_;
        while (p != end_ && !is_separator(*p))
            ++p;
        length += static_cast<std::size_t>(p - cur_);
        cur_ = p;
        // Checked before the value's end: one byte past the bound is refused, wherever the
        // buffer ends.
        if (length > longest_value)
            return {std::string_view(head_, sizeof head_), line_, true, true};
        if (p != end_)
            break;
    }
    return {std::string_view(head_, sizeof head_), line_, true};
}

void xyz_input::to_next_line() {
    for (;;) {
        if (cur_ == end_ && !fill())
            return;
        const void *lf = std::memchr(cur_, '\n', static_cast<std::size_t>(end_ - cur_));
        if (lf != nullptr) {
            cur_ = static_cast<const char *>(lf) + 1;
            ++line_;
            return;
        }
        cur_ = end_;
    }
}

}  // namespace varsko_crystal
