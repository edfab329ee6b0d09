/*
 * Registers the matrix class and its Hamiltonian subclass with Python. Simple members are
 * forwarded through self_ref, while products, inverses and determinants first estimate their
 * multiply-adds so that with_blas_threads can choose a thread count. Decomposition goes through
 * eigen_unlocked, which works on a copy, and normal fills take a turn on the BLAS pool. The
 * operator class has to be bound before its Hamiltonian, which names it as base.
 */
#include "bindings/bindings.hpp"
#include "bindings/self_ref.hpp"

#include "operator/operator.hpp"

#include <pybind11/complex.h>
#include <pybind11/operators.h>

#include <complex>
#include <string>

namespace py = pybind11;

namespace varsko::bindings {

namespace {

// The multiply-adds of a decomposition of the object's matrix, by its order.
template <typename T>
double cubed(const Operator<T> &op) {
    // Converted before multiplying, so the cube cannot overflow an integer. Order 31 gives 29791,
    // below the 32768 at which with_blas_threads starts to set a count; order 32 reaches it.
    const auto n = static_cast<double>(op.matrix->n_rows);
    return n * n * n;
}

}  // namespace

template <typename T>
py::class_<Operator<T>> bind_operator(py::module_ &m, const std::string &suffix) {
    using Op = Operator<T>;
    return py::class_<Op>(m, ("Operator" + suffix).c_str())
        .def(py::init<>())
        .def("eigen", [](Op &self) { eigen_unlocked(self); })
        .def(py::self + py::self)
        .def(py::self - py::self)
        .def(
            "__mul__",
            [](const Op &a, const Op &b) {
                // Each element of the result sums as many products as a has columns: 100 x 20
                // times 20 x 50 makes 100000.
                const auto flops = static_cast<double>(a.matrix->n_rows)
                                   * static_cast<double>(a.matrix->n_cols)
                                   * static_cast<double>(b.matrix->n_cols);
                return with_blas_threads(flops, [&] { return a * b; });
            },
            py::is_operator())
        .def("transpose", self_ref(&Op::transpose))
        .def("inplace_transpose", self_ref(&Op::inplace_transpose))
        .def("inverse",
             [](const Op &self) {
                 return with_blas_threads(cubed(self), [&] { return self.inverse(); });
             })
        .def("is_hermitian", self_ref(&Op::is_hermitian))
        .def("is_symmetric", self_ref(&Op::is_symmetric))
        .def("det",
             [](const Op &self) {
                 return with_blas_threads(cubed(self), [&] { return self.det(); });
             })
        .def("get", self_ref(&Op::get))
        .def("set_size", self_ref(&Op::set_size))
        .def("set", self_ref(&Op::set))
        .def("zeros", self_ref(py::overload_cast<>(&Op::zeros)))
        .def("zeros", self_ref(py::overload_cast<int, int>(&Op::zeros)))
        .def("ones", self_ref(py::overload_cast<>(&Op::ones)))
        .def("ones", self_ref(py::overload_cast<int, int>(&Op::ones)))
        .def("randu", self_ref(py::overload_cast<>(&Op::randu)))
        .def("randu", self_ref(py::overload_cast<int, int>(&Op::randu)))
        .def("randn",
             [](Op &self) {
                 const contract::blas_pool_turn turn(
                     parallel_fill(static_cast<long long>(self.matrix->n_elem)), true);
                 self.randn();
             })
        .def("randn",
             [](Op &self, int n_rows, int n_cols) {
                 // Judged by the requested shape, not the matrix's current one. 16 x 32 is 512
                 // elements and counts as a parallel fill; 0 x 600 is empty and does not.
                 const contract::blas_pool_turn turn(parallel_fill(n_rows, n_cols), true);
                 self.randn(n_rows, n_cols);
             })
        .def("eye", self_ref(py::overload_cast<>(&Op::eye)))
        .def("eye", self_ref(py::overload_cast<int, int>(&Op::eye)))
        .def("print", printer<Op>(&Op::print))
        .def("print_eigen", printer<Op>(&Op::print_eigen));
}

template <typename T>
py::class_<Hamiltonian<T>, Operator<T>>
bind_hamiltonian(py::module_ &m, const std::string &suffix, py::handle base) {
    py::class_<Hamiltonian<T>, Operator<T>> cls(m, ("Hamiltonian" + suffix).c_str());
    cls.def(py::init<>());
    // Wraps the base's __init__, which bind_operator must already have defined, so that calling it
    // on a Hamiltonian instance runs the subclass's own. Pass the class bound for the same T, and
    // only once: a second call would wrap the wrapper.
    guard_base_init(base);
    return cls;
}

template py::class_<Operator<double>> bind_operator<double>(py::module_ &, const std::string &);
template py::class_<Operator<std::complex<double>>>
bind_operator<std::complex<double>>(py::module_ &, const std::string &);
template py::class_<Hamiltonian<double>, Operator<double>>
bind_hamiltonian<double>(py::module_ &, const std::string &, py::handle);
template py::class_<Hamiltonian<std::complex<double>>, Operator<std::complex<double>>>
bind_hamiltonian<std::complex<double>>(py::module_ &, const std::string &, py::handle);

}  // namespace varsko::bindings
