#include "atomfile_numpy/arguments.hpp"
#include "atomfile_numpy/docstrings.hpp"
#include "atomfile_numpy/layout_hint.hpp"
#include "atomfile_numpy/neighbours.hpp"
#include "atomfile_numpy/pybind11_internals.hpp"
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/interpreter.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace py = pybind11;
namespace an = atomfile_numpy;

namespace {

py::module_::module_def atomfile_numpy_definition;

// Objects of a class that only this module makes (the iterator of an open file): Python
// cannot make one without its file, by calling the class, by its __new__ or by a pickle.
PyObject *refused_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

void refuse_new(const py::object &cls) {
    auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    type->tp_new = refused_new;
    // `cls.__new__` would be found in the base class (pybind11_object), which makes an empty
    // instance: it is the refusal too. Put in the dictionary directly, so that the slot stays
    // the C function above (`pybind11_object.__new__(cls)` then fails CPython's own check).
    const py::cpp_function refuse(
        [type](const py::args &args, const py::kwargs &) -> py::object {
            PyTypeObject *of = type;
            if (args.size() > 0 && PyType_Check(args[0].ptr())) {
                of = reinterpret_cast<PyTypeObject *>(args[0].ptr());
            }
            throw py::type_error(std::string("cannot create '") + of->tp_name + "' instances");
        },
        py::name("__new__"));
    if (PyDict_SetItemString(type->tp_dict, "__new__", refuse.ptr()) != 0) {
        throw py::error_already_set();
    }
    PyType_Modified(type);
}

// "Structure(natom=3, cell=[[10, 0, 0], [0, 10, 0], [0, 0, 10]])": the count and the cell,
// each value in at most six significant digits.
std::string structure_repr(const an::Structure &s) {
    std::string text = "Structure(natom=" + std::to_string(s.natom) + ", cell=[";
    const auto cell = py::array_t<double>::ensure(s.cell);
    for (py::ssize_t i = 0; cell && cell.ndim() == 2 && i < cell.shape(0); ++i) {
        text += i == 0 ? "[" : ", [";
        for (py::ssize_t j = 0; j < cell.shape(1); ++j) {
            char value[32];
            std::snprintf(value, sizeof value, "%.6g", cell.at(i, j));
            text += (j == 0 ? "" : ", ") + std::string(value);
        }
        text += ']';
    }
    return text + "])";
}

// Duck-typed ase.Atoms (ASE is not imported): its cell, atomic numbers and positions.
bool looks_like_atoms(py::handle x) {
    return py::hasattr(x, "get_atomic_numbers") && py::hasattr(x, "get_positions")
           && py::hasattr(x, "cell");
}

bool looks_like_path(py::handle x) {
    return PyUnicode_Check(x.ptr()) || PyBytes_Check(x.ptr())
           || PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(x.ptr())), "__fspath__");
}

