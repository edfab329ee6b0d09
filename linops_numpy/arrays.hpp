#pragma once

#include "contract/pybind11_internals.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <armadillo>
#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <complex>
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

// A new uninitialised array of T with the given shape and byte strides, made by numpy's own
// constructor: nothing is allocated but the array.
template <typename T>
py::array new_array(int ndim, const py::ssize_t *shape, const py::ssize_t *strides) {
    PyObject *out = pybind11_internals::new_array_from_descr(
        py::dtype::of<T>().release().ptr(), ndim, shape, strides);
    if (out == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::array>(out);
}

// A new array holding a copy of m, in m's own column-major order (Fortran order).
template <typename T>
py::array matrix_array(const char *function, const arma::Mat<T> &m) {
    const py::ssize_t shape[2]
        = {numpy_extent(function, m.n_rows), numpy_extent(function, m.n_cols)};
    const py::ssize_t strides[2]
        = {static_cast<py::ssize_t>(sizeof(T)), static_cast<py::ssize_t>(sizeof(T)) * shape[0]};
    py::array out = new_array<T>(2, shape, strides);
    if (m.n_elem > 0) {
        std::memcpy(out.mutable_data(), m.memptr(), m.n_elem * sizeof(T));
    }
    return out;
}

// A new 1-D array holding a copy of v.
template <typename T>
py::array column_array(const char *function, const arma::Col<T> &v) {
    const py::ssize_t shape[1] = {numpy_extent(function, v.n_elem)};
    const py::ssize_t strides[1] = {static_cast<py::ssize_t>(sizeof(T))};
    py::array out = new_array<T>(1, shape, strides);
    if (v.n_elem > 0) {
        std::memcpy(out.mutable_data(), v.memptr(), v.n_elem * sizeof(T));
    }
    return out;
}

// The edges of a tile that the 4 x 4 blocks leave, element by element.
inline void transpose_edges(double *dst,
                            const double *src,
                            std::size_t rows,
                            std::size_t cols,
                            std::size_t i0,
                            std::size_t i1,
                            std::size_t j0,
                            std::size_t j1,
                            std::size_t i_done,
                            std::size_t j_done) {
    for (std::size_t i = i0; i < i1; ++i) {
        for (std::size_t j = (i < i_done ? j_done : j0); j < j1; ++j) {
            dst[j * rows + i] = src[i * cols + j];
        }
    }
}

// Copies a row-major rows x cols block of doubles into column-major storage in tiles that stay
// in cache, four rows and four columns at a time: a 4 x 4 transpose in AVX registers.
__attribute__((target("avx"))) inline void
transpose_rows_avx(double *dst, const double *src, std::size_t rows, std::size_t cols) {
    constexpr std::size_t tile = 64;
    for (std::size_t i0 = 0; i0 < rows; i0 += tile) {
        const std::size_t i1 = i0 + tile < rows ? i0 + tile : rows;
        const std::size_t i_done = i0 + (i1 - i0) / 4 * 4;
        for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
            const std::size_t j1 = j0 + tile < cols ? j0 + tile : cols;
            const std::size_t j_done = j0 + (j1 - j0) / 4 * 4;
            for (std::size_t i = i0; i < i_done; i += 4) {
                const double *r = src + i * cols;
                for (std::size_t j = j0; j < j_done; j += 4) {
                    const __m256d r0 = _mm256_loadu_pd(r + j);
                    const __m256d r1 = _mm256_loadu_pd(r + cols + j);
                    const __m256d r2 = _mm256_loadu_pd(r + 2 * cols + j);
                    const __m256d r3 = _mm256_loadu_pd(r + 3 * cols + j);
                    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
                    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
                    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
                    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
                    double *d = dst + j * rows + i;
                    _mm256_storeu_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
                    _mm256_storeu_pd(d + rows, _mm256_permute2f128_pd(t1, t3, 0x20));
                    _mm256_storeu_pd(d + 2 * rows, _mm256_permute2f128_pd(t0, t2, 0x31));
                    _mm256_storeu_pd(d + 3 * rows, _mm256_permute2f128_pd(t1, t3, 0x31));
                }
            }
            transpose_edges(dst, src, rows, cols, i0, i1, j0, j1, i_done, j_done);
        }
    }
}

