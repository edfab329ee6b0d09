/*
 * Packs a Structure into a five-item tuple and rebuilds one from such a tuple, refusing a state
 * whose parts disagree. The rebuild settles natom first, since the lengths of numbers, symbols and
 * positions are measured against it, then matches each symbol with its atomic number. The first
 * mismatch throws, so a half-checked Structure never reaches the caller. Arrays and list are
 * passed on by reference in both directions. The guard against unconstructed objects stands apart:
 * the type caster runs it before a Structure is loaded.
 */
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>

namespace atomfile_numpy {

namespace {

const char *const setstate = "Structure.__setstate__(): ";

std::string type_name(py::handle x) {
    return Py_TYPE(x.ptr())->tp_name;
}

// Written as Python prints a shape: (5,) for one dimension, (5, 3) for two, () for none.
std::string shape_text(const py::array &a) {
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        text += (k > 0 ? ", " : "") + std::to_string(a.shape(k));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// Added to errors about lengths derived from natom, because the wrong value may be natom itself
// rather than the array or list.
std::string natom_note(std::int64_t natom) {
    return " (natom is " + std::to_string(natom) + ")";
}

// One of the state's arrays: a numpy.ndarray (not a subclass) of `dtype` and `shape`, kept as
// it is (a copy shares its arrays with the original).
template <typename T>
py::array_t<T> checked_array(py::handle value,
                             const char *name,
                             const char *dtype,
                             py::ssize_t rows,
                             py::ssize_t cols,
                             const std::string &note) {
    const py::object ndarray = py::module_::import("numpy").attr("ndarray");
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject *>(ndarray.ptr())) {
        throw py::type_error(std::string(setstate) + name + " is a '" + type_name(value)
                             + "', expected a numpy.ndarray of " + dtype);
    }
    const auto a = py::reinterpret_borrow<py::array>(value);
    // Equality of dtypes includes byte order, so a float64 array in non-native order is refused,
    // not converted.
    if (!a.dtype().equal(py::dtype::of<T>())) {
        throw py::type_error(std::string(setstate) + name + " has dtype "
                             + std::string(py::str(a.dtype())) + ", expected " + dtype);
    }
    // A negative cols asks for a one-dimensional array. The number of dimensions is tested first
    // because shape(k) throws for an axis the array lacks.
    const bool fits = cols < 0 ? a.ndim() == 1 && a.shape(0) == rows
                               : a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == cols;
    if (!fits) {
        const std::string wanted
            = cols < 0 ? "(" + std::to_string(rows) + ",)"
                       : "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
        throw py::value_error(std::string(setstate) + name + " has shape " + shape_text(a)
                              + ", expected " + wanted + note);
    }
    // Strides are not examined, so the column-by-column positions that structure_of makes pass as
    // well as row-ordered ones.
    return py::reinterpret_borrow<py::array_t<T>>(value);
}

std::int64_t checked_natom(py::handle value) {
    // Python's bool is a subclass of int, so True would otherwise pass as a natom of 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(setstate) + "natom is a '" + type_name(value)
                             + "', expected an int");
    }
    int overflow = 0;
    // An int too large for long long sets overflow instead of raising, so it gets the same range
    // message as -1 or 2147483648.
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || n < 0 || n > std::numeric_limits<std::int32_t>::max()) {
        throw py::value_error(std::string(setstate) + "natom is " + std::string(py::str(value))
                              + ", expected 0 to 2147483647");
    }
    return n;
}

}  // namespace

void refuse_uninitialised(py::handle src) {
    // Reads src as a pybind11 instance, so the caller must have checked its type already, as the
    // checked caster does.
    if (!pybind11_internals::holds_constructed_objects(src)) {
        throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name)
                             + " object is not initialised: its __init__() was never called");
    }
}

py::object structure_state(const Structure &s) {
    // The order is the pickle format: structure_from_state picks items by index, so both must
    // change together.
    return py::make_tuple(s.cell, s.numbers, s.symbols, s.positions, s.natom);
}

Structure structure_from_state(const py::object &state) {
    const char *const layout = "expected a tuple of 5 items (cell, numbers, symbols, "
                               "positions, natom), got ";
    if (!PyTuple_Check(state.ptr())) {
        throw py::type_error(std::string(setstate) + layout + "a '" + type_name(state) + "'");
    }
    const auto items = py::reinterpret_borrow<py::tuple>(state);
    if (items.size() != 5) {
        throw py::type_error(std::string(setstate) + layout + std::to_string(items.size()));
    }
    const std::int64_t natom = checked_natom(items[4]);
    const std::string note = natom_note(natom);
    const auto n = static_cast<py::ssize_t>(natom);
    Structure s;
    // The cell is 3 x 3 whatever natom is, hence the empty note.
    s.cell = checked_array<double>(items[0], "cell", "float64", 3, 3, "");
    const auto numbers = checked_array<std::int64_t>(items[1], "numbers", "int64", n, -1, note);
    const py::handle symbols = items[2];
    if (!PyList_Check(symbols.ptr())) {
        throw py::type_error(std::string(setstate) + "symbols is a '" + type_name(symbols)
                             + "', expected a list of str");
    }
    // Must precede the loop, where PyList_GET_ITEM reads without a bounds check.
    if (PyList_GET_SIZE(symbols.ptr()) != n) {
        throw py::value_error(std::string(setstate) + "symbols has "
                              + std::to_string(PyList_GET_SIZE(symbols.ptr()))
                              + " items, expected " + std::to_string(n) + note);
    }
    const symbol_numbers numbers_of;
    const auto z = numbers.unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::string at = "[" + std::to_string(i) + "]";
        // Tested before the cast to 32 bits and the table lookup, so neither sees a number outside
        // 1 to 118.
        if (z(i) < 1 || z(i) > 118) {
            throw py::value_error(std::string(setstate) + "numbers" + at + " is "
                                  + std::to_string(z(i))
                                  + ", expected an atomic number from 1 to 118");
        }
        const auto symbol = numbers_of.table().get_element_symbol(static_cast<std::int32_t>(z(i)));
        // The table pads one-letter symbols with a blank: "H " is compared as "H", while "He"
        // keeps both letters.
        const py::str expected(symbol.data(), symbol[1] == ' ' ? 1 : 2);
        const py::handle item = PyList_GET_ITEM(symbols.ptr(), i);
        if (!PyUnicode_Check(item.ptr())) {
            throw py::type_error(std::string(setstate) + "symbols" + at + " is a '"
                                 + type_name(item) + "', expected a str");
        }
        if (!expected.equal(item)) {
            throw py::value_error(std::string(setstate) + "symbols" + at + " is "
                                  + std::string(py::repr(item)) + ", expected "
                                  + std::string(py::repr(expected)) + " for atomic number "
                                  + std::to_string(z(i)));
        }
    }
    s.numbers = numbers;
    s.symbols = py::reinterpret_borrow<py::object>(symbols);
    s.positions = checked_array<double>(items[3], "positions", "float64", n, 3, note);
    s.natom = natom;
    return s;
}

}  // namespace atomfile_numpy
