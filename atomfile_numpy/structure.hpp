#pragma once

#include <pybind11/pybind11.h>

#include "atomfile_numpy/pybind11_internals.hpp"

#include "crystal/crystal.hpp"
#include "crystal/element.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace atomfile_numpy {

namespace py = pybind11;

// One structure as numpy arrays: what read_xyz returns.
struct Structure {
    py::object cell;       // 3 x 3 float64, rows as in the file
    py::object numbers;    // (natom,) int64
    py::object symbols;    // list of str
    py::object positions;  // natom x 3 float64
    std::int64_t natom = 0;
};

// Raises TypeError "<class> object is not initialised: its __init__() was never called" when
// `src`, a Structure, holds no native value: one made by Structure.__new__ alone, or by a
// pickle that never gave it its state. No native code may read such an object.
void refuse_uninitialised(py::handle src);

// A Structure's state for pickle and copy, (cell, numbers, symbols, positions, natom), and the
// Structure of such a state, checked as the reader would have made it (types, counts, shapes,
// atomic numbers and their symbols): TypeError or ValueError naming what does not fit.
py::object structure_state(const Structure &s);
Structure structure_from_state(const py::object &state);

Structure read_xyz(py::handle path);
void write_xyz(
    py::handle path, py::handle cell, py::handle atoms, py::handle positions, bool append);
std::vector<Structure> read_frames(py::handle path);

// ase.Atoms of the structure (cell, pbc=True, numbers, positions), and back: the Atoms' cell
// (three vectors, none zero), atomic numbers (1 to 118) and positions, copied.
py::object to_ase(const Structure &s);
Structure from_ase(py::handle atoms);

// A path argument of `function` (str, bytes or os.PathLike) as the bytes to open: a str is
// encoded as UTF-8 (surrogate escapes back to their bytes), a NUL is refused. `shown` gets
// the object an OSError names.
py::bytes path_bytes(py::handle path, const char *function, py::object &shown);

// The record as a Structure; the positions are a view that owns the record.
Structure structure_of(std::unique_ptr<varsko_crystal::crystal> record);

// The blocks of one file, one Structure at a time (iter_frames). The file is open from the
// call until the last block has been read, a block fails, or close() is called. Each block is
// read without the interpreter lock; close() while another thread (or a signal handler) is
// inside next() closes the file once that block is read.
class Frames {
public:
    Frames(py::handle path, const char *function);
    Structure next();
    void close();
    // The path as os.fspath gave it.
    py::handle path() const {
        return shown_;
    }

private:
    py::object shown_;
    std::unique_ptr<varsko_crystal::xyz_frames> frames_;
    bool busy_ = false;         // next() is reading; changed with the lock held
    bool close_after_ = false;  // close() came while busy_
};

// Atomic numbers by symbol, and the element table: the core's.
using varsko_crystal::symbol_numbers;

}  // namespace atomfile_numpy

// Every load of a Structure, as self or as an argument, refuses one without its native value
// first; in every file that converts one, so declared here.
namespace pybind11::detail {
template <>
class type_caster<atomfile_numpy::Structure>
    : public atomfile_numpy_checked_caster<atomfile_numpy::Structure,
                                           atomfile_numpy::refuse_uninitialised> {};
}  // namespace pybind11::detail
