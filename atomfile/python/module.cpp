#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstring>

#include "python/interpreter.hpp"
#include "python/lock_release.hpp"
#include "python/read_xyz.hpp"

namespace {

PyMethodDef methods[] = {
    {"read_xyz", atomfile_python::read_xyz, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The module lives in the main interpreter, as one module object per process. A subinterpreter
// is refused even when it comes first, so that the main interpreter can still import it.
bool created = false;

// Built for one interpreter: warns when the running one has another major.minor version.
int warn_on_version_mismatch() {
    char compiled[16];
    std::snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    const char *running = Py_GetVersion();
    std::size_t n = 0;  // length of the running major.minor
    for (int dots = 0; running[n] != '\0'; ++n) {
        if (running[n] == '.' && ++dots == 2)
            break;
        if (running[n] != '.' && (running[n] < '0' || running[n] > '9'))
            break;
    }
    if (n == std::strlen(compiled) && std::strncmp(running, compiled, n) == 0)
        return 0;
    return PyErr_WarnFormat(PyExc_RuntimeWarning,
                            1,
                            "compiletime version %s of module '%.100s' does not match runtime "
                            "version %.*s",
                            compiled,
                            "atomfile",
                            static_cast<int>(n),
                            running);
}

PyObject *create(PyObject *spec, PyModuleDef *) {
    if (!atomfile_python::in_main_interpreter()) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (created) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'atomfile' has already been imported. "
                        "Re-initialisation is not supported.");
        return nullptr;
    }
    if (warn_on_version_mismatch() < 0)
        return nullptr;
    PyObject *name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr)
        return nullptr;
    PyObject *module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module != nullptr)
        created = true;
    return module;
}

int exec(PyObject *module) {
    // read_xyz reads without the interpreter lock: the interpreter waits for it at exit.
    if (atomfile_python::register_exit_wait() < 0)
        return -1;
    PyObject *test = PyDict_New();
    if (test == nullptr)
        return -1;
    // PyModule_AddObject takes the reference only when it succeeds.
    if (PyModule_AddObject(module, "__test__", test) < 0) {
        Py_DECREF(test);
        return -1;
    }
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create)},
    {Py_mod_exec, reinterpret_cast<void *>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "atomfile",
    "Reads and checks XYZ structure files whose second line carries the 3 x 3 cell.\n\n"
    "The path given to read_xyz reaches the file system as its UTF-8 encoding; see\n"
    "'Unicode Objects and Codecs' in the Python/C API Reference Manual.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject *PyInit_atomfile() {
    return PyModuleDef_Init(&definition);
}
