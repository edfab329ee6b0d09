/*
 * Converts between a Structure and an ase Atoms object. One direction passes the arrays to the
 * Atoms constructor, with all three axes periodic. The other copies them at fixed dtypes, refuses
 * a cell with a zero vector and atomic numbers without a symbol, warns of what would be lost, and
 * fills the Structure last, so a failure at any step returns nothing half made.
 */
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <utility>

namespace atomfile_numpy {

py::object to_ase(const Structure &s) {
    // Imported at the call, so that ase is needed only by those who convert to it.
    const py::module_ ase = py::module_::import("ase");
    return ase.attr("Atoms")(py::arg("numbers") = s.numbers,
                             py::arg("positions") = s.positions,
                             py::arg("cell") = s.cell,
                             py::arg("pbc") = true);
}

Structure from_ase(py::handle atoms) {
    const py::module_ np = py::module_::import("numpy");
    const auto float64 = np.attr("float64");
    // Copies: the Structure does not change with the Atoms.
    const auto cell
        = py::array_t<double>(np.attr("array")(atoms.attr("cell"), py::arg("dtype") = float64));
    if (cell.ndim() != 2 || cell.shape(0) != 3 || cell.shape(1) != 3) {
        throw py::value_error("from_ase(): the cell must be 3 x 3");
    }
    int zero_rows = 0;
    std::string missing;
    for (int i = 0; i < 3; ++i) {
        // Exact comparison: a row counts as missing only when all three entries are 0, and a tiny
        // vector passes. Rows are numbered from 1 in the message, so zero rows at i = 0 and i = 2
        // give "1, 3".
        if (cell.at(i, 0) == 0 && cell.at(i, 1) == 0 && cell.at(i, 2) == 0) {
            ++zero_rows;
            missing += (missing.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    if (zero_rows == 3) {
        throw py::value_error("from_ase(): the atoms have no cell; a structure file holds a "
                              "3 x 3 cell");
    }
    if (zero_rows > 0) {
        throw py::value_error("from_ase(): cell vector " + missing
                              + (zero_rows > 1 ? " are" : " is")
                              + " zero; a structure file holds a 3 x 3 cell of three vectors");
    }
    const auto numbers = py::array_t<std::int64_t>(
        np.attr("array")(atoms.attr("numbers"), py::arg("dtype") = np.attr("int64")));
    const auto positions = py::array_t<double>(
        np.attr("array")(atoms.attr("positions"), py::arg("dtype") = float64));
    const py::ssize_t n = numbers.size();
    const symbol_numbers numbers_of;
    py::list symbols(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::int64_t z = numbers.at(i);
        // Must come before the cast to 32 bits, which would turn 4294967297 into 1. The atom index
        // in the message counts from 0, unlike the cell vectors above.
        if (z < 1 || z > 118) {
            throw py::value_error("from_ase(): atom " + std::to_string(i) + ": atomic number "
                                  + std::to_string(z) + " is outside 1 to 118");
        }
        const auto symbol = numbers_of.table().get_element_symbol(static_cast<std::int32_t>(z));
        // A one-letter symbol has a blank as its second character, which is left out: "H " becomes
        // "H".
        symbols[static_cast<std::size_t>(i)] = py::str(symbol.data(), symbol[1] == ' ' ? 1 : 2);
    }
    // What the file cannot keep (pbc False on an axis, info, per-atom arrays, constraints,
    // calculator results): one UserWarning naming each, after the checks above, so that a
    // refused Atoms warns of nothing. The plugins' module words it, as for their own writes.
    const py::module_ format = py::module_::import("atomfile_plugins._format");
    const py::object message
        = format.attr("lost_message")("from_ase(): ", format.attr("ase_losses")(atoms));
    // Nonzero when the warning filters turn the warning into an exception; that Python error is
    // already set and is passed on as it is.
    if (!message.is_none()
        && PyErr_WarnEx(PyExc_UserWarning, message.cast<std::string>().c_str(), 1) != 0) {
        throw py::error_already_set();
    }
    Structure s;
    s.cell = cell;
    s.numbers = numbers;
    s.symbols = std::move(symbols);
    s.positions = positions;
    s.natom = n;
    return s;
}

}  // namespace atomfile_numpy
