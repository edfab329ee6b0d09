/*
 * Exposes the real and complex basis vectors to Python through one template, which registers a
 * class per scalar type. The fills come in two forms, chosen by the arguments: none keeps the
 * size, one int sets it first.
 */
#include "bindings/bindings.hpp"
#include "bindings/self_ref.hpp"

#include "basis/basis.hpp"

#include <pybind11/complex.h>
#include <pybind11/operators.h>

#include <complex>
#include <string>

namespace py = pybind11;

namespace varsko::bindings {

namespace {

template <typename T>
void bind_basis(py::module_ &m, const std::string &suffix) {
    using B = Basis<T>;
    // Keep get and set at one overload each: speed_up_element_access leaves overloaded functions
    // on pybind11's dispatcher.
    py::class_<B>(m, ("Basis" + suffix).c_str())
        .def(py::init<>())
        .def(py::self + py::self)
        .def(py::self - py::self)
        .def("get", self_ref(&B::get))
        .def("set_size", self_ref(&B::set_size))
        .def("set", self_ref(&B::set))
        .def("zeros", self_ref(py::overload_cast<>(&B::zeros)))
        .def("zeros", self_ref(py::overload_cast<int>(&B::zeros)))
        .def("ones", self_ref(py::overload_cast<>(&B::ones)))
        .def("ones", self_ref(py::overload_cast<int>(&B::ones)))
        .def("randu", self_ref(py::overload_cast<>(&B::randu)))
        .def("randu", self_ref(py::overload_cast<int>(&B::randu)))
        .def("randn", self_ref(py::overload_cast<>(&B::randn)))
        .def("randn", self_ref(py::overload_cast<int>(&B::randn)))
        .def("print", printer<B>(&B::print));
}

}  // namespace

// Must run before speed_up_element_access, which looks up BasisReal and BasisComplex in the module
// by name.
void bind_bases(py::module_ &m) {
    bind_basis<double>(m, "Real");
    bind_basis<std::complex<double>>(m, "Complex");
}

}  // namespace varsko::bindings
