#pragma once

#include <pybind11/pybind11.h>

namespace varsko::bindings {

void bind_operators(pybind11::module_ &m);
void bind_bases(pybind11::module_ &m);
void bind_hamiltonians(pybind11::module_ &m);

// Makes the base class's __init__ safe to call on instances of its registered subclasses.
void guard_base_init(pybind11::handle cls);

// True in the process's main interpreter, the only one the module can live in.
bool in_main_interpreter();

// Makes the OpenMP runtime read its settings now, so that a fill never meets a thread count
// it cannot read (see openmp_runtime.cpp).
void start_openmp_runtime();

// Raises ImportError, naming the setting that avoids it, when an address-space limit leaves
// OpenBLAS no room for a first BLAS call (see blas_address_space.cpp).
void refuse_blas_that_cannot_start();

// Element access (get, set) of the six classes without pybind11's argument dispatch.
void speed_up_element_access(pybind11::module_ &m);

}  // namespace varsko::bindings
