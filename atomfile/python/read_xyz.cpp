#include "python/read_xyz.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "crystal/crystal.hpp"
#include "python/lock_release.hpp"

namespace atomfile_python {

void check_signals() {
    lock_release *const call = lock_release::current();
    if (call != nullptr)
        call->relock();
    bool raised = PyErr_CheckSignals() < 0;
    if (!raised && closing()) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is shutting down");
        raised = true;
    }
    if (call != nullptr)
        call->unlock();
    if (raised)
        throw python_error_set();
}

void raise_read_error(const varsko_crystal::xyz_error &e, PyObject *given) {
    using kind = varsko_crystal::xyz_error::kind;
    switch (e.what_kind) {
        case kind::open:
        case kind::io:
            // Picks the OSError subclass that matches errno.
            errno = e.error_number;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, given);
            return;
        case kind::parse: {
            // The text found comes from the file and need not be UTF-8.
            PyObject *message = PyUnicode_DecodeUTF8(
                e.what(), Py_ssize_t(std::strlen(e.what())), "backslashreplace");
            if (message != nullptr) {
                PyErr_SetObject(PyExc_ValueError, message);
                Py_DECREF(message);
            }
            return;
        }
        case kind::allocation:
            PyErr_SetString(PyExc_MemoryError, e.what());
            return;
        default:
            PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

void raise_current_error(PyObject *given) {
    try {
        throw;
    } catch (const varsko_crystal::xyz_error &e) {
        raise_read_error(e, given);
    } catch (const python_error_set &) {  // NOLINT(bugprone-empty-catch)
        // KeyboardInterrupt, or what another signal handler raised, is already set.
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
}

PyObject *encoded_path(PyObject *xyz_file_in, const char *name) {
    if (xyz_file_in == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "encode");
        return nullptr;
    }
    if (!PyUnicode_CheckExact(xyz_file_in)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                     name,
                     "str",
                     Py_TYPE(xyz_file_in)->tp_name);
        return nullptr;
    }
    PyObject *py_byte_string = PyUnicode_AsUTF8String(xyz_file_in);
    if (py_byte_string == nullptr)
        return nullptr;
    if (std::memchr(PyBytes_AS_STRING(py_byte_string), '\0', PyBytes_GET_SIZE(py_byte_string))
        != nullptr) {
        // As Python's own file functions do, rather than cutting the path at the NUL.
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        Py_DECREF(py_byte_string);
        return nullptr;
    }
    return py_byte_string;
}

bool read_record(PyObject *xyz_file_in, varsko_crystal::crystal &cryst) {
    // The reader runs without the lock, once the interpreter waits for it at exit (the
    // companion registers that at its first call).
    if (register_exit_wait() < 0)
        return false;
    PyObject *py_byte_string = encoded_path(xyz_file_in, "xyz_file_in");  // owned here
    if (py_byte_string == nullptr)
        return false;
    const char *xyz_in = PyBytes_AS_STRING(py_byte_string);
    const auto length = static_cast<std::size_t>(PyBytes_GET_SIZE(py_byte_string));
    bool read = false;
    try {
        // The record is this call's own and the bytes object is held: nothing the reader
        // touches needs the lock, which the check takes back to run the signal handlers. The
        // file may be a pipe that another thread of the process feeds: a fork does not wait.
        const lock_release unlocked(unguarded_by_fork);
        varsko_crystal::read_xyz(cryst, std::string_view(xyz_in, length), check_signals);
        read = true;
    } catch (const varsko_crystal::xyz_error &e) {
        raise_read_error(e, xyz_file_in);
    } catch (const python_error_set &) {  // NOLINT(bugprone-empty-catch)
        // KeyboardInterrupt, or what another signal handler raised, is already set.
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        // No native exception may cross into the interpreter.
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    Py_DECREF(py_byte_string);
    return read;
}

PyObject *read_xyz(PyObject *, PyObject *xyz_file_in) {
    varsko_crystal::crystal cryst;
    if (!read_record(xyz_file_in, cryst))
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace atomfile_python
