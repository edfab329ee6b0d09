// eigh and eigvalsh: LAPACK's Hermitian drivers over a stack, with index or value subsets, and
// the closed form of 2 x 2 matrices.
#include "linops_numpy/functions.hpp"
#include "linops_numpy/solver_arrays.hpp"
#include "linops_numpy/solver_lapack.hpp"
#include "linops_numpy/solver_request.hpp"
#include "linops_numpy/solver_stack.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace varsko::linops_numpy {

namespace solver {
namespace {

// One thread's LAPACK storage for the Hermitian drivers, sized by a workspace query on the
// first matrix it solves (every matrix of a call has the same size).
template <typename T>
struct Hermitian {
    const Request &req;
    Driver driver;
    blas_int n;
    std::vector<T> work;
    std::vector<double> rwork;
    std::vector<blas_int> iwork, isuppz, ifail;
    bool sized = false;

    Hermitian(const Request &r, Driver d, std::size_t size)
        : req(r), driver(d), n(static_cast<blas_int>(size)) {}

    // a holds the transpose of the matrix: LAPACK reads its lower triangle, which is the
    // matrix's upper one (for a complex matrix, conjugated). OpenBLAS's reductions run the
    // lower triangle 4 % faster on one thread and about 20 % faster on four (n = 4000), and a
    // C-order array is then copied as it lies.
    blas_int call(T *a, double *w, T *z, blas_int &m, bool query) {
        HermitianCall<T> c;
        c.jobz = req.vectors ? 'V' : 'N';
        c.range = req.range;
        c.n = n;
        c.a = a;
        c.lda = c.ldz = std::max<blas_int>(1, n);
        c.vl = req.vl;
        c.vu = req.vu;
        c.il = req.il;
        c.iu = req.iu;
        c.m = n;
        c.w = w;
        c.z = z;
        c.isuppz = isuppz.data();
        c.ifail = ifail.data();
        T wq = 0.0;
        double rq = 0.0;
        blas_int iq = 0;
        // zheev takes a fixed size of rwork, and the evx drivers of rwork and iwork: a query
        // asks for neither.
        const bool fixed = driver == Driver::ev || driver == Driver::evx;
        c.work = query ? &wq : work.data();
        c.lwork = query ? -1 : static_cast<blas_int>(work.size());
        c.rwork = query && !fixed ? &rq : rwork.data();
        c.lrwork = query ? -1 : static_cast<blas_int>(rwork.size());
        c.iwork = query && !fixed ? &iq : iwork.data();
        c.liwork = query ? -1 : static_cast<blas_int>(iwork.size());
        switch (driver) {
            case Driver::evd:
            case Driver::automatic:
                lapack_traits<T>::evd(c);
                break;
            case Driver::ev:
                lapack_traits<T>::ev(c);
                break;
            case Driver::evr:
                lapack_traits<T>::evr(c);
                break;
            case Driver::evx:
                lapack_traits<T>::evx(c);
                break;
        }
        m = c.m;
        if (query) {
            work.resize(static_cast<std::size_t>(std::max(1.0, std::real(wq))));
            // The real drivers take no rwork, and zheev and zheevx a fixed size of it.
            if (is_complex<T> && !fixed) {
                rwork.resize(static_cast<std::size_t>(std::max(1.0, rq)));
            }
            iwork.resize(static_cast<std::size_t>(std::max<blas_int>(iq, 5 * n)) + 1);
        }
        return c.info;
    }

