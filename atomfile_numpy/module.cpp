#include "atomfile_numpy/neighbours.hpp"
#include "atomfile_numpy/pybind11_internals.hpp"
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/interpreter.hpp"

#include <exception>
#include <memory>
#include <string>

namespace py = pybind11;
namespace an = atomfile_numpy;

namespace {

py::module_::module_def atomfile_numpy_definition;

// A Structure's state for pickle and copy: its four arrays and its atom count.
py::tuple structure_state(const an::Structure &s) {
    return py::make_tuple(s.cell, s.numbers, s.symbols, s.positions, s.natom);
}

an::Structure structure_from_state(const py::tuple &state) {
    if (state.size() != 5) {
        throw py::type_error("Structure.__setstate__(): expected a tuple of 5 items (cell, "
                             "numbers, symbols, positions, natom), got "
                             + std::to_string(state.size()));
    }
    an::Structure s;
    s.cell = state[0];
    s.numbers = state[1];
    s.symbols = state[2];
    s.positions = state[3];
    s.natom = state[4].cast<std::int64_t>();
    return s;
}

void init_atomfile_numpy(py::module_ &m) {
    // This module's own native exceptions are translated here, ahead of pybind11's shared
    // translator: that one belongs to whichever module was imported first, and a module that
    // carries its own C++ runtime (the portable wheel links it statically into each) cannot
    // catch another module's exception types.
    an::pybind11_internals::translate_exceptions_locally();
    // Each docstring opens with its signature in CPython's own form (name(...), then "--"), so
    // that help() and inspect.signature show the parameter names.
    py::options options;
    options.disable_function_signatures();
    m.attr("__version__") = VARSKO_VERSION;
    // pybind11 looks numpy's C API up on first use, inside a C++ static's initialisation that
    // imports numpy: threads making their first calls at once waited for ever there (one holds
    // the static, the other the interpreter lock). Looked up here, under the import's lock.
    an::pybind11_internals::load_numpy_api();
    m.doc() = "Structure files with the cell on the second line, read into and written from "
              "numpy arrays by atomfile's native reader and writer.";
    py::class_<an::Structure>(m, "Structure", "One structure as read by read_xyz.")
        .def_readonly("cell", &an::Structure::cell, "3 x 3 float64 array, rows as in the file.")
        .def_readonly("numbers", &an::Structure::numbers, "Atomic numbers, an int64 array.")
        .def_readonly("symbols", &an::Structure::symbols, "Element symbols, a list of str.")
        .def_readonly("positions", &an::Structure::positions, "natom x 3 float64 array.")
        .def_readonly("natom", &an::Structure::natom, "The number of atoms.")
        .def("__repr__",
             [](const an::Structure &s) {
                 return "<atomfile_numpy.Structure with " + std::to_string(s.natom) + " atoms>";
             })
        .def(py::pickle(&structure_state, &structure_from_state))
        // Every protocol, 0 and 1 too, and copy.copy: made by copyreg.__newobj__, then given
        // its state by __setstate__ (pybind11's own route for protocols 0 and 1 ends the
        // process).
        .def("__reduce__", [](const py::object &self) {
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                  py::make_tuple(py::type::of(self)),
                                  self.attr("__getstate__")());
        });
    m.def("read_xyz",
          &an::read_xyz,
          py::arg("path"),
          "read_xyz(path)\n"
          "--\n\n"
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
          "write_xyz(path, cell, atoms, positions, *, append=False)\n"
          "--\n\n"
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
        .def("__exit__", [](an::Frames &f, const py::args &) { f.close(); })
        // An open file does not travel: every protocol refuses (pybind11's own route for
        // protocols 0 and 1 would end the process).
        .def("__reduce__", [](py::handle) -> py::object {
            throw py::type_error("cannot pickle 'atomfile_numpy.Frames' object");
        });
    m.def("read_frames",
          &an::read_frames,
          py::arg("path"),
          "read_frames(path)\n"
          "--\n\n"
          "Reads every block of a file that holds several structures one after another (count,\n"
          "cell, atoms, repeated) and returns a list of Structure. Each block is read and\n"
          "checked as read_xyz reads a file, with the same messages; line numbers count from\n"
          "the start of the file. The file may end right after a block (blanks and line ends\n"
          "may follow); anything else there fails as the next block's atom count.");
    m.def("to_ase",
          &an::to_ase,
          py::arg("structure"),
          "to_ase(structure)\n"
          "--\n\n"
          "The structure as an ase.Atoms: cell, pbc=True, atomic numbers and positions as read.\n"
          "Imports ASE on the call.");
    m.def("from_ase",
          &an::from_ase,
          py::arg("atoms"),
          "from_ase(atoms)\n"
          "--\n\n"
          "A Structure of an ase.Atoms (or anything with its cell, numbers and positions),\n"
          "copied: ValueError when the cell is not three non-zero vectors (a structure file\n"
          "holds a 3 x 3 cell) or an atomic number is outside 1 to 118.");
    m.def(
        "iter_frames",
        [](py::handle path) { return std::make_unique<an::Frames>(path, "iter_frames"); },
        py::arg("path"),
        "iter_frames(path)\n"
        "--\n\n"
        "Yields the blocks of the file one Structure at a time, as read_frames reads them,\n"
        "holding one at a time. The file opens on the call (an OSError then) and closes after\n"
        "the last block, after a failed block, or on close() or the end of a with block.");
    m.def("neighbour_list",
          &an::neighbour_list,
          py::arg("cell"),
          py::arg("positions") = py::none(),
          py::arg("cutoff") = py::none(),
          py::kw_only(),
          py::arg("pbc") = py::make_tuple(true, true, true),
          py::arg("quantities") = "ijSd",
          py::arg("self_interaction") = false,
          py::arg("bothways") = true,
          an::neighbour_list_doc);
}

newfunc pybind11_base_new = nullptr;

// pybind11's common base class ends the process when asked for an instance of a class with no
// registered C++ type in its bases (`type(s).__mro__[1]()`): that is a TypeError instead.
PyObject *guarded_base_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    try {
        if (!an::pybind11_internals::has_registered_type(type)) {
            PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
            return nullptr;
        }
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return pybind11_base_new(type, args, kwargs);
}

// Every class made so far took its base's tp_new when it was made, and `C.__new__(C)` checks
// that C's agrees with the base's: so each class below the base that still has the old one
// gets the guard as well. Classes made later take it from their base.
void replace_new(PyTypeObject *type, newfunc old) {
    if (type->tp_new == old) {
        type->tp_new = guarded_base_new;
    }
    py::list below = py::handle(reinterpret_cast<PyObject *>(type)).attr("__subclasses__")();
    for (py::handle subclass : below) {
        replace_new(reinterpret_cast<PyTypeObject *>(subclass.ptr()), old);
    }
}

void guard_base_new() {
    PyTypeObject *base = an::pybind11_internals::instance_base();
    if (base->tp_new != guarded_base_new) {
        pybind11_base_new = base->tp_new;
        replace_new(base, pybind11_base_new);
    }
}

}  // namespace

// PYBIND11_MODULE, with one check before pybind11's shared state is first touched: in a
// subinterpreter that step waits for ever for the interpreter lock, which this thread holds.
// The definition's size is 0, not pybind11's -1, so that Python calls this function for every
// import (a subinterpreter's too, after the main interpreter's) instead of copying the first
// module's contents; the main interpreter gets its one module again.
extern "C" PYBIND11_EXPORT PyObject *PyInit_atomfile_numpy() {
    PYBIND11_CHECK_PYTHON_VERSION
    if (!atomfile_python::in_main_interpreter()) {
        PyErr_SetString(PyExc_ImportError,
                        "atomfile_numpy cannot be imported in a subinterpreter: import it in the "
                        "main interpreter");
        return nullptr;
    }
    static PyObject *made = nullptr;
    if (made != nullptr) {
        Py_INCREF(made);
        return made;
    }
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module(
        "atomfile_numpy", nullptr, &atomfile_numpy_definition);
    atomfile_numpy_definition.m_size = 0;
    try {
        init_atomfile_numpy(m);
        guard_base_new();
        made = m.inc_ref().ptr();
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}
