#include "crystal/xyz_stream.hpp"

#include <cerrno>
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

}  // namespace

xyz_stream::xyz_stream(int fd, const std::string &path, void (*check)(), bool wait)
    : fd_(fd), path_(path), check_(check), wait_(wait), buf_(new char[capacity]),
      end_(buf_.get()) {}

bool xyz_stream::refill() {
    if (eof_)
        return false;
    const std::size_t n = read_some(fd_, buf_.get(), capacity, path_, check_, wait_);
    end_ = buf_.get() + n;
    if (n == 0)
        eof_ = true;
    return n > 0;
}

void xyz_stream::keep(const char *from) {
    const std::size_t have = static_cast<std::size_t>(end_ - from);
    std::memmove(buf_.get(), from, have);
    end_ = buf_.get() + have;
}

std::size_t xyz_stream::read_more() {
    const std::size_t have = static_cast<std::size_t>(end_ - buf_.get());
    if (have == capacity)
        return 0;
    const std::size_t n = read_some(fd_, end_, capacity - have, path_, check_, wait_);
    if (n == 0)
        eof_ = true;
    end_ += n;
    return n;
}

}  // namespace varsko_crystal
