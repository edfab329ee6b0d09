#pragma once

#include "contract/uninitialised.hpp"

#include <pybind11/pybind11.h>

#include "basis/basis.hpp"
#include "operator/operator.hpp"

#include <complex>
#include <string>

namespace varsko::linops_numpy {

namespace py = pybind11;
using complex_t = std::complex<double>;

// Which linops classes a function takes.
enum class takes { operators, operators_and_bases };

// The native object behind x, or a TypeError naming what the function takes.
template <typename Native>
Native &native(const char *function, py::handle x) {
    // An object made by __new__ alone holds no native object yet.
    contract::refuse_uninitialised(x, function);
    return *x.cast<Native *>();
}

[[noreturn]] inline void refuse(const char *function, takes which, py::handle x) {
    throw py::type_error(std::string(function) + "(): expected "
                         + (which == takes::operators
                                ? "an operator or Hamiltonian of linops"
                                : "an operator, Hamiltonian or basis vector of linops")
                         + ", got '" + Py_TYPE(x.ptr())->tp_name + "'");
}

// Calls on_operator(Operator<T>&) or on_basis(Basis<T>&) with the native object behind x; a
// Hamiltonian is its Operator base. Anything else is refused with TypeError.
template <typename OnOperator, typename OnBasis>
py::object visit(const char *function, py::handle x, OnOperator on_operator, OnBasis on_basis) {
    if (py::isinstance<Operator<double>>(x)) {
        return on_operator(native<Operator<double>>(function, x));
    }
    if (py::isinstance<Operator<complex_t>>(x)) {
        return on_operator(native<Operator<complex_t>>(function, x));
    }
    if (py::isinstance<Basis<double>>(x)) {
        return on_basis(native<Basis<double>>(function, x));
    }
    if (py::isinstance<Basis<complex_t>>(x)) {
        return on_basis(native<Basis<complex_t>>(function, x));
    }
    refuse(function, takes::operators_and_bases, x);
}

template <typename OnOperator>
py::object visit_operator(const char *function, py::handle x, OnOperator on_operator) {
    if (py::isinstance<Operator<double>>(x)) {
        return on_operator(native<Operator<double>>(function, x));
    }
    if (py::isinstance<Operator<complex_t>>(x)) {
        return on_operator(native<Operator<complex_t>>(function, x));
    }
    refuse(function, takes::operators, x);
}

}  // namespace varsko::linops_numpy
