#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "crystal/allocatable.hpp"
#include "crystal/element.hpp"
#include "crystal/xyz_error.hpp"

namespace varsko_crystal {

// One atomic structure. A fresh record has both arrays absent; cell and natom mean nothing
// until a read fills them.
struct crystal {
    // cell(i, j) is cell[i - 1][j - 1]; the file holds the cell row by row.
    std::array<std::array<double, 3>, 3> cell{};
    std::int32_t natom = 0;
    // name(i) is name.data()[i - 1].
    allocatable<element_symbol> name;
    // Column by column: all first coordinates, then all second, then all third.
    allocatable<double> xyz;

    // xyz(i, k), i from 1 to the allocated atom count, k from 1 to 3.
    double &coord(std::int32_t i, int k) {
        return xyz.data()[(k - 1) * extent() + (i - 1)];
    }
    double coord(std::int32_t i, int k) const {
        return xyz.data()[(k - 1) * extent() + (i - 1)];
    }
    std::size_t extent() const {
        return xyz.size() / 3;
    }

    // Frees name and then xyz, each only if allocated.
    void release() {
        if (name.allocated())
            name.deallocate();
        if (xyz.allocated())
            xyz.deallocate();
    }
};

// Called by the reader after every open(2) and read(2) of the file that a signal interrupted,
// before it is retried, after every read(2), and every read_check_interval_ms while a read
// waits for input on a pipe or a FIFO; it may throw to end the read, and the exception then
// leaves read_xyz as it is. The Python entry checks for signals (Ctrl-C) this way, and reads
// with the interpreter lock released, taking it back inside the check.
using read_check = void (*)();

// Called by write_blocks with each piece of the text in turn; it may throw to end the write.
using write_sink = void (*)(void *context, const char *data, std::size_t size);

// Fills a fresh record from an XYZ file with the cell on its second line. Trailing blanks of
// `filename` are not part of the path. Throws xyz_error on every failure, and whatever `check`
// throws.
void read_xyz(crystal &cryst, std::string_view filename, read_check check = nullptr);

// The structures of one file that holds several blocks one after another (a trajectory: count,
// cell, atoms, repeated). Each block is read and checked as read_xyz reads a file, with the
// same messages and the same waits and retries; line numbers count from the start of the
// file. The file stays open, with one buffer, until the object goes.
class xyz_frames {
public:
    // Opens the file as read_xyz does; throws xyz_error when it cannot, and whatever `check`
    // throws. `check` runs as read_xyz runs it, for the whole life of the object.
    explicit xyz_frames(std::string_view filename, read_check check = nullptr);
    ~xyz_frames();
    xyz_frames(const xyz_frames &) = delete;
    xyz_frames &operator=(const xyz_frames &) = delete;

    // Fills a fresh record with the next block and returns true; returns false when the file
    // ends after the previous block (only blanks and line ends follow it). Anything else
    // there is read as the next block's count and fails as such. Throws as read_xyz does.
    bool next(crystal &cryst);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Writes the record as an XYZ file, created or replaced: the file is truncated when it is
// opened. Trailing blanks of `filename` are not part of the path. Throws xyz_error when the
// file cannot be opened or written, std::invalid_argument when the record holds fewer than
// natom atoms.
void write_xyz(const crystal &cryst, std::string_view filename);

// The text write_xyz writes, handed to `sink` in order in pieces of about 64 KiB, so that a
// large record needs no second copy of itself as text. Throws std::invalid_argument, before
// any piece, when the record holds fewer than natom atoms, and whatever `sink` throws.
void write_blocks(const crystal &cryst, write_sink sink, void *context);

// Called by append_xyz before every piece it writes and after every open(2), write(2) and
// ftruncate(2) that a signal interrupted, before it is retried, and every
// write_check_interval_ms while it waits for the reader of a FIFO; it may throw to end the
// write, which is then undone as a failed one.
using write_check = void (*)();

// Adds the record as one more block at the end of the file, which is created when missing
// (trailing blanks of `filename` are not part of the path). The block starts on a line of its
// own: after a last line without its line end, that line end comes first ("\r\n" in a file
// whose lines end so, else "\n"); the old bytes are not changed. Throws as write_xyz does, and
// whatever `check` throws; on a failed write the file is cut back to its former length (or
// removed, when this call created it).
void append_xyz(const crystal &cryst, std::string_view filename, write_check check = nullptr);

}  // namespace varsko_crystal
