// Sparse Hermitian solvers: eigsh (thick-restart Lanczos) and the kernel polynomial density of
// states, on scipy.sparse matrices and on operators with a matrix-vector product.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <string>

namespace varsko::linops_numpy::sparse {

namespace py = pybind11;
using cx = std::complex<double>;

// Rows per chunk of every kernel: reductions add the chunks' partial sums in chunk order, so a
// result is the same whatever the number of threads.
constexpr std::size_t chunk_rows = 4096;

inline double conj_of(double x) {
    return x;
}
inline cx conj_of(cx x) {
    return std::conj(x);
}
inline double real_of(double x) {
    return x;
}
inline double real_of(cx x) {
    return x.real();
}
// Products written out: std::complex's operator* checks for infinities and NaN (C99 Annex G)
// and keeps the compiler from vectorising the loops.
inline double mul(double a, double b) {
    return a * b;
}
inline cx mul(cx a, cx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// conj(a) * b
inline double cmul(double a, double b) {
    return a * b;
}
inline cx cmul(cx a, cx b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.real() * b.imag() - a.imag() * b.real()};
}
inline double abs2(double x) {
    return x * x;
}
inline double abs2(cx x) {
    return std::norm(x);
}

// A Hermitian operator of order n. apply() is called with the interpreter lock held; a
// native product releases it for its own work.
template <typename T>
class Operator {
public:
    explicit Operator(std::size_t size) : order(size) {}
    virtual ~Operator() = default;
    Operator(const Operator &) = delete;
    Operator &operator=(const Operator &) = delete;
    Operator(Operator &&) = delete;
    Operator &operator=(Operator &&) = delete;
    // y = A x
    virtual void apply(const T *x, T *y) = 0;
    // One Chebyshev step of the rescaled operator, (A - center) / half: y = 2 (A x - center x)
    // / half - y, with xx = <x|x> and yx = <y|x> of the new y (chunked sums).
    virtual void chebyshev(const T *x, T *y, double center, double half, double &xx, T &yx);
    // Y = A X for nvec vectors, X and Y row-major n x nvec (row i holds entry i of every
    // vector). The default calls apply() once a vector.
    virtual void apply_block(const T *x, T *y, std::size_t nvec);
    // chebyshev() on nvec vectors at once, X and Y row-major n x nvec: xx[k] = <x_k|x_k> and
    // yx[k] = <y_k|x_k> of the new y, each summed as chebyshev() sums it. The default is
    // apply_block() and one pass over the block.
    virtual void chebyshev_block(
        const T *x, T *y, std::size_t nvec, double center, double half, double *xx, T *yx);
    std::size_t order;
};

struct Parsed {
    std::unique_ptr<Operator<double>> real;
    std::unique_ptr<Operator<cx>> complex;
    std::size_t n = 0;
};

// A scipy.sparse matrix or array (CSR and CSC read in place, other formats through .tocsr()),
// or an object with matvec and shape. TypeError or ValueError naming `function` otherwise.
Parsed parse_operator(py::handle a, const std::string &function);

// ValueError unless <y|A x> = <A y|x> for two pseudo-random vectors (relative 1e-10).
template <typename T>
void require_hermitian(Operator<T> &op, const std::string &function);

// MemoryError naming `what` when `bytes` exceed the memory available now.
void require_memory(const std::string &function, double bytes, const std::string &what);

// KeyboardInterrupt (or what a signal handler raised) between iterations.
void check_signals();

// Chunked kernels (OpenMP, deterministic sums).
template <typename T>
void project(const T *v, std::size_t ld, std::size_t cols, const T *w, std::size_t n, T *h);
template <typename T>
void subtract(const T *v, std::size_t ld, std::size_t cols, const T *h, std::size_t n, T *w);
// dst[:, 0:q] = V[:, 0:m] Y (Y m x q column-major); dst may be V itself.
template <typename T>
void combine(const T *v,
             std::size_t ld,
             std::size_t m,
             const T *y,
             std::size_t q,
             std::size_t n,
             T *dst,
             std::size_t ld_dst);
template <typename T>
double norm2(const T *w, std::size_t n);

void define_eigsh(py::module_ &m);
void define_kpm(py::module_ &m);

}  // namespace varsko::linops_numpy::sparse

namespace varsko::linops_numpy {
// Adds eigsh, NoConvergence, kpm_moments and dos_kpm to the module.
void define_sparse(pybind11::module_ &m);
}  // namespace varsko::linops_numpy
