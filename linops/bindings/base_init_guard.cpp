#include "bindings/bindings.hpp"
#include "contract/pybind11_internals.hpp"

#include <string>
#include <vector>

namespace py = pybind11;

namespace varsko::bindings {

namespace {

// pybind11 2.10 ends the process when a base class's __init__ runs on an instance of a
// registered subclass, as in `OperatorReal.__init__(HamiltonianReal())`: it looks for the
// base's value slot in an instance that only has the subclass's. Such a call is routed to
// the subclass's own __init__, which knows the layout (and, like every __init__ here, does
// nothing to an object that is already initialised). Every other call goes to the original
// function unchanged, so its messages and docstring stay pybind11's.
struct BaseInitGuard {
    PyMethodDef def{};
    std::string doc;
    py::object original;
    PyTypeObject *base = nullptr;
};

PyTypeObject *registered_subclass_of(PyObject *self, PyTypeObject *base) {
    const std::vector<PyTypeObject *> types = pybind11_internals::registered_types(Py_TYPE(self));
    for (PyTypeObject *type : types) {
        if (type == base) {
            return nullptr;
        }
    }
    for (PyTypeObject *type : types) {
        if (PyType_IsSubtype(type, base)) {
            return type;
        }
    }
    return nullptr;
}

PyObject *guarded_init(PyObject *capsule, PyObject *args, PyObject *kwargs) {
    const auto *guard = static_cast<const BaseInitGuard *>(PyCapsule_GetPointer(capsule, nullptr));
    if (guard == nullptr) {
        return nullptr;
    }
    if (PyTuple_GET_SIZE(args) > 0) {
        PyObject *self = PyTuple_GET_ITEM(args, 0);
        if (PyObject_TypeCheck(self, guard->base)) {
            try {
                if (PyTypeObject *subclass = registered_subclass_of(self, guard->base)) {
                    py::object init
                        = py::handle(reinterpret_cast<PyObject *>(subclass)).attr("__init__");
                    return PyObject_Call(init.ptr(), args, kwargs);
                }
            } catch (py::error_already_set &e) {
                e.restore();
                return nullptr;
            } catch (const std::exception &e) {
                PyErr_SetString(PyExc_RuntimeError, e.what());
                return nullptr;
            }
        }
    }
    return PyObject_Call(guard->original.ptr(), args, kwargs);
}

}  // namespace

void guard_base_init(py::handle cls) {
    // Owned by the capsule that the new function holds, so it goes with the function.
    auto *guard = new BaseInitGuard;
    guard->original = cls.attr("__init__");
    guard->doc = py::str(guard->original.attr("__doc__"));
    guard->base = reinterpret_cast<PyTypeObject *>(cls.ptr());
    guard->def.ml_name = "__init__";
    guard->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_init));
    guard->def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    guard->def.ml_doc = guard->doc.c_str();

    py::capsule holder(static_cast<void *>(guard),
                       [](void *p) { delete static_cast<BaseInitGuard *>(p); });
    py::object function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&guard->def, holder.ptr(), cls.attr("__module__").ptr()));
    if (!function) {
        throw py::error_already_set();
    }
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!method) {
        throw py::error_already_set();
    }
    py::setattr(cls, "__init__", method);
}

}  // namespace varsko::bindings
