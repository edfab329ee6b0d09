#pragma once

#include <pybind11/pybind11.h>

namespace varsko::bindings {

void bind_operators(pybind11::module_ &m);
void bind_bases(pybind11::module_ &m);
void bind_hamiltonians(pybind11::module_ &m);

// Makes the base class's __init__ safe to call on instances of its registered subclasses.
void guard_base_init(pybind11::handle cls);

// Element access (get, set) of the six classes without pybind11's argument dispatch.
void speed_up_element_access(pybind11::module_ &m);

}  // namespace varsko::bindings
