#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "crystal/crystal.hpp"

namespace atomfile_python {

// atomfile.read_xyz(xyz_file_in): reads and checks the file, returns None; every failure of
// the read is raised as an exception.
PyObject *read_xyz(PyObject *module, PyObject *xyz_file_in);

// What read_xyz does, into `cryst` (a fresh record): false with the exception set on failure.
bool read_record(PyObject *xyz_file_in, varsko_crystal::crystal &cryst);

// The path argument checked as read_xyz checks it (messages call it `name`), as new UTF-8
// bytes; null with the exception set when it is refused.
PyObject *encoded_path(PyObject *xyz_file_in, const char *name);

// Sets the exception read_xyz raises for e; `given` is the path object as passed in.
void raise_read_error(const varsko_crystal::xyz_error &e, PyObject *given);

// Sets the exception read_xyz raises for the native exception being handled; call it only in
// a catch block. `given` is the path object as passed in. Exceptions of other types go on.
void raise_current_error(PyObject *given);

// Thrown through the reader when a Python exception has been set.
struct python_error_set {};

// The reader's and the writer's check between two reads or writes of the file: takes the
// interpreter lock back when the call released it, runs the Python signal handlers, so that
// Ctrl-C ends a read or a write however long it takes; throws python_error_set when one raised,
// and once the interpreter has begun to close (RuntimeError).
void check_signals();

}  // namespace atomfile_python
