#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace atomfile_python {

// atomfile.read_xyz(xyz_file_in): reads and checks the file, returns None; every failure of
// the read is raised as an exception.
PyObject *read_xyz(PyObject *module, PyObject *xyz_file_in);

}  // namespace atomfile_python
