/*
 * Registers the vector class with Python under a name ending in the given suffix. Most methods
 * forward straight to the C++ member through self_ref; the normal fills go through lambdas that
 * first take a turn on the BLAS pool, and printing formats to a string before writing.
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

template <typename T>
py::class_<Basis<T>> bind_basis(py::module_ &m, const std::string &suffix) {
    using B = Basis<T>;
    return py::class_<B>(m, ("Basis" + suffix).c_str())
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
        .def("randn",
             [](B &self) {
                 // The turn must outlive the fill, so it is a named local that ends on return.
                 const contract::blas_pool_turn turn(
                     parallel_fill(static_cast<long long>(self.vector->n_elem)), true);
                 self.randn();
             })
        .def("randn",
             [](B &self, int n) {
                 // Judged by n, because the column keeps its old size until randn(n) resizes it:
                 // 600 elements count as a parallel fill, 100 do not.
                 const contract::blas_pool_turn turn(parallel_fill(n), true);
                 self.randn(n);
             })
        .def("print", printer<B>(&B::print));
}

template py::class_<Basis<double>> bind_basis<double>(py::module_ &, const std::string &);
template py::class_<Basis<std::complex<double>>>
bind_basis<std::complex<double>>(py::module_ &, const std::string &);

}  // namespace varsko::bindings
