#pragma once

#include <pybind11/pybind11.h>

namespace varsko::bindings {

void bind_operators(pybind11::module_& m);
void bind_bases(pybind11::module_& m);
void bind_hamiltonians(pybind11::module_& m);

} // namespace varsko::bindings
