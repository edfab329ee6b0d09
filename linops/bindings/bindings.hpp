#pragma once

#include "runtime/runtime.hpp"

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

// print and print_eigen of a class: the text formatted under the lock, written without it.
template <typename C>
auto printer(void (C::*format)(std::ostream &) const) {
    return [format](const C &self) {
        std::ostringstream text;
        (self.*format)(text);
        runtime::write_output(text.str());
    };
}

// Pickling and copying of the six classes raise TypeError, and pybind11's common base class
// refuses to make instances of itself (see pickling.cpp).
void refuse_pickling(pybind11::module_ &m);
void guard_base_new();

}  // namespace varsko::bindings
