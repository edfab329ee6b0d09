#include "atomfile_numpy/replace_file.hpp"

#include "crystal/fd_output.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace atomfile_numpy {

namespace {

using varsko_crystal::writer_unit;
using varsko_crystal::xyz_error;

using varsko_crystal::fd_output;
using varsko_crystal::open_retried;
using varsko_crystal::retried;
using varsko_crystal::write_all;
using varsko_crystal::write_check_interval_ms;

// As many links as the kernel follows in one path (MAXSYMLINKS) before it gives ELOOP.
constexpr int most_links = 40;

// The directory part of a path, with its slash ("" for a path without one).
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The directory as an error names it: without its trailing slash, "." for none.
std::string directory_named(const std::string &dir) {
    if (dir.empty())
        return ".";
    std::size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/')
        --end;
    return dir.substr(0, end);
}

// The file that `path` names once every symbolic link of its last component is followed, as
// open(2) follows them: the file written, so that the links stay. A link that names no file
// yet gives the path it names (open(path, "w") creates that file).
std::string followed_links(const std::string &path) {
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        if (links == most_links)
            throw xyz_error::open_failure(path, writer_unit, ELOOP, __FILE__, __LINE__);
        std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = 0;
        for (;;) {
            n = ::readlink(target.c_str(), text.data(), text.size());
            if (n < 0)
                throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
            if (static_cast<std::size_t>(n) < text.size())
                break;
            text.resize(2 * text.size());  // the link changed meanwhile
        }
        const std::string link(text.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link[0] == '/') {
            target = link;
        } else {
            target = directory_of(target).append(link);
        }
    }
}

// The first bytes of a file name, at most `most`, cut before a UTF-8 continuation byte.
std::string name_head(const std::string &base, std::size_t most) {
    std::size_t end = base.size() < most ? base.size() : most;
    while (end > 0 && end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
        --end;
    return base.substr(0, end);
}

// A name for the temporary file in `dir`, short whatever the target's (NAME_MAX counts the
// name): a dot, the head of the target's name, 48 random bits, ".tmp". Opened with O_EXCL, so
// a name that another file has is never used.
std::string temporary_name(const std::string &dir, const std::string &base) {
    static std::atomic<std::uint64_t> made{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // splitmix64 of the process, the count and the clock.
    std::uint64_t z = (static_cast<std::uint64_t>(::getpid()) << 32)
                      ^ (made.fetch_add(1) * 0x9E3779B97F4A7C15ULL)
                      ^ static_cast<std::uint64_t>(now.tv_nsec)
                      ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    char tail[32];
    std::snprintf(
        tail, sizeof tail, ".%012llx.tmp", static_cast<unsigned long long>(z & 0xFFFFFFFFFFFFULL));
    return dir + "." + name_head(base, 32) + tail;
}

bool caused_by_directory(int error_number) {
    return error_number == EACCES || error_number == EPERM;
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
    if (path.empty())
        throw xyz_error::open_failure(path, writer_unit, ENOENT, __FILE__, __LINE__);
    // The file that symbolic links name is the one replaced, and the links stay.
    const std::string target = followed_links(path);
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    if (exists && !S_ISREG(old.st_mode)) {
        write_in_place(cryst, path, S_ISFIFO(old.st_mode), check);
        return;
    }
    if (exists) {
        // As opening it for writing would: a file without write permission stays as it is.
        const int probe = open_retried(target, O_WRONLY, 0, check);
        if (probe < 0)
            throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
        ::close(probe);
    }
    const std::string dir = directory_of(target);
    const std::string base = target.substr(dir.size());

    // Readable by the writer alone until it has the old file's owner and mode; a new file gets
    // what open(2) gives it under the umask.
    const mode_t first_mode = exists ? 0600 : 0666;
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temporary = temporary_name(dir, base);
        fd = open_retried(temporary, O_WRONLY | O_CREAT | O_EXCL, first_mode, check);
        if (fd < 0 && caused_by_directory(errno))
            throw directory_error(errno, directory_named(dir));
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    }
    try {
        if (exists) {
            // Owner and group first: a change of owner clears the set-user-ID and set-group-ID
            // bits, which the mode then restores. A writer that may not give the file away
            // (EPERM), or a file system without owners (EINVAL), leaves it the writer's.
            struct stat made;
            if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)
                && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM && errno != EINVAL)
                throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
        }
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
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            // EPERM: a sticky directory (/tmp) keeps a file of another user.
            if (caused_by_directory(errno))
                throw directory_error(errno, directory_named(dir));
            throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
        }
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