// The same for complex doubles, two rows and two columns at a time: each AVX register holds
// two elements of a row, and one lane swap makes them two elements of a column.
__attribute__((target("avx"))) inline void transpose_rows_avx(std::complex<double> *dst,
                                                              const std::complex<double> *src,
                                                              std::size_t rows,
                                                              std::size_t cols) {
    constexpr std::size_t tile = 32;
    for (std::size_t i0 = 0; i0 < rows; i0 += tile) {
        const std::size_t i1 = i0 + tile < rows ? i0 + tile : rows;
        const std::size_t i_done = i0 + (i1 - i0) / 2 * 2;
        for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
            const std::size_t j1 = j0 + tile < cols ? j0 + tile : cols;
            const std::size_t j_done = j0 + (j1 - j0) / 2 * 2;
            for (std::size_t i = i0; i < i_done; i += 2) {
                const auto *r = reinterpret_cast<const double *>(src + i * cols);
                for (std::size_t j = j0; j < j_done; j += 2) {
                    const __m256d r0 = _mm256_loadu_pd(r + 2 * j);
                    const __m256d r1 = _mm256_loadu_pd(r + 2 * (cols + j));
                    auto *d = reinterpret_cast<double *>(dst + j * rows + i);
                    _mm256_storeu_pd(d, _mm256_permute2f128_pd(r0, r1, 0x20));
                    _mm256_storeu_pd(d + 2 * rows, _mm256_permute2f128_pd(r0, r1, 0x31));
                }
            }
            for (std::size_t i = i0; i < i1; ++i) {
                for (std::size_t j = (i < i_done ? j_done : j0); j < j1; ++j) {
                    dst[j * rows + i] = src[i * cols + j];
                }
            }
        }
    }
}

// Whether the processor has AVX and the system saves its registers (CPUID leaf 1: AVX and
// OSXSAVE; XCR0: the SSE and AVX state), asked of the processor itself: the C++ runtime of the
// portable wheel's compiler has no __builtin_cpu_supports.
inline bool processor_has_avx() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) {
        return false;
    }
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6U) == 6U;
}

// Copies a rows x cols array with byte strides (s0, s1) into column-major storage: one copy
// for column-major input, the AVX kernels for row-major input where the processor has AVX,
// and otherwise tiles, so that a row-major source is read a cache line at a time.
template <typename T>
void copy_into(
    T *dst, const char *src, std::size_t rows, std::size_t cols, py::ssize_t s0, py::ssize_t s1) {
    const auto item = static_cast<py::ssize_t>(sizeof(T));
    if (s0 == item && (cols <= 1 || s1 == static_cast<py::ssize_t>(rows) * item)) {
        std::memcpy(dst, src, rows * cols * sizeof(T));
        return;
    }
    static const bool avx = processor_has_avx();
    if (avx && s1 == item && s0 == static_cast<py::ssize_t>(cols) * item) {
        transpose_rows_avx(dst, reinterpret_cast<const T *>(src), rows, cols);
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
// a real class (the class of `target`, which the messages name), exactly `ndim` dimensions.
// No text is made unless a check fails.
py::array checked_array(py::handle value, bool complex_target, int ndim, py::handle target);

// `checked` as an aligned array of T in native byte order, with any strides (a copy only
// where the element type differs).
template <typename T>
py::array converted_array(const py::array &checked) {
    constexpr int aligned = 0x0100;  // NPY_ARRAY_ALIGNED
    return py::array_t<T, py::array::forcecast | aligned>(checked);
}

}  // namespace varsko::linops_numpy