    // Solves the column-major matrix in a (overwritten): values into w (room for n), vectors
    // into z (n x m; for evd and ev they are left in a instead). Returns LAPACK's info.
    blas_int solve(T *a, double *w, T *z, blas_int &m) {
        if (!sized) {
            const auto size = static_cast<std::size_t>(n);
            isuppz.resize(2 * size + 2);
            ifail.resize(size + 1);
            rwork.resize(7 * size + 1);  // zheev and zheevx: fixed sizes
            if (driver == Driver::evx) {
                iwork.resize(5 * size + 1);
            }
            const blas_int info = call(a, w, z, m, true);
            if (info != 0) {
                return info;
            }
            sized = true;
        }
        return call(a, w, z, m, false);
    }
};

// A 2 x 2 matrix through LAPACK's closed form (dlaev2/zlaev2), which its drivers reach only
// after a reduction of several BLAS calls: t holds the transpose (t[1] is the upper element),
// w gets the values in ascending order, z (if not null) their vectors, column-major.
template <typename T>
void solve_2x2(const T *t, double *w, T *z) {
    double rt1 = 0.0, rt2 = 0.0, cs = 0.0;
    T sn = 0.0;
    lapack_traits<T>::laev2(&t[0], &t[1], &t[3], &rt1, &rt2, &cs, &sn);
    // (cs, sn) belongs to rt1, (-conj(sn), cs) to rt2; rt1 is the larger in magnitude.
    const bool swap = rt1 > rt2;
    w[0] = swap ? rt2 : rt1;
    w[1] = swap ? rt1 : rt2;
    if (z != nullptr) {
        const T v1[2] = {cs, sn}, v2[2] = {-conj_of(sn), cs};
        const T *lo = swap ? v2 : v1, *hi = swap ? v1 : v2;
        z[0] = lo[0];
        z[1] = lo[1];
        z[2] = hi[0];
        z[3] = hi[1];
    }
}

bool in_place(Driver d) {
    return d == Driver::evd || d == Driver::ev || d == Driver::automatic;
}

template <typename T>
py::object hermitian(const Request &req, const Source<T> &src) {
    const std::size_t n = src.n, count = src.count;
    const Driver driver = req.driver == Driver::automatic
                              ? automatic_driver(req, is_complex<T>, n, lapack::blas_threads())
                              : req.driver;
    // Measured on stacks of 10^5: zheevd takes 0.45 us a 2 x 2 matrix on one thread, and
    // threads barely help, since its BLAS calls queue for OpenBLAS's buffer lock (4 threads
    // took 1.5x the time of one); the closed form takes a few nanoseconds.
    const bool closed_form = n == 2 && req.driver == Driver::automatic && req.range == 'A';
    const bool direct = req.range != 'V';  // the number of pairs is known beforehand
    const std::size_t m_known
        = req.range == 'I' ? static_cast<std::size_t>(req.iu - req.il + 1) : n;
    const auto leading = src.leading();
    const auto ln = static_cast<py::ssize_t>(n);
    const auto lm = static_cast<py::ssize_t>(m_known);
    py::array values = stacked<double>(leading, {lm});
    py::array vectors;
    if (req.vectors) {
        vectors = stacked<T>(leading, {ln, lm});
    }
    // Where the number of pairs is known only afterwards, they are kept here first.
    std::vector<double> w_all(direct ? 0 : count * n);
    std::vector<T> z_all(direct || !req.vectors ? 0 : count * n * n);
    std::vector<blas_int> found(count, static_cast<blas_int>(m_known));
    auto *w_out = static_cast<double *>(values.mutable_data());
    T *z_out = req.vectors ? static_cast<T *>(vectors.mutable_data()) : nullptr;

    Failure failure;
    const auto solve_block = [&](std::size_t begin, std::size_t end) {
        if (n == 0) {
            return;
        }
        Hermitian<T> solver(req, driver, n);
        // Armadillo's allocator puts a large block on huge pages, as numpy does with its
        // arrays: LAPACK's reduction sweeps the whole matrix many times.
        arma::Col<T> a(n * n, arma::fill::none);
        std::vector<double> w(n);
        for (std::size_t b = begin; b < end && !failure.halted(); ++b) {
            T *z = !req.vectors ? nullptr
                   : direct     ? z_out + b * n * m_known
                                : z_all.data() + b * n * n;
            T *target = req.vectors && in_place(driver) ? z : a.memptr();
            src.copy_transposed(b, target);
            std::size_t i = 0, j = 0;
            if (upper_not_finite(target, n, i, j)) {
                failure.record(b, false, not_finite_text("the upper triangle", i, j));
                return;
            }
            if constexpr (is_complex<T>) {
                // zheevr scales by the largest modulus of every element (zlansy), the
                // diagonal's imaginary parts included, which no other step reads.
                for (std::size_t k = 0; k < n; ++k) {
                    target[k * n + k].imag(0.0);
                }
            }
            if (closed_form) {
                solve_2x2(target, w_out + b * 2, z);
                continue;
            }
            blas_int m = 0;
            const blas_int info = solver.solve(target, w.data(), z, m);
            if (info != 0) {
                failure.record(b, info > 0, lapack_text(info));
                return;
            }
            found[b] = m;
            if (is_complex<T> && z != nullptr) {
                // LAPACK solved the conjugate: its vectors are the conjugates of ours.
                std::for_each(
                    z, z + n * static_cast<std::size_t>(m), [](T &x) { x = conj_of(x); });
            }
            double *w_dst = direct ? w_out + b * m_known : w_all.data() + b * n;
            std::memcpy(w_dst, w.data(), static_cast<std::size_t>(m) * sizeof(double));
        }
    };
    run_released(count, n, failure, solve_block);
    failure.raise(req.function, count);
    if (direct) {
        if (req.vectors) {
            return py::make_tuple(values, vectors);
        }
        return std::move(values);
    }
    // By value: every matrix of a stack must give the same number of pairs.
    const blas_int m = count ? found[0] : 0;
    for (std::size_t b = 1; b < count; ++b) {
        if (found[b] != m) {
            throw py::value_error(req.function + "(): subset_by_value gives " + std::to_string(m)
                                  + " eigenvalues for matrix 0 of the stack but "
                                  + std::to_string(found[b]) + " for matrix " + std::to_string(b)
                                  + "; a stack needs the same number for every matrix");
        }
    }
    const auto mu = static_cast<std::size_t>(m);
    py::array v_sub = stacked<double>(leading, {static_cast<py::ssize_t>(m)});
    auto *wv = static_cast<double *>(v_sub.mutable_data());
    for (std::size_t b = 0; b < count; ++b) {
        std::copy_n(w_all.data() + b * n, mu, wv + b * mu);
    }
    if (!req.vectors) {
        return std::move(v_sub);
    }
    py::array z_sub = stacked<T>(leading, {ln, static_cast<py::ssize_t>(m)});
    T *zv = static_cast<T *>(z_sub.mutable_data());
    for (std::size_t b = 0; b < count; ++b) {
        std::copy_n(z_all.data() + b * n * n, n * mu, zv + b * n * mu);
    }
    return py::make_tuple(v_sub, z_sub);
}

py::object hermitian_entry(const char *function,
                           py::handle a,
                           bool vectors,
                           py::handle by_index,
                           py::handle by_value,
                           py::handle driver) {
    Request req = make_request(function, vectors, by_index, by_value, driver);
    // An object with no subset and no driver goes to eigh(), which copies the matrix itself.
    const bool as_eigen
        = vectors && req.range == 'A' && req.driver == Driver::automatic && is_operator(a);
    Input in;
    read_input(in, function, a, !as_eigen);
    const std::size_t n = in.complex ? in.cplx.n : in.real.n;
    fit(req, n);
    if (as_eigen) {
        return eigh(a);  // what eigen stores, bit for bit
    }
    if (n == 0 && req.range == 'V') {
        req.range = 'A';
    }
    return in.complex ? hermitian(req, in.cplx) : hermitian(req, in.real);
}

}  // namespace
}  // namespace solver

py::object solve_eigh(py::handle a,
                      bool eigvals_only,
                      py::handle subset_by_index,
                      py::handle subset_by_value,
                      py::handle driver) {
    return solver::hermitian_entry(
        "eigh", a, !eigvals_only, subset_by_index, subset_by_value, driver);
}

py::object solve_eigvalsh(py::handle a,
                          py::handle subset_by_index,
                          py::handle subset_by_value,
                          py::handle driver) {
    return solver::hermitian_entry("eigvalsh", a, false, subset_by_index, subset_by_value, driver);
}

}  // namespace varsko::linops_numpy
