// Every use of pybind11's internals (its namespace `detail`) in atomfile_numpy, in one place:
// they follow pybind11 2.10, the version pinned in pyproject.toml and requirements/build.txt,
// and the build stops on any other. On an upgrade, check each function below against the new
// pybind11 and run tests/atomfile_numpy (docs/development.md, "Upgrading").
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#if !(PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 10)
#    error "atomfile_numpy needs pybind11 2.10 (see atomfile_numpy/pybind11_internals.hpp)"
#endif

namespace atomfile_numpy::pybind11_internals {

namespace py = pybind11;

// Translates the C++ exceptions thrown in this module with pybind11's own translator,
// registered as this module's local one (a module with its own C++ runtime cannot catch the
// exception types of another).
inline void translate_exceptions_locally() {
    py::register_local_exception_translator(&py::detail::translate_exception);
}

// A module function of one overload as pybind11's record describes its parameters: what a
// check of a call's arguments needs before pybind11's dispatcher sees them.
struct function_parameters {
    std::string name;
    std::string signature;  // "(a: object, *, b: bool = False) -> object"
    std::vector<std::string> names;
    std::vector<bool> has_default;
    std::size_t positional = 0;  // the leading parameters that may come by position
};

// The parameters of `f` when it is a pybind11 function of one overload whose parameters are
// all named (no *args or **kwargs, none positional-only); false otherwise.
inline bool named_parameters(py::handle f, function_parameters &out) {
    if (!PyCFunction_Check(f.ptr()) || (PyCFunction_GET_FLAGS(f.ptr()) & METH_KEYWORDS) == 0) {
        return false;
    }
    PyObject *self = PyCFunction_GET_SELF(f.ptr());
    const char *capsule_name = py::detail::get_function_record_capsule_name();
    if (self == nullptr || !PyCapsule_CheckExact(self)
        || PyCapsule_GetName(self) != capsule_name) {
        return false;
    }
    const auto *rec = static_cast<const py::detail::function_record *>(
        PyCapsule_GetPointer(self, capsule_name));
    if (rec == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (rec->next != nullptr || rec->has_args || rec->has_kwargs || rec->is_method
        || rec->nargs_pos_only != 0 || rec->args.size() != rec->nargs) {
        return false;
    }
    out.name = rec->name;
    out.signature = rec->signature;
    out.positional = rec->nargs_pos;
    for (const py::detail::argument_record &a : rec->args) {
        if (a.name == nullptr) {
            return false;
        }
        out.names.emplace_back(a.name);
        out.has_default.push_back(static_cast<bool>(a.value));
    }
    return true;
}

// Makes a call of the pybind11 function `f` run `call` (with f's own self, its function
// record's capsule) in place of pybind11's dispatcher, which is returned for `call` to go on
// with. CPython reads the C function from the method definition on every call.
inline PyCFunctionWithKeywords replace_dispatcher(py::handle f, PyCFunctionWithKeywords call) {
    PyMethodDef *def = reinterpret_cast<PyCFunctionObject *>(f.ptr())->m_ml;
    auto dispatcher
        = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call));
    return dispatcher;
}

// Looks numpy's C API table up now (pybind11 does it on first use otherwise).
inline void load_numpy_api() {
    py::detail::npy_api::get();
}

// True when some base of `type` is a class pybind11 registered for a C++ type.
inline bool has_registered_type(PyTypeObject *type) {
    return !py::detail::all_type_info(type).empty();
}

// True when every C++ object of the instance exists: one made by __new__ alone (or by a pickle
// that never gave it its state) holds none, and pybind11 would hand its methods fresh,
// unconstructed memory as the object.
inline bool holds_constructed_objects(py::handle self) {
    auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
    for (const auto &v_h : py::detail::values_and_holders(inst)) {
        if (!v_h.holder_constructed()) {
            return false;
        }
    }
    return true;
}

// pybind11's common base class of every bound class (pybind11_object).
inline PyTypeObject *instance_base() {
    return reinterpret_cast<PyTypeObject *>(py::detail::get_internals().instance_base);
}

}  // namespace atomfile_numpy::pybind11_internals

namespace pybind11::detail {

// pybind11's caster of a bound class, calling `check(src)` on every object of that class before
// pybind11 loads it (as self or as an argument); every other load is pybind11's own.
template <typename C, void (*check)(handle)>
class atomfile_numpy_checked_caster : public type_caster_base<C> {
public:
    bool load(handle src, bool convert) {
        if (this->typeinfo != nullptr && src
            && PyObject_TypeCheck(src.ptr(), this->typeinfo->type)) {
            check(src);
        }
        return type_caster_base<C>::load(src, convert);
    }
};

}  // namespace pybind11::detail
