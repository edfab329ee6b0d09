#include "bindings/bindings.hpp"
#include "contract/pybind11_internals.hpp"

#include <exception>

namespace py = pybind11;

namespace varsko::bindings {

namespace {

// The objects hold native storage that no pickle protocol knows. Without a reducer, protocols
// 0 and 1 end in pybind11 making an instance of its common base class, which ends the process;
// this one raises what Python raises for objects it cannot pickle. copy.copy and
// copy.deepcopy take the same reducer.
PyObject *refuse_reduce(PyObject *, PyObject *object) {
    PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(object)->tp_name);
    return nullptr;
}

PyMethodDef refuse_reduce_def{
    "_refuse_pickling", refuse_reduce, METH_O, "Raises TypeError: the object cannot be pickled."};

newfunc pybind11_base_new = nullptr;

// pybind11's common base class ends the process when asked for an instance of a class with no
// registered C++ type in its bases (the base itself, or a Python subclass of it alone).
PyObject *guarded_base_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    try {
        if (pybind11_internals::registered_types(type).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
            return nullptr;
        }
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return pybind11_base_new(type, args, kwargs);
}

}  // namespace

void refuse_pickling(std::initializer_list<py::handle> classes) {
    py::object reducer
        = py::reinterpret_steal<py::object>(PyCFunction_New(&refuse_reduce_def, nullptr));
    if (!reducer) {
        throw py::error_already_set();
    }
    py::object copyreg_pickle = py::module_::import("copyreg").attr("pickle");
    for (py::handle cls : classes) {
        copyreg_pickle(cls, reducer);
    }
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
    PyTypeObject *base = pybind11_internals::instance_base();
    if (base->tp_new != guarded_base_new) {
        pybind11_base_new = base->tp_new;
        replace_new(base, pybind11_base_new);
    }
}

}  // namespace varsko::bindings
