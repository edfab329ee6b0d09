#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace atomfile_python {

// True in the process's main interpreter; false in a subinterpreter, which both modules
// refuse at import. The lock held.
bool in_main_interpreter();

}  // namespace atomfile_python
