#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace varsko_crystal {

// How long a read waits for input on a pipe or a FIFO before it runs its check again.
constexpr int read_check_interval_ms = 50;

// The reader's bottom layer: the bytes of a file descriptor in a fixed buffer, refilled with
// read(2), so that memory does not grow with the file. The bytes read and not yet replaced are
// [begin(), end()); what the layer above has taken of them is its own affair.
//
// A read that a signal interrupts (EINTR) is retried. Without `wait`, any other failure of
// read(2), EAGAIN included, ends the read with an I/O error naming `path`. With `wait` the
// descriptor does not block (a pipe, a FIFO, a terminal): each read first waits for input with
// poll(2), and a read that finds none after all (EAGAIN) waits again.
class xyz_stream {
public:
    static constexpr std::size_t capacity = std::size_t(1) << 16;

    // `check`, when given, is called after every read(2), and after each one that a signal
    // interrupted before it is retried; it may throw to end the read. With `wait` it is also
    // called every read_check_interval_ms while a read waits for input.
    xyz_stream(int fd, const std::string &path, void (*check)(), bool wait);

    const char *begin() const {
        return buf_.get();
    }
    const char *end() const {
        return end_;
    }
    // True once a read(2) has given 0: the file has no bytes beyond end().
    bool eof() const {
        return eof_;
    }
    bool full() const {
        return end_ == buf_.get() + capacity;
    }

    // Replaces the buffer's bytes with the next ones of the file, from begin(). False, with an
    // empty buffer, at the end of the file; at an end already met, false and nothing changes.
    bool refill();

    // Moves [from, end()) to the front of the buffer.
    void keep(const char *from);

    // Reads more bytes after end(), into the room left: the number read. 0 at the end of the
    // file, which eof() then tells; 0 without a read when the buffer is full.
    std::size_t read_more();

private:
    int fd_;
    const std::string &path_;
    void (*check_)();
    bool wait_;
    std::unique_ptr<char[]> buf_;
    char *end_;
    bool eof_ = false;
};

}  // namespace varsko_crystal
