/*
 * Opens files and writes whole buffers to a descriptor, passing system calls through retried
 * together with a check callback that can stop the work by throwing.
 */
#include "crystal/fd_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "crystal/xyz_error.hpp"

namespace varsko_crystal {

void write_all(void *context, const char *data, std::size_t size) {
    const auto &out = *static_cast<const fd_output *>(context);
    if (out.check != nullptr)
        out.check();
    while (size > 0) {
        const ssize_t n = retried([&] { return ::write(out.fd, data, size); }, out.check);
        // When waiting is enabled and the descriptor is full, poll sleeps for a bounded time so
        // that check runs regularly; its result is not needed, because the write is simply tried
        // again.
        if (n < 0 && out.wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{out.fd, POLLOUT, 0};
            ::poll(&p, 1, write_check_interval_ms);
            if (out.check != nullptr)
                out.check();
            continue;
        }
        if (n < 0)
            throw xyz_error::io_failure(out.path, writer_unit, errno, __FILE__, __LINE__);
        // A write may take only part: if 60 of 100 bytes go out, the next round sends the other
        // 40.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int open_retried(const std::string &path, int flags, mode_t mode, void (*check)()) {
    return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }, check);
}

}  // namespace varsko_crystal
