/*
 * Hands out an operator's eigenvalues and eigenvectors as a Python pair of arrays, values first.
 * Three of the entry points run no solver: they convert what the operator already stores, from
 * either its symmetric or its general fields. eigh instead decomposes the operator's current
 * matrix through a private, checked copy and returns the result without storing it in the
 * operator.
 */
#include "linops_numpy/arrays.hpp"
#include "linops_numpy/functions.hpp"
#include "contract/blas_threads.hpp"
#include "contract/lock_release.hpp"
#include "linops_numpy/lapack.hpp"
#include "linops_numpy/objects.hpp"

#include <cmath>
#include <complex>

namespace varsko::linops_numpy {

namespace {

template <typename T>
py::object symmetric_pair(const Operator<T> &op, const char *function) {
    return py::make_tuple(column_array(function, *op.eigval_sym),
                          matrix_array(function, *op.eigvec_sym));
}

template <typename T>
py::object general_pair(const Operator<T> &op, const char *function) {
    return py::make_tuple(column_array(function, *op.eigval_gen),
                          matrix_array(function, *op.eigvec_gen));
}

inline bool finite(double v) {
    return std::isfinite(v);
}
inline bool finite(const complex_t &v) {
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}
// The real and complex overloads let from_upper_triangle serve both element types; for real
// elements mirroring changes nothing.
inline double mirrored(double v) {
    return v;
}
inline complex_t mirrored(const complex_t &v) {
    return std::conj(v);
}
inline double diagonal(double v) {
    return v;
}
inline complex_t diagonal(const complex_t &v) {
    return {v.real(), 0.0};
}

// The Hermitian matrix that the upper triangle of m stands for, as LAPACK reads it: the
// lower triangle mirrored from the upper one, the diagonal's imaginary parts dropped.
template <typename T>
arma::Mat<T> from_upper_triangle(const arma::Mat<T> &m) {
    arma::Mat<T> h(m);
    for (arma::uword j = 0; j < h.n_cols; ++j) {
        // Column j supplies row j: for j = 2, (0, 2) and (1, 2) are checked and written to (2, 0)
        // and (2, 1). An upper 1+2i becomes 1-2i below. Lower elements are overwritten unread, so
        // a NaN there raises no error.
        for (arma::uword i = 0; i < j; ++i) {
            if (!finite(h.at(i, j))) {
                throw py::value_error("eigh(): element (" + std::to_string(i) + ", "
                                      + std::to_string(j)
                                      + ") of the upper triangle is not finite");
            }
            h.at(j, i) = mirrored(h.at(i, j));
        }
        // Dropped before the check, so 3+4i becomes 3 and a NaN imaginary part on the diagonal is
        // accepted.
        h.at(j, j) = diagonal(h.at(j, j));
        if (!finite(h.at(j, j))) {
            throw py::value_error("eigh(): element (" + std::to_string(j) + ", "
                                  + std::to_string(j) + ") of the upper triangle is not finite");
        }
    }
    return h;
}

template <typename T>
py::object hermitian_decomposition(const Operator<T> &op) {
    const arma::Mat<T> &m = *op.matrix;
    arma::Col<double> values;
    arma::Mat<T> vectors;
    if (m.n_rows != m.n_cols) {
        arma::eig_sym(values, vectors, m);  // Armadillo's own message for a non-square matrix
    }
    const arma::Mat<T> h = from_upper_triangle(m);
    bool ok = false;
    {
        // The work is on a private copy, so other threads may run meanwhile.
        contract::released_lock unlocked;
        const contract::blas_call_threads blas(contract::threads_for_size(m.n_rows));
        // Requested only for a call on more than one thread, and after the interpreter lock is
        // released, so waiting here does not hold up other Python threads.
        const contract::blas_pool_turn turn(blas.count() > 1);
        ok = arma::eig_sym(values, vectors, h);
    }
    if (!ok) {
        throw std::runtime_error("eigh(): the decomposition failed (LAPACK did not converge)");
    }
    // Outside the block above because making Python objects needs the interpreter lock. Values
    // ascend, and column k of vectors belongs to value k.
    return py::make_tuple(column_array("eigh", values), matrix_array("eigh", vectors));
}

}  // namespace

// The choice follows is_hermitian() at each call; eigen_symmetric and eigen_general read their own
// pair without that test.
py::object eigen_result(py::handle x) {
    return visit_operator("eigen_result", x, [](auto &op) {
        return op.is_hermitian() ? symmetric_pair(op, "eigen_result")
                                 : general_pair(op, "eigen_result");
    });
}

py::object eigen_symmetric(py::handle x) {
    return visit_operator(
        "eigen_symmetric", x, [](auto &op) { return symmetric_pair(op, "eigen_symmetric"); });
}

py::object eigen_general(py::handle x) {
    return visit_operator(
        "eigen_general", x, [](auto &op) { return general_pair(op, "eigen_general"); });
}

py::object eigh(py::handle x) {
    return visit_operator("eigh", x, [](auto &op) { return hermitian_decomposition(op); });
}

}  // namespace varsko::linops_numpy
