// Every use of pybind11's internals (its namespace `detail`: the instance layout, the type
// registry, function records, numpy's C API table) in linops and linops_numpy goes through this
// header, and nothing else names them. They are not pybind11's public interface and change
// between its releases, so the build stops on any pybind11 but the one pinned in pyproject.toml
// and requirements/build.txt. To upgrade, read each function below against the new release's
// pybind11/detail/common.h, class.h, type_caster_base.h, internals.h and numpy.h, then run the
// tests named in docs/development.md ("Upgrading pybind11, CPython or Armadillo").
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#if !(PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 10)
// linops uses pybind11 2.10's internals: build with the pinned pybind11 2.10.
#    error "linops needs pybind11 2.10 (see linops/contract/pybind11_internals.hpp)"
#endif

#include <string>
#include <typeinfo>
#include <vector>

namespace varsko::pybind11_internals {

namespace py = pybind11;

// pybind11 2.10's instance of a bound class, as its instance layout has it.
inline py::detail::instance *instance_of(PyObject *self) {
    return reinterpret_cast<py::detail::instance *>(self);
}

// True when every C++ object of the instance exists (its __init__ ran): an object made by
// __new__ alone holds unconstructed memory.
inline bool holds_constructed_objects(py::handle self) {
    for (const auto &v_h : py::detail::values_and_holders(instance_of(self.ptr()))) {
        if (!v_h.holder_constructed()) {
            return false;
        }
    }
    return true;
}

// The C++ object of an instance with the simple layout (a single C++ base, stored inline) whose
// object exists, else nullptr: what pybind11's own caster finds, without its look-ups.
inline void *simple_constructed_value(PyObject *self) {
    py::detail::instance *inst = instance_of(self);
    if (!inst->simple_layout || !inst->simple_holder_constructed) {
        return nullptr;
    }
    return inst->simple_value_holder[0];
}

// The Python classes of the C++ types registered in the bases of `type` (empty when none is).
inline std::vector<PyTypeObject *> registered_types(PyTypeObject *type) {
    std::vector<PyTypeObject *> types;
    for (const py::detail::type_info *info : py::detail::all_type_info(type)) {
        types.push_back(info->type);
    }
    return types;
}

// pybind11's common base class of every bound class (pybind11_object).
inline PyTypeObject *instance_base() {
    return reinterpret_cast<PyTypeObject *>(py::detail::get_internals().instance_base);
}

// True when `self`, the self object of a built-in function, is the capsule of a pybind11
// function record with a single overload (no other function chained to it).
inline bool single_overload_record(PyObject *self) {
    const char *name = py::detail::get_function_record_capsule_name();
    if (self == nullptr || !PyCapsule_CheckExact(self) || PyCapsule_GetName(self) != name) {
        return false;
    }
    const auto *rec
        = static_cast<const py::detail::function_record *>(PyCapsule_GetPointer(self, name));
    if (rec == nullptr) {
        PyErr_Clear();
        return false;
    }
    return rec->next == nullptr;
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

// Translates the C++ exceptions thrown in this module with pybind11's own translator,
// registered as this module's local one (a module with its own C++ runtime cannot catch the
// exception types of another).
inline void translate_exceptions_locally() {
    py::register_local_exception_translator(&py::detail::translate_exception);
}

// The Python class that pybind11 registered for the C++ type `t`.
inline PyTypeObject *registered_class(const std::type_info &t) {
    return reinterpret_cast<PyTypeObject *>(py::detail::get_type_handle(t, true).ptr());
}

// A new uninitialised array of `descr` (a reference that is stolen) with the given shape and
// byte strides, through numpy's own constructor (PyArray_NewFromDescr): nothing is allocated
// but the array. A new reference, or nullptr with the Python error set.
inline PyObject *new_array_from_descr(PyObject *descr,
                                      int ndim,
                                      const Py_intptr_t *shape,
                                      const Py_intptr_t *strides) {
    auto &api = py::detail::npy_api::get();
    return api.PyArray_NewFromDescr_(api.PyArray_Type_,
                                     descr,
                                     ndim,
                                     const_cast<Py_intptr_t *>(shape),
                                     const_cast<Py_intptr_t *>(strides),
                                     nullptr,
                                     0,
                                     nullptr);
}

}  // namespace varsko::pybind11_internals

namespace pybind11::detail {

// pybind11's caster of a bound class, calling `check(src)` on every object of that class before
// pybind11 loads it; every other load is pybind11's own.
template <typename C, void (*check)(handle)>
class checked_caster : public type_caster_base<C> {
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

// Makes pybind11 take every `Template<T>` (as self or as an argument) through checked_caster with
// `check`; used at namespace scope. Template names a class template: it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VARSKO_CHECKED_CASTER(Template, check)                                                    \
    namespace pybind11::detail {                                                                  \
    template <typename T>                                                                         \
    class type_caster<Template<T>> : public checked_caster<Template<T>, check> {};                \
    }
// NOLINTEND(bugprone-macro-parentheses)
