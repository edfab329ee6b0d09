#pragma once

// The stacks of matrices the solvers read (from a linops object or an array) and the result
// arrays they write, with the checks of the elements they read.

#include "linops_numpy/arrays.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <armadillo>

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace varsko::linops_numpy::solver {

namespace py = pybind11;
using cx = std::complex<double>;

template <typename T>
constexpr bool is_complex = std::is_same_v<T, cx>;

// The matrices to solve: a stack of `count` n x n matrices of T at `data`, the item offsets
// given by the leading dimensions' strides, each matrix read with strides (s0, s1).
template <typename T>
struct Source {
    const char *data = nullptr;
    std::vector<py::ssize_t> shape;  // the whole shape, (..., n, n)
    std::vector<py::ssize_t> strides;
    std::size_t n = 0;
    std::size_t count = 1;

    const char *item(std::size_t b) const {
        const char *p = data;
        for (std::size_t d = shape.size() - 2; d-- > 0;) {
            const auto extent = static_cast<std::size_t>(shape[d]);
            p += static_cast<py::ssize_t>(b % extent) * strides[d];
            b /= extent;
        }
        return p;
    }
    // Copies item b into column-major storage at dst.
    void copy(std::size_t b, T *dst) const {
        copy_into(dst, item(b), n, n, strides[shape.size() - 2], strides[shape.size() - 1]);
    }
    // The transpose, column-major: for a C-order matrix a plain copy of its memory.
    void copy_transposed(std::size_t b, T *dst) const {
        copy_into(dst, item(b), n, n, strides[shape.size() - 1], strides[shape.size() - 2]);
    }
    std::vector<py::ssize_t> leading() const {
        return {shape.begin(), shape.end() - 2};
    }
};

// What a function is given: a linops operator or Hamiltonian, or anything numpy.asarray
// accepts, as a float64 or complex128 stack of square matrices.
struct Input {
    bool complex = false;
    bool object = false;  // a linops object: solved from a private copy of its matrix
    py::object keep;      // keeps an array's storage alive
    arma::Mat<double> own_real;
    arma::Mat<cx> own_cplx;
    Source<double> real;
    Source<cx> cplx;
};

// Read once every other argument has been converted (which runs Python code that may resize
// an object). An object's matrix is copied (unless `copy_object` is false: then only its size
// is read), with no Python code between the look at its storage and the copy, so that the
// solve runs on storage that no other thread can free.
void read_input(Input &in, const std::string &function, py::handle a, bool copy_object = true);

// Whether a is a linops operator or Hamiltonian.
bool is_operator(py::handle a);

// Python's view of a result block: shape `leading + tail`, C order over the stack, each
// matrix column-major (as LAPACK writes it).
template <typename T>
py::array stacked(const std::vector<py::ssize_t> &leading, std::vector<py::ssize_t> tail) {
    std::vector<py::ssize_t> shape(leading);
    shape.insert(shape.end(), tail.begin(), tail.end());
    std::vector<py::ssize_t> strides(shape.size());
    auto step = static_cast<py::ssize_t>(sizeof(T));
    if (tail.size() == 2) {
        strides[shape.size() - 2] = step;
        strides[shape.size() - 1] = step * tail[0];
        step *= tail[0] * tail[1];
    } else {
        strides[shape.size() - 1] = step;
        step *= tail[0];
    }
    for (std::size_t d = leading.size(); d-- > 0;) {
        strides[d] = step;
        step *= leading[d];
    }
    return py::array(py::dtype::of<T>(), shape, strides);
}

inline bool finite(double v) {
    return std::isfinite(v);
}
inline bool finite(const cx &v) {
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}
inline double conj_of(double v) {
    return v;
}
inline cx conj_of(const cx &v) {
    return std::conj(v);
}

// The first element (i, j), in row order, of the upper triangle of the n x n matrix whose
// transpose is the column-major t, that is not finite (a diagonal element's imaginary part is
// not read), or false.
template <typename T>
bool upper_not_finite(const T *t, std::size_t n, std::size_t &i_bad, std::size_t &j_bad) {
    for (std::size_t i = 0; i < n; ++i) {
        const T *row = t + i * n;
        if (!std::isfinite(std::real(row[i]))) {
            i_bad = j_bad = i;
            return true;
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!finite(row[j])) {
                i_bad = i;
                j_bad = j;
                return true;
            }
        }
    }
    return false;
}

template <typename T>
bool any_not_finite(const T *a, std::size_t n, std::size_t &i_bad, std::size_t &j_bad) {
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!finite(a[j * n + i])) {
                i_bad = i;
                j_bad = j;
                return true;
            }
        }
    }
    return false;
}

}  // namespace varsko::linops_numpy::solver
