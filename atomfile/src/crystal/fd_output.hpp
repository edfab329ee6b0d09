#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace varsko_crystal {

// How long a write into a FIFO waits for its reader before it runs its check again.
constexpr int write_check_interval_ms = 50;

// Calls f until it does not fail with EINTR, running `check` (when given) after each
// interruption; errno is kept across the check.
template <class F>
auto retried(F f, void (*check)()) {
    for (;;) {
        const auto r = f();
        if (r >= 0 || errno != EINTR)
            return r;
        const int error_number = errno;
        if (check != nullptr)
            check();
        errno = error_number;
    }
}

// Where write_all writes: a descriptor, the path its errors name, the check run before every
// piece and after every interrupted call, and `wait` for a FIFO opened without blocking (a
// full pipe is waited on with poll(2), running the check every write_check_interval_ms).
struct fd_output {
    int fd;
    const std::string &path;
    void (*check)();
    bool wait;
};

// A write_sink over an fd_output: writes the whole piece, retrying interrupted and short
// writes. Throws xyz_error (writer_unit) with the errno of a failed write(2), and whatever the
// check throws.
void write_all(void *context, const char *data, std::size_t size);

// open(2) with O_CLOEXEC, retried as `retried` retries.
int open_retried(const std::string &path, int flags, mode_t mode, void (*check)());

}  // namespace varsko_crystal
