// eig and eigvals: LAPACK's general driver (geev) over a stack, values and right vectors as
// complex numbers.
#include "linops_numpy/functions.hpp"
#include "linops_numpy/solver_arrays.hpp"
#include "linops_numpy/solver_lapack.hpp"
#include "linops_numpy/solver_stack.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace varsko::linops_numpy {

namespace solver {
namespace {

// The general solver, geev: values (and right vectors, unit length) as complex numbers. The
// real driver gives them as real and imaginary parts, put together here.
template <typename T>
struct General {
    // Fixed for the solver's lifetime, as n is: the buffers below are sized from both once and
    // then reused for every matrix.
    bool vectors;
    blas_int n;
    std::vector<T> work;
    std::vector<double> wr, wi, vr, rwork;
    bool sized = false;

    // geev on a with `lwork` elements of workspace at `work_p` (-1: a workspace query).
    blas_int call(T *a, cx *w, cx *z, T *work_p, blas_int lwork) {
        GeneralCall<T> c;
        c.jobvr = vectors ? 'V' : 'N';
        c.n = n;
        c.a = a;
        c.lda = std::max<blas_int>(1, n);
        // LAPACK requires a leading dimension of at least 1 even for vectors it is not asked to
        // compute.
        c.ldvr = vectors ? c.lda : 1;
        c.work = work_p;
        c.lwork = lwork;
        // Stands in for the vector array when z is null: with jobvr 'N' LAPACK does not reference
        // it, and ldvr is then 1.
        [[maybe_unused]] cx no_vectors = 0.0;
        if constexpr (is_complex<T>) {
            c.w = w;
            c.vr = vectors ? z : &no_vectors;
            c.rwork = rwork.data();
        } else {
            c.wr = wr.data();
            c.wi = wi.data();
            c.vr = vr.data();
        }
        lapack_traits<T>::geev(c);
        return c.info;
    }

    // Overwrites a; w needs room for n values and z for n * n elements, or z is null when no
    // vectors are wanted. Returns LAPACK's info, and for a real T w and z are filled only when it
    // is 0.
    blas_int solve(T *a, cx *w, cx *z) {
        const auto size = static_cast<std::size_t>(n);
        if (!sized) {
            // These arrays must exist before the query, since call passes their pointers each
            // time.
            if constexpr (is_complex<T>) {
                rwork.resize(2 * size + 1);
            } else {
                wr.resize(size);
                wi.resize(size);
                vr.resize(vectors ? size * size : 1);
            }
            T q = 0.0;
            // A query only writes the best workspace size into q and leaves the matrix in a
            // intact, so the same a is solved below.
            const blas_int info = call(a, w, z, &q, -1);
            if (info != 0) {
                return info;
            }
            work.resize(static_cast<std::size_t>(std::max(1.0, std::real(q))));
            sized = true;
        }
        const blas_int info = call(a, w, z, work.data(), static_cast<blas_int>(work.size()));
        if constexpr (!is_complex<T>) {
            if (info == 0) {
                put_together(w, z);
            }
        }
        return info;
    }

    // The real driver puts a conjugate pair side by side, positive imaginary part first. With n =
    // 2, wi = {1, -1} and vr = {a0, a1, b0, b1}, z becomes {a0 + i b0, a1 + i b1, a0 - i b0, a1 -
    // i b1}.
    void put_together(cx *w, cx *z) const {
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t k = 0; k < size; ++k) {
            w[k] = {wr[k], wi[k]};
        }
        if (!vectors) {
            return;
        }
        // A complex pair (k, k + 1) is stored as the real and imaginary parts of vector k.
        for (std::size_t k = 0; k < size; ++k) {
            if (wi[k] != 0.0 && k + 1 < size) {
                for (std::size_t i = 0; i < size; ++i) {
                    const double re = vr[k * size + i], im = vr[(k + 1) * size + i];
                    z[k * size + i] = {re, im};
                    z[(k + 1) * size + i] = {re, -im};
                }
                // Vector k + 1 is already written as the conjugate, so the loop must step over it.
                ++k;
            } else {
                for (std::size_t i = 0; i < size; ++i) {
                    z[k * size + i] = vr[k * size + i];
                }
            }
        }
    }
};

template <typename T>
py::object general(const std::string &function, bool vectors, const Source<T> &src) {
    const std::size_t n = src.n, count = src.count;
    const auto leading = src.leading();
    const auto ln = static_cast<py::ssize_t>(n);
    // Matrix b owns n values from b * n and n * n vector elements from b * n * n: with n = 2,
    // matrix 1 starts at w_out + 2 and z_out + 4. Blocks therefore write to disjoint ranges.
    py::array values = stacked<cx>(leading, {ln});
    py::array z_arr;
    if (vectors) {
        z_arr = stacked<cx>(leading, {ln, ln});
    }
    auto *w_out = static_cast<cx *>(values.mutable_data());
    cx *z_out = vectors ? static_cast<cx *>(z_arr.mutable_data()) : nullptr;
    Failure failure;
    const auto solve_block = [&](std::size_t begin, std::size_t end) {
        if (n == 0) {
            return;
        }
        // Each block has its own workspace and matrix copy, because geev overwrites both.
        General<T> solver{vectors, static_cast<blas_int>(n), {}, {}, {}, {}, {}};
        arma::Col<T> a(n * n, arma::fill::none);
        for (std::size_t b = begin; b < end && !failure.halted(); ++b) {
            src.copy(b, a.memptr());
            std::size_t i = 0, j = 0;
            // Checked before the solve, while the copy still holds the input, so that i and j can
            // name the offending element.
            if (any_not_finite(a.memptr(), n, i, j)) {
                failure.record(b, false, not_finite_text("the matrix", i, j));
                return;
            }
            const blas_int info
                = solver.solve(a.memptr(), w_out + b * n, vectors ? z_out + b * n * n : nullptr);
            if (info != 0) {
                // A positive info means the QR iteration did not converge, a negative one an
                // illegal argument; the flag keeps the two apart.
                failure.record(b, info > 0, lapack_text(info));
                return;
            }
        }
    };
    run_released(count, n, failure, solve_block);
    // Failures are only recorded inside the blocks and raised here, before any result is returned.
    failure.raise(function, count);
    if (vectors) {
        return py::make_tuple(values, z_arr);
    }
    return std::move(values);
}

py::object general_entry(const char *function, py::handle a, bool vectors) {
    Input in;
    read_input(in, function, a);
    // The input's type picks the driver, but both branches return complex arrays, even when every
    // eigenvalue is real.
    return in.complex ? general(function, vectors, in.cplx) : general(function, vectors, in.real);
}

}  // namespace
}  // namespace solver

py::object solve_eig(py::handle a) {
    return solver::general_entry("eig", a, true);
}

py::object solve_eigvals(py::handle a) {
    return solver::general_entry("eigvals", a, false);
}

}  // namespace varsko::linops_numpy
