#include "bindings/bindings.hpp"
#include "bindings/lock_release.hpp"
#include "bindings/rng_seed.hpp"

namespace py = pybind11;

namespace {

py::module_::module_def linops_definition;

// The Hamiltonian classes come last: each needs its Operator base registered first.
void init_linops(py::module_ &m) {
    // This module's own native exceptions are translated here, ahead of pybind11's shared
    // translator: that one belongs to whichever module was imported first, and a module that
    // carries its own C++ runtime (the portable wheel links it statically into each) cannot
    // catch another module's exception types.
    py::register_local_exception_translator(&py::detail::translate_exception);
    varsko::bindings::refuse_blas_that_cannot_start();
    varsko::bindings::start_openmp_runtime();
    varsko::bindings::bind_operators(m);
    varsko::bindings::bind_bases(m);
    varsko::bindings::bind_hamiltonians(m);
    varsko::bindings::speed_up_element_access(m);
    varsko::bindings::publish_rng_seed();
    varsko::bindings::refuse_pickling(m);
    varsko::bindings::guard_base_new();
    varsko::bindings::register_lock_release_exit();
}

}  // namespace

// PYBIND11_MODULE, with one check before pybind11's shared state is first touched: in a
// subinterpreter that step waits for ever for the interpreter lock, which this thread holds.
// The definition's size is 0, not pybind11's -1, so that Python calls this function for every
// import (a subinterpreter's too, after the main interpreter's) instead of copying the first
// module's contents; the main interpreter gets its one module again.
extern "C" PYBIND11_EXPORT PyObject *PyInit_linops() {
    PYBIND11_CHECK_PYTHON_VERSION
    if (!varsko::bindings::in_main_interpreter()) {
        PyErr_SetString(PyExc_ImportError,
                        "linops cannot be imported in a subinterpreter: import it in the main "
                        "interpreter");
        return nullptr;
    }
    static PyObject *made = nullptr;
    if (made != nullptr) {
        Py_INCREF(made);
        return made;
    }
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("linops", nullptr, &linops_definition);
    linops_definition.m_size = 0;
    try {
        init_linops(m);
        made = m.inc_ref().ptr();
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}