// write_xyz(path, cell, atoms, positions) or write_xyz(path, structure) with a Structure or
// an ase.Atoms in place of the cell.
void write_any(
    py::handle path, py::handle cell, py::handle atoms, py::handle positions, bool append) {
    const bool whole = py::isinstance<an::Structure>(cell) || looks_like_atoms(cell);
    if ((py::isinstance<an::Structure>(path) || looks_like_atoms(path)) && looks_like_path(cell)) {
        throw py::type_error("write_xyz(): the path comes first: write_xyz(path, structure), "
                             "not write_xyz(structure, path)");
    }
    if (whole) {
        if (!atoms.is_none() || !positions.is_none()) {
            throw py::type_error(
                std::string("write_xyz(): a ")
                + (py::isinstance<an::Structure>(cell) ? "Structure" : "ase.Atoms")
                + " carries its own atoms and positions: give it alone, "
                  "write_xyz(path, structure)");
        }
        if (py::isinstance<an::Structure>(cell)) {
            const auto &s = cell.cast<const an::Structure &>();
            an::write_xyz(path, s.cell, s.numbers, s.positions, append);
            return;
        }
        an::Structure s;
        try {
            s = an::from_ase(cell);
        } catch (py::value_error &e) {
            std::string message = e.what();
            const std::string prefix = "from_ase(): ";
            if (message.rfind(prefix, 0) == 0) {
                message = "write_xyz(): " + message.substr(prefix.size());
            }
            throw py::value_error(message);
        }
        an::write_xyz(path, s.cell, s.numbers, s.positions, append);
        return;
    }
    if (atoms.is_none() && positions.is_none()) {
        throw py::type_error("write_xyz() missing 2 required arguments: 'atoms' and 'positions' "
                             "(or give a Structure or an ase.Atoms in place of the cell: "
                             "write_xyz(path, structure))");
    }
    an::write_xyz(path, cell, atoms, positions, append);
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
        .def("__len__", [](const an::Structure &s) { return s.natom; })
        // Shown for one without its native value too (a debugger or a failed test prints it).
        .def("__repr__",
             [](const py::handle &self) -> std::string {
                 if (!an::pybind11_internals::holds_constructed_objects(self)) {
                     return "<atomfile_numpy.Structure, not initialised>";
                 }
                 return structure_repr(self.cast<const an::Structure &>());
             })
        .def(py::pickle(&an::structure_state, &an::structure_from_state))
        // Every protocol, 0 and 1 too, and copy.copy: made by copyreg.__newobj__, then given
        // its state by __setstate__ (pybind11's own route for protocols 0 and 1 ends the
        // process).
        .def("__reduce__", [](const py::object &self) {
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                  py::make_tuple(py::type::of(self)),
                                  self.attr("__getstate__")());
        });
    m.def(
        "read_xyz",
        [](py::handle path) {
            return an::with_layout_hint(path, [&] { return an::read_xyz(path); });
        },
        py::arg("path"),
        an::docstrings::read_xyz);
    m.def("write_xyz",
          &write_any,
          py::arg("path"),
          py::arg("cell"),
          py::arg("atoms") = py::none(),
          py::arg("positions") = py::none(),
          py::kw_only(),
          py::arg("append") = false,
          an::docstrings::write_xyz);
    auto frames
        = py::class_<an::Frames>(m, "Frames", "The blocks of one file, read one at a time.");
    frames.def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](an::Frames &f) {
                 an::Structure s = an::with_layout_hint(f.path(), [&] { return f.next(); });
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
    refuse_new(frames);
    m.def(
        "read_frames",
        [](py::handle path) {
            return an::with_layout_hint(path, [&] { return an::read_frames(path); });
        },
        py::arg("path"),
        an::docstrings::read_frames);
    m.def("to_ase", &an::to_ase, py::arg("structure"), an::docstrings::to_ase);
    m.def("from_ase", &an::from_ase, py::arg("atoms"), an::docstrings::from_ase);
    m.def(
        "iter_frames",
        [](py::handle path) {
            return an::with_layout_hint(
                path, [&] { return std::make_unique<an::Frames>(path, "iter_frames"); });
        },
        py::arg("path"),
        an::docstrings::iter_frames);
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
          an::docstrings::neighbour_list);
    // Python's own argument errors for every function above (after the last definition).
    an::check_arguments(m,
                        {{"read_xyz",
                          "format",
                          "this reader takes one layout, the cell on line 2 (see the "
                          "hint of its error for other layouts)"},
                         {"write_xyz",
                          "structure",
                          "give the Structure or ase.Atoms in place of the cell: "
                          "write_xyz(path, structure)"},
                         {"write_xyz",
                          "symbols",
                          "the atoms (atomic numbers or symbols) are the third "
                          "argument, atoms="},
                         {"write_xyz",
                          "numbers",
                          "the atoms (atomic numbers or symbols) are the third "
                          "argument, atoms="}},
                        {});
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
