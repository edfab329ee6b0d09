#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "crystal/numbers.hpp"
#include "crystal/xyz_input.hpp"

// The harness's own loops over the input stay out of the coverage feedback: it should steer by
// the code under test, and tracing every comparison of these loops slows the fuzzing down.
#define HARNESS __attribute__((no_sanitize("coverage")))

// A double of any bit pattern (NaNs, infinities, subnormals, negative zero), which
// ConsumeFloatingPoint does not give: the input's next eight bytes, zeros once it is used up.
HARNESS inline double any_double(FuzzedDataProvider &in) {
    const auto bits = in.ConsumeIntegral<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A file in memory with a path that open(2) accepts, reused for every input of a run.
class memory_file {
public:
    memory_file() : fd_(memfd_create("fuzz-input", 0)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~memory_file() {
        ::close(fd_);
    }

    // Replaces the content; a path opened afterwards reads it from its start.
    void assign(const std::uint8_t *data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != ssize_t(size)) {
            std::perror("memory_file");
            std::abort();
        }
    }
    std::string content() const {
        std::string s(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
        if (::pread(fd_, &s[0], s.size(), 0) != ssize_t(s.size()))
            std::abort();
        return s;
    }
    const std::string &path() const {
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

// The reader gets memory for the declared atom count before it reads the atoms, as it must;
// counts beyond this only exercise the allocator and exhaust the fuzzer's memory limit.
constexpr std::int32_t largest_count = 1 << 20;

// False for a file whose first value is a count above largest_count.
HARNESS inline bool count_within_limit(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    std::int32_t n = 0;
    bool ok = true;
    {
        varsko_crystal::xyz_input in(fd, path);
        const varsko_crystal::token t = in.next_value();
        ok = t.truncated
             || varsko_crystal::parse_integer(t.text, n) != varsko_crystal::number_status::ok
             || n <= largest_count;
    }
    ::close(fd);
    return ok;
}
