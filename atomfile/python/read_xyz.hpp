#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "crystal/xyz_error.hpp"

namespace atomfile_python {

// Thrown through the reader when a Python exception has been set.
struct python_error_set {};

// The reader's check between two reads of the file: runs the Python signal handlers, so that
// Ctrl-C ends a read however long it takes; throws python_error_set when one raised.
void check_signals();

// Sets the Python exception for a failed read; `given` is the path object as passed in.
void raise_read_error(const varsko_crystal::xyz_error &e, PyObject *given);

// atomfile.read_xyz(xyz_file_in): reads and checks the file, returns None; every failure of
// the read is raised as an exception.
PyObject *read_xyz(PyObject *module, PyObject *xyz_file_in);

}  // namespace atomfile_python
