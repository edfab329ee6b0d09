#include "atomfile_numpy/structure.hpp"

#include <string>

namespace py = pybind11;
namespace an = atomfile_numpy;

PYBIND11_MODULE(atomfile_numpy, m) {
    // Each docstring opens with its signature in CPython's own form (name(...), then "--"), so
    // that help() and inspect.signature show the parameter names.
    py::options options;
    options.disable_function_signatures();
    m.attr("__version__") = VARSKO_VERSION;
    m.doc() = "Structure files with the cell on the second line, read into and written from "
              "numpy arrays by atomfile's native reader and writer.";
    py::class_<an::Structure>(m, "Structure", "One structure as read by read_xyz.")
        .def_readonly("cell", &an::Structure::cell, "3 x 3 float64 array, rows as in the file.")
        .def_readonly("numbers", &an::Structure::numbers, "Atomic numbers, an int64 array.")
        .def_readonly("symbols", &an::Structure::symbols, "Element symbols, a list of str.")
        .def_readonly("positions", &an::Structure::positions, "natom x 3 float64 array.")
        .def_readonly("natom", &an::Structure::natom, "The number of atoms.")
        .def("__repr__", [](const an::Structure &s) {
            return "<atomfile_numpy.Structure with " + std::to_string(s.natom) + " atoms>";
        });
    m.def("read_xyz",
          &an::read_xyz,
          py::arg("path"),
          "read_xyz(path)\n"
          "--\n\n"
          "Reads a structure file exactly as atomfile.read_xyz does (same checks, same\n"
          "exceptions and messages) and returns it as a Structure.");
    m.def("write_xyz",
          &an::write_xyz,
          py::arg("path"),
          py::arg("cell"),
          py::arg("atoms"),
          py::arg("positions"),
          "write_xyz(path, cell, atoms, positions)\n"
          "--\n\n"
          "Writes a structure file with atomfile's native writer: cell 3 x 3, atoms a sequence\n"
          "of atomic numbers (1 to 118) or element symbols, positions N x 3. Raises ValueError\n"
          "or TypeError for input that does not fit (and writes nothing), the OSError of the\n"
          "errno, with the file name, when the file cannot be written.");
}
