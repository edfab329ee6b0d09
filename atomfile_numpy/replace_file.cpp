#include "atomfile_numpy/replace_file.hpp"

#include "crystal/fd_output.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomfile_numpy {

namespace {

using varsko_crystal::writer_unit;
using varsko_crystal::xyz_error;

using varsko_crystal::fd_output;
using varsko_crystal::open_retried;
using varsko_crystal::retried;
using varsko_crystal::write_all;
using varsko_crystal::write_check_interval_ms;

// A file name in `dir` that no file has: the name of the target, the process and a count.
std::string temporary_name(const std::string &dir, const std::string &base, unsigned attempt) {
    static std::atomic<unsigned long> made{0};
    char tail[96];
    std::snprintf(tail,
                  sizeof tail,
                  ".%ld.%lu.%u.tmp",
                  static_cast<long>(::getpid()),
                  made.fetch_add(1) ^ static_cast<unsigned long>(std::time(nullptr)),
                  attempt);
    return dir + "." + base + tail;
}

void write_in_place(const varsko_crystal::crystal &cryst,
                    const std::string &path,
                    bool fifo,
                    void (*check)()) {
    // A FIFO is opened without blocking, so that the wait for its reader runs the check.
    int fd = -1;
    for (;;) {
        fd = open_retried(path, O_WRONLY | O_TRUNC | (fifo ? O_NONBLOCK : 0), 0666, check);
        if (fd >= 0 || !fifo || errno != ENXIO)
            break;
        ::poll(nullptr, 0, write_check_interval_ms);
        check();
    }
    if (fd < 0)
        throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    fd_output out{fd, path, check, fifo};
    try {
        varsko_crystal::write_blocks(cryst, write_all, &out);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
}

}  // namespace

void write_replacing(const varsko_crystal::crystal &cryst,
                     const std::string &path,
                     void (*check)()) {
    struct stat old;
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && (path.empty() || errno != ENOENT))
        throw xyz_error::open_failure(
            path, writer_unit, path.empty() ? ENOENT : errno, __FILE__, __LINE__);
    if (exists && !S_ISREG(old.st_mode)) {
        write_in_place(cryst, path, S_ISFIFO(old.st_mode), check);
        return;
    }
    // The file a symbolic link names is the one replaced, and the link stays.
    std::string target = path;
    if (exists) {
        char *resolved = ::realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
        // As opening it for writing would: a file without write permission stays as it is.
        const int probe = open_retried(target, O_WRONLY, 0, check);
        if (probe < 0)
            throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
        ::close(probe);
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temporary = temporary_name(dir, base, attempt);
        fd = open_retried(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666, check);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    }
    try {
        if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
            throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
        fd_output out{fd, path, check, false};
        varsko_crystal::write_blocks(cryst, write_all, &out);
        check();
        if (retried([&] { return ::fsync(fd); }, check) != 0)
            throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0 && errno != EINTR)
            throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
        check();
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
    } catch (...) {
        const int error_number = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        errno = error_number;
        throw;
    }
    // The new name on the disk too; a directory that cannot be synced loses nothing written.
    // The write is done: a signal no longer ends it.
    void (*const nothing)() = [] {};
    const int dir_fd = open_retried(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0, nothing);
    if (dir_fd >= 0) {
        retried([&] { return ::fsync(dir_fd); }, nothing);
        ::close(dir_fd);
    }
}

}  // namespace atomfile_numpy
