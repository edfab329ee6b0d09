#include "atomfile_numpy/structure.hpp"

#include <pybind11/stl.h>

#include <memory>
#include <string>

namespace py = pybind11;
namespace an = atomfile_numpy;

PYBIND11_MODULE(atomfile_numpy, m) {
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
          "Reads a structure file exactly as atomfile.read_xyz does (same checks, same\n"
          "exceptions and messages) and returns it as a Structure; path a str, bytes or\n"
          "os.PathLike. Of a file with several blocks, the first.");
    m.def("write_xyz",
          &an::write_xyz,
          py::arg("path"),
          py::arg("cell"),
          py::arg("atoms"),
          py::arg("positions"),
          py::kw_only(),
          py::arg("append") = false,
          "Writes a structure file in atomfile's native writer's layout: cell 3 x 3, atoms a\n"
          "sequence of atomic numbers (1 to 118) or element symbols, positions N x 3; path a\n"
          "str, bytes or os.PathLike. The text goes to a temporary file beside the target,\n"
          "renamed over it once on the disk, so a failed or interrupted write (Ctrl-C) leaves\n"
          "the old file whole. With append=True the structure is added as one more block at\n"
          "the end of the file (a trajectory), which is created when missing; a failed or\n"
          "interrupted append cuts the file back to its former length. Raises ValueError or\n"
          "TypeError for input that does not fit or a path that ends in blanks (and writes\n"
          "nothing), the OSError of the errno, with the file name, when the file cannot be\n"
          "written.");
    py::class_<an::Frames>(m, "Frames", "The blocks of one file, read one at a time.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](an::Frames &f) {
                 an::Structure s = f.next();
                 if (!s.positions)
                     throw py::stop_iteration();
                 return s;
             })
        .def("close", &an::Frames::close, "Closes the file; the iteration ends.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](an::Frames &f, py::args) { f.close(); });
    m.def("read_frames",
          &an::read_frames,
          py::arg("path"),
          "Reads every block of a file that holds several structures one after another (count,\n"
          "cell, atoms, repeated) and returns a list of Structure. Each block is read and\n"
          "checked as read_xyz reads a file, with the same messages; line numbers count from\n"
          "the start of the file. The file may end right after a block (blanks and line ends\n"
          "may follow); anything else there fails as the next block's atom count.");
    m.def("to_ase",
          &an::to_ase,
          py::arg("structure"),
          "The structure as an ase.Atoms: cell, pbc=True, atomic numbers and positions as read.\n"
          "Imports ASE on the call.");
    m.def("from_ase",
          &an::from_ase,
          py::arg("atoms"),
          "A Structure of an ase.Atoms (or anything with its cell, numbers and positions),\n"
          "copied: ValueError when the cell is not three non-zero vectors (a structure file\n"
          "holds a 3 x 3 cell) or an atomic number is outside 1 to 118.");
    m.def(
        "iter_frames",
        [](py::handle path) { return std::make_unique<an::Frames>(path, "iter_frames"); },
        py::arg("path"),
        "Yields the blocks of the file one Structure at a time, as read_frames reads them,\n"
        "holding one at a time. The file opens on the call (an OSError then) and closes after\n"
        "the last block, after a failed block, or on close() or the end of a with block.");
}
