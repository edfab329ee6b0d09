/*
 * Converts a path, a 3 x 3 cell, atoms and positions from Python into a crystal record and writes
 * that record to an XYZ file, appending to the file or replacing it. The helpers check shapes,
 * dtypes and element numbers and throw Python exceptions that name the argument at fault.
 * Arguments are checked and copied into C++ memory first, with the interpreter lock held; the
 * write then runs without the lock on those copies. Failures of the write come back as C++
 * exceptions, which are turned into Python errors once the lock is held again.
 */
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include "atomfile_numpy/replace_file.hpp"
#include "crystal/crystal.hpp"
#include "crystal/path.hpp"
#include "python/lock_release.hpp"
#include "python/read_xyz.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace atomfile_numpy {

namespace {

std::string type_name(py::handle x) {
    return Py_TYPE(x.ptr())->tp_name;
}

// Prints a shape the way Python prints a tuple: "(3, 3)" for two dimensions, "(3,)" for one, "()"
// for a scalar.
std::string shape_text(const py::array &a) {
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        text += (k > 0 ? ", " : "") + std::to_string(a.shape(k));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// numpy.asarray(value) as float64, for real input only: an imaginary part or a text is never
// turned into a number silently.
py::array_t<double> real_array(py::handle value, const char *name) {
    const auto a
        = py::reinterpret_borrow<py::array>(py::module_::import("numpy").attr("asarray")(value));
    const char kind = a.dtype().kind();
    // The kinds let through are bool, signed, unsigned and float. An object array is refused too,
    // so a list containing None stops here rather than in the cast. An empty list passes, since
    // numpy makes it float64.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
        throw py::type_error(std::string("write_xyz(): ") + name
                             + " must hold real numbers, got dtype "
                             + std::string(py::str(a.dtype())));
    }
    // No contiguous layout is requested, so the result may keep the strides of the input.
    // write_xyz therefore reads it by index, through at() and unchecked(), not as one flat block.
    return py::array_t<double, py::array::forcecast>(a);
}

std::int32_t checked_number(long long z, std::size_t index) {
    if (z < 1 || z > 118) {
        throw py::value_error("write_xyz(): atoms[" + std::to_string(index) + "]: atomic number "
                              + std::to_string(z) + " is outside 1 to 118");
    }
    // The range check makes this narrowing lossless.
    return static_cast<std::int32_t>(z);
}

std::int32_t
number_of_symbol(const symbol_numbers &numbers_of, py::handle item, std::size_t index) {
    Py_ssize_t size = 0;
    // The size counts UTF-8 bytes, not characters. The call fails for a str that has no UTF-8
    // form, such as one with a lone surrogate, and that Python error is passed on.
    const char *text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    // A one-letter symbol is looked up with a blank as its second letter, so "C" becomes 'C', ' '.
    // The spelling "C " is refused, as are the empty string and longer texts: they give 0, the
    // mark for an unknown symbol.
    const std::int32_t z = size == 1   ? numbers_of(text[0], ' ')
                           : size == 2 ? (text[1] == ' ' ? 0 : numbers_of(text[0], text[1]))
                                       : 0;
    if (z == 0) {
        throw py::value_error("write_xyz(): atoms[" + std::to_string(index)
                              + "]: unknown element symbol " + std::string(py::repr(item)));
    }
    return z;
}

// Atomic numbers or element symbols, element by element.
std::vector<std::int32_t> atomic_numbers(py::handle atoms, const symbol_numbers &numbers_of) {
    // Both types are sequences themselves and would be taken apart: "CO" into the symbols C and O,
    // b"CO" into the atomic numbers 67 and 79.
    if (PyUnicode_Check(atoms.ptr()) || PyBytes_Check(atoms.ptr())) {
        throw py::type_error("write_xyz(): atoms must be a sequence of atomic numbers or "
                             "element symbols, not a single "
                             + type_name(atoms));
    }
    std::vector<std::int32_t> z;
    if (py::isinstance<py::array>(atoms)) {
        const auto a = py::reinterpret_borrow<py::array>(atoms);
        if (a.ndim() != 1) {
            throw py::value_error("write_xyz(): atoms must be 1-D, got shape " + shape_text(a));
        }
        const char kind = a.dtype().kind();
        if (kind == 'i' || kind == 'u') {
            const auto values = py::array_t<long long, py::array::forcecast>(a);
            z.reserve(static_cast<std::size_t>(values.size()));
            for (py::ssize_t i = 0; i < values.size(); ++i) {
                z.push_back(checked_number(values.data()[i], static_cast<std::size_t>(i)));
            }
            return z;
        }
    }
    // A list or tuple comes back as itself with a new reference, and another iterable is first
    // collected into a list. Arrays that are not of integer kind, such as arrays of symbols, also
    // take this route.
    const auto sequence = py::reinterpret_steal<py::object>(PySequence_Fast(atoms.ptr(),
                                                                            "write_xyz(): atoms "
                                                                            "must be a sequence"));
    if (!sequence) {
        throw py::error_already_set();
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.ptr());
    z.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const py::handle item = PySequence_Fast_GET_ITEM(sequence.ptr(), i);
        const auto index = static_cast<std::size_t>(i);
        if (PyUnicode_Check(item.ptr())) {
            z.push_back(number_of_symbol(numbers_of, item, index));
        } else if (!PyBool_Check(item.ptr()) && PyIndex_Check(item.ptr())) {
            // Going through __index__ admits numpy integers as well as int, but not floats. Bool
            // is kept out of this branch because True would count as 1, hydrogen.
            const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
            if (!value) {
                throw py::error_already_set();
            }
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) {
                throw py::error_already_set();
            }
            // On overflow v is -1 with no Python error set, so the sign in overflow decides. 119
            // or 0 stands in for the value, and checked_number refuses both: 10**30 is handled as
            // 119.
            z.push_back(checked_number(overflow != 0 ? (overflow > 0 ? 119 : 0) : v, index));
        } else {
            throw py::type_error("write_xyz(): atoms[" + std::to_string(i)
                                 + "]: expected an atomic number or an element symbol, got '"
                                 + type_name(item) + "'");
        }
    }
    return z;
}

}  // namespace

