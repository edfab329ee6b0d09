#pragma once

#include "contract/pybind11_internals.hpp"
#include "contract/uninitialised.hpp"

#include <pybind11/pybind11.h>

#include "basis/basis.hpp"
#include "operator/operator.hpp"

#include <complex>
#include <string>
#include <type_traits>
#include <typeinfo>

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

// The Python classes whose exact instances the short path of visit serves, without pybind11's
// type lookups: the class and, for operators, its Hamiltonian. Set once by remember_classes.
template <typename Native>
struct exact_classes {
    static inline PyTypeObject *types[2] = {nullptr, nullptr};
};

template <typename Native, typename Derived>
void remember_class() {
    exact_classes<Native>::types[0] = pybind11_internals::registered_class(typeid(Native));
    if (!std::is_same<Native, Derived>::value) {
        exact_classes<Native>::types[1] = pybind11_internals::registered_class(typeid(Derived));
    }
}

// At import, once linops has registered its classes.
inline void remember_classes() {
    remember_class<Operator<double>, Hamiltonian<double>>();
    remember_class<Operator<complex_t>, Hamiltonian<complex_t>>();
    remember_class<Basis<double>, Basis<double>>();
    remember_class<Basis<complex_t>, Basis<complex_t>>();
}

// The native object of an exact instance of Native's class (or of Derived's) whose __init__
// has run, else nullptr: then the general path decides, and gives every error.
template <typename Native, typename Derived>
Native *exact_native(py::handle x) {
    PyTypeObject *type = Py_TYPE(x.ptr());
    PyTypeObject *const *types = exact_classes<Native>::types;
    if (type != types[0] && type != types[1]) {
        return nullptr;
    }
    void *value = pybind11_internals::simple_constructed_value(x.ptr());
    if (value == nullptr) {
        return nullptr;
    }
    if (type == types[1]) {
        return static_cast<Native *>(static_cast<Derived *>(value));
    }
    return static_cast<Native *>(value);
}

// Calls on_operator(Operator<T>&) or on_basis(Basis<T>&) with the native object behind x; a
// Hamiltonian is its Operator base. Anything else is refused with TypeError.
template <typename OnOperator, typename OnBasis>
py::object visit(const char *function, py::handle x, OnOperator on_operator, OnBasis on_basis) {
    if (auto *op = exact_native<Operator<double>, Hamiltonian<double>>(x)) {
        return on_operator(*op);
    }
    if (auto *op = exact_native<Operator<complex_t>, Hamiltonian<complex_t>>(x)) {
        return on_operator(*op);
    }
    if (auto *vec = exact_native<Basis<double>, Basis<double>>(x)) {
        return on_basis(*vec);
    }
    if (auto *vec = exact_native<Basis<complex_t>, Basis<complex_t>>(x)) {
        return on_basis(*vec);
    }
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
    if (auto *op = exact_native<Operator<double>, Hamiltonian<double>>(x)) {
        return on_operator(*op);
    }
    if (auto *op = exact_native<Operator<complex_t>, Hamiltonian<complex_t>>(x)) {
        return on_operator(*op);
    }
    if (py::isinstance<Operator<double>>(x)) {
        return on_operator(native<Operator<double>>(function, x));
    }
    if (py::isinstance<Operator<complex_t>>(x)) {
        return on_operator(native<Operator<complex_t>>(function, x));
    }
    refuse(function, takes::operators, x);
}

}  // namespace varsko::linops_numpy
