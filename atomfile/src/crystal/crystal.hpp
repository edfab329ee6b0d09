#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Writes the record as an XYZ file, created or replaced: the file is truncated when it is
// opened. Trailing blanks of `filename` are not part of the path. Throws xyz_error when the
// file cannot be opened or written, std::invalid_argument when the record holds fewer than
// natom atoms.
void write_xyz(const crystal &cryst, std::string_view filename);

// The text write_xyz writes, handed to `sink` in order in pieces of about 64 KiB, so that a
// large record needs no second copy of itself as text. Throws std::invalid_argument, before
// any piece, when the record holds fewer than natom atoms, and whatever `sink` throws.
void write_blocks(const crystal &cryst, write_sink sink, void *context);

}  // namespace varsko_crystal
