#pragma once

// The module init function of linops and of its companion linops_numpy: PYBIND11_MODULE, with
// one check before pybind11's shared state is first touched (in a subinterpreter that step
// waits for ever for the interpreter lock, which this thread holds).
#include <pybind11/pybind11.h>

namespace varsko::contract {

// True in the process's main interpreter, the only one the modules can live in.
inline bool in_main_interpreter() {
    PyInterpreterState *here = PyThreadState_Get()->interp;
#if PY_VERSION_HEX >= 0x03080000
    return here == PyInterpreterState_Main();
#else
    // Each new interpreter goes to the head of the list: the main one is its last.
    PyInterpreterState *main = PyInterpreterState_Head();
    while (PyInterpreterState_Next(main) != nullptr) {
        main = PyInterpreterState_Next(main);
    }
    return here == main;
#endif
}

// One module of one name, made in the main interpreter by `init`. The definition's size is 0,
// not pybind11's -1, so that Python calls the init function for every import (a
// subinterpreter's too, after the main interpreter's) instead of copying the first module's
// contents; the main interpreter gets its one module again.
struct main_interpreter_module {
    const char *name;
    void (*init)(pybind11::module_ &m);
    pybind11::module_::module_def definition{};
    PyObject *made = nullptr;

    // The body of PyInit_<name>.
    PyObject *import() {
        PYBIND11_CHECK_PYTHON_VERSION
        if (!in_main_interpreter()) {
            PyErr_Format(PyExc_ImportError,
                         "%s cannot be imported in a subinterpreter: import it in the main "
                         "interpreter",
                         name);
            return nullptr;
        }
        if (made != nullptr) {
            Py_INCREF(made);
            return made;
        }
        PYBIND11_ENSURE_INTERNALS_READY
        auto m = pybind11::module_::create_extension_module(name, nullptr, &definition);
        definition.m_size = 0;
        try {
            init(m);
            made = m.inc_ref().ptr();
            return m.ptr();
        }
        PYBIND11_CATCH_INIT_EXCEPTIONS
    }
};

}  // namespace varsko::contract
