#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace atomfile_numpy {

namespace py = pybind11;

// What follows the reader's message for a file whose cell could not be read when its second
// line shows another layout: "" when the message is not about the cell or the line shows
// none. The hint names "an extended XYZ file" (Lattice= or Properties= on line 2) or "a
// plain XYZ file" (a comment on line 2), and what reads each.
std::string layout_hint(py::handle path, const std::string &message);

// Runs `read`; a ValueError from it about the cell of a file in another layout gets that
// layout's hint after its message.
template <typename Read>
auto with_layout_hint(py::handle path, Read read) {
    try {
        return read();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) {
            throw;
        }
        const std::string message = py::str(e.value());
        const std::string hint = layout_hint(path, message);
        if (hint.empty()) {
            throw;
        }
        throw py::value_error(message + hint);
    }
}

}  // namespace atomfile_numpy
