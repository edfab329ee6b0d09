#pragma once

#include <pybind11/pybind11.h>

#include <ostream>
#include <sstream>
#include <string>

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

// Writes text to file descriptor 1 with the interpreter lock released (see print_output.cpp).
void write_output(const std::string &text);

// print and print_eigen of a class: the text formatted under the lock, written without it.
template <typename C>
auto printer(void (C::*format)(std::ostream &) const) {
    return [format](const C &self) {
        std::ostringstream text;
        (self.*format)(text);
        write_output(text.str());
    };
}

// Pickling and copying of the six classes raise TypeError, and pybind11's common base class
// refuses to make instances of itself (see pickling.cpp).
void refuse_pickling(pybind11::module_ &m);
void guard_base_new();

// Element access (get, set) of the six classes without pybind11's argument dispatch.
void speed_up_element_access(pybind11::module_ &m);

}  // namespace varsko::bindings