void write_xyz(
    py::handle path, py::handle cell, py::handle atoms, py::handle positions, bool append) {
    // The write runs without the lock, once the interpreter waits for it at exit.
    if (atomfile_python::register_exit_wait() < 0) {
        throw py::error_already_set();
    }
    // Passed by reference to path_bytes and used by the error branches: its repr goes into
    // messages, and its type decides whether a directory is named as str or bytes.
    py::object shown;
    const py::bytes path_bytes = atomfile_numpy::path_bytes(path, "write_xyz", shown);
    // A copy in C++ memory, which the write can use without the interpreter lock.
    const std::string target(PyBytes_AS_STRING(path_bytes.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes.ptr())));
    // The native routines drop trailing blanks from a path: "keep.xyz " would replace keep.xyz.
    if (varsko_crystal::trimmed_path(target).size() != target.size()) {
        throw py::value_error("write_xyz(): path " + std::string(py::repr(shown))
                              + " ends in blanks, which the native writer drops from a path, so "
                                "it would write another file");
    }
    const auto cell_values = real_array(cell, "cell");
    if (cell_values.ndim() != 2 || cell_values.shape(0) != 3 || cell_values.shape(1) != 3) {
        throw py::value_error("write_xyz(): cell must be 3 x 3, got shape "
                              + shape_text(cell_values));
    }
    // Serves both directions: symbols to numbers here, and numbers back to symbols when the record
    // is filled.
    const symbol_numbers numbers_of;
    const std::vector<std::int32_t> z = atomic_numbers(atoms, numbers_of);
    const auto n = static_cast<py::ssize_t>(z.size());
    // The record's natom is 32 bits wide, so this must come before the cast that fills it.
    if (z.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw py::value_error("write_xyz(): " + std::to_string(z.size())
                              + " atoms are more than a structure file holds (2147483647)");
    }
    const auto xyz = real_array(positions, "positions");
    const bool fits = xyz.ndim() == 2 && xyz.shape(0) == n && xyz.shape(1) == 3;
    // Without atoms any empty array will do, such as the shape (0,) that numpy gives for [].
    // Otherwise the shape must be n x 3, and a transposed 3 x n passes unnoticed when n is 3.
    if (!fits && !(n == 0 && xyz.size() == 0)) {
        throw py::value_error("write_xyz(): positions must be " + std::to_string(n) + " x 3 for "
                              + std::to_string(n) + " atoms, got shape " + shape_text(xyz));
    }

    varsko_crystal::crystal record;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            record.cell[i][j] = cell_values.at(i, j);
        }
    }
    record.natom = static_cast<std::int32_t>(n);
    const auto count = static_cast<std::size_t>(n);
    // pybind11 turns bad_alloc into a MemoryError.
    if (!record.name.allocate(count) || !record.xyz.allocate(3 * count)) {
        throw std::bad_alloc();
    }
    // Names come from the table, not from the caller's text, so 6 and "C" give the same record.
    for (std::size_t i = 0; i < count; ++i)
        record.name.data()[i] = numbers_of.table().get_element_symbol(z[i]);
    // The guard is needed because unchecked<2>() throws for an array that is not 2-D, and the
    // positions of zero atoms may be 1-D.
    if (count > 0) {
        // n x 3, checked above: no bounds check per element.
        const auto values = xyz.unchecked<2>();
        // The record stores all x, then all y, then all z. With 4 atoms, atom 1 has its
        // coordinates at 1, 5 and 9.
        double *const columns = record.xyz.data();
        for (std::size_t i = 0; i < count; ++i) {
            const auto row = static_cast<py::ssize_t>(i);
            columns[i] = values(row, 0);
            columns[count + i] = values(row, 1);
            columns[2 * count + i] = values(row, 2);
        }
    }
    try {
        // The record is this call's own. The file may be a pipe that another thread of the
        // process drains: a fork does not wait for the write.
        const atomfile_python::lock_release unlocked(atomfile_python::unguarded_by_fork);
        if (append) {
            // A block added at the end cannot go through a rename: a failed append cuts the
            // file back to where it ended. The path has no trailing blanks (refused above).
            varsko_crystal::append_xyz(record, target, atomfile_python::check_signals);
        } else {
            write_replacing(record, target, atomfile_python::check_signals);
        }
    } catch (const varsko_crystal::xyz_error &e) {
        // This sets the Python error, and the throw after it carries that error out through
        // pybind11.
        atomfile_python::raise_read_error(e, shown.ptr());
        throw py::error_already_set();
    } catch (const directory_error &e) {
        // The directory, of the path's kind (str or bytes), as the OSError's file name.
        const auto named = py::reinterpret_steal<py::object>(
            PyBytes_Check(shown.ptr())
                ? PyBytes_FromStringAndSize(e.directory.data(),
                                            static_cast<Py_ssize_t>(e.directory.size()))
                : PyUnicode_DecodeUTF8(e.directory.data(),
                                       static_cast<Py_ssize_t>(e.directory.size()),
                                       "surrogateescape"));
        // If building the name failed, its own Python error is already set and is thrown instead.
        if (named) {
            // Python reads errno to choose the OSError subclass, for example FileNotFoundError for
            // ENOENT, so the saved number is put back right before the call.
            errno = e.error_number;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, named.ptr());
        }
        throw py::error_already_set();
    } catch (const atomfile_python::python_error_set &) {
        throw py::error_already_set();
    }
}

}  // namespace atomfile_numpy
