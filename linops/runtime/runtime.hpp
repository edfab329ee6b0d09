#pragma once

// What linops sets up around its bindings at import, and what they run on: none of it binds a
// class or a method.
#include <pybind11/pybind11.h>

#include <string>

namespace varsko::runtime {

// Makes the OpenMP runtime read its settings now, so that a fill never meets a thread count
// it cannot read (see openmp_runtime.cpp).
void start_openmp_runtime();

// Raises ImportError, naming the setting that avoids it, when an address-space limit leaves
// OpenBLAS no room for a first BLAS call (see blas_address_space.cpp).
void refuse_blas_that_cannot_start();

// Publishes how to seed the fills' generator, for the companions (see contract/rng_seed.hpp).
void publish_rng_seed();

// Writes text to file descriptor 1 with the interpreter lock released (see print_output.cpp).
void write_output(const std::string &text);

// Element access (get, set) of the six classes without pybind11's argument dispatch.
void speed_up_element_access(pybind11::handle operator_real,
                             pybind11::handle hamiltonian_real,
                             pybind11::handle operator_complex,
                             pybind11::handle hamiltonian_complex,
                             pybind11::handle basis_real,
                             pybind11::handle basis_complex);

}  // namespace varsko::runtime
