#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <armadillo>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace varsko::linops_numpy {

namespace py = pybind11;

// A numpy dimension is a signed size: Armadillo's sizes beyond that (set_size(-1, 0) makes an
// 18446744073709551615 x 0 matrix) have no array.
inline py::ssize_t numpy_extent(const char *function, arma::uword n) {
    if (n > static_cast<arma::uword>(PY_SSIZE_T_MAX)) {
        throw py::value_error(std::string(function) + "(): a dimension of " + std::to_string(n)
                              + " does not fit in a numpy array");
    }
    return static_cast<py::ssize_t>(n);
}

// A new array holding a copy of m, in m's own column-major order (Fortran order).
template <typename T>
py::array matrix_array(const char *function, const arma::Mat<T> &m) {
    py::array_t<T, py::array::f_style> out(
        {numpy_extent(function, m.n_rows), numpy_extent(function, m.n_cols)});
    if (m.n_elem > 0) {
        std::memcpy(out.mutable_data(), m.memptr(), m.n_elem * sizeof(T));
    }
    return std::move(out);
}

// A new 1-D array holding a copy of v.
template <typename T>
py::array column_array(const char *function, const arma::Col<T> &v) {
    py::array_t<T> out(std::vector<py::ssize_t>{numpy_extent(function, v.n_elem)});
    if (v.n_elem > 0) {
        std::memcpy(out.mutable_data(), v.memptr(), v.n_elem * sizeof(T));
    }
    return std::move(out);
}

// Copies a rows x cols array with byte strides (s0, s1) into column-major storage, in tiles
// so that a row-major source is read a cache line at a time.
template <typename T>
void copy_into(
    T *dst, const char *src, std::size_t rows, std::size_t cols, py::ssize_t s0, py::ssize_t s1) {
    const auto item = static_cast<py::ssize_t>(sizeof(T));
    if (s0 == item && (cols <= 1 || s1 == static_cast<py::ssize_t>(rows) * item)) {
        std::memcpy(dst, src, rows * cols * sizeof(T));
        return;
    }
    constexpr std::size_t tile = 32;
    for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
        const std::size_t j1 = j0 + tile < cols ? j0 + tile : cols;
        for (std::size_t i0 = 0; i0 < rows; i0 += tile) {
            const std::size_t i1 = i0 + tile < rows ? i0 + tile : rows;
            for (std::size_t j = j0; j < j1; ++j) {
                const char *col = src + static_cast<py::ssize_t>(j) * s1;
                T *out = dst + j * rows;
                for (std::size_t i = i0; i < i1; ++i) {
                    std::memcpy(out + i, col + static_cast<py::ssize_t>(i) * s0, sizeof(T));
                }
            }
        }
    }
}

// numpy.asarray(value) after the checks of from_numpy: numbers only, no complex values into
// a real class (`target` names the class), exactly `ndim` dimensions.
py::array
checked_array(py::handle value, bool complex_target, int ndim, const std::string &target);

// `checked` as an aligned array of T in native byte order, with any strides (a copy only
// where the element type differs).
template <typename T>
py::array converted_array(const py::array &checked) {
    constexpr int aligned = 0x0100;  // NPY_ARRAY_ALIGNED
    return py::array_t<T, py::array::forcecast | aligned>(checked);
}

}  // namespace varsko::linops_numpy
