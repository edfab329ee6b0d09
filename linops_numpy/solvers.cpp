// eigh, eigvalsh, eig and eigvals of linops objects and of arrays (single matrices and stacks),
// with LAPACK's Hermitian drivers and index or value subsets.
#include "linops_numpy/arrays.hpp"
#include "linops_numpy/docstrings.hpp"
#include "linops_numpy/functions.hpp"
#include "contract/lock_release.hpp"
#include "linops_numpy/lapack.hpp"
#include "linops_numpy/objects.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace varsko::linops_numpy {

namespace {

using lapack::blas_int;
using cx = std::complex<double>;

// The interpreter lock is let go only around work on private buffers and on arrays this call
// holds, never on a linops object's storage (another thread could resize it meanwhile): an
// object's matrix is copied first, with the lock held.

enum class Driver { automatic, evd, evr, evx, ev };

struct Request {
    std::string function;
    bool vectors = true;
    char range = 'A';  // 'A' all, 'I' by index, 'V' by value
    blas_int il = 0;   // 1-based, inclusive (LAPACK's convention)
    blas_int iu = 0;
    double vl = 0.0;
    double vu = 0.0;
    long long lo = 0;  // subset_by_index as given, checked against n by fit()
    long long hi = 0;
    Driver driver = Driver::automatic;
};

std::string shape_text(const std::vector<py::ssize_t> &shape) {
    std::string s = "(";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        s += (k ? ", " : "") + std::to_string(shape[k]);
    }
    return s + (shape.size() == 1 ? ",)" : ")");
}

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

// The first failure of a stack, by item: raised once the workers are done.
struct Failure {
    std::mutex lock;
    std::atomic<bool> failed{false};
    // Set when Ctrl-C (or another signal handler's exception) ends the call: the workers stop
    // before their next matrix.
    std::atomic<bool> interrupted{false};
    std::size_t item = std::numeric_limits<std::size_t>::max();
    bool not_converged = false;
    std::string message;

    void record(std::size_t b, bool lapack_failed, std::string text) {
        std::lock_guard<std::mutex> guard(lock);
        if (b < item) {
            item = b;
            not_converged = lapack_failed;
            message = std::move(text);
        }
        failed = true;
    }
    bool halted() const {
        return failed || interrupted;
    }
    void raise(const std::string &function, std::size_t count) const {
        if (!failed) {
            return;
        }
        std::string where = count > 1 ? " (matrix " + std::to_string(item) + " of the stack)" : "";
        if (not_converged) {
            py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
            PyErr_SetString(error.ptr(), (function + "(): " + message + where).c_str());
            throw py::error_already_set();
        }
        throw py::value_error(function + "(): " + message + where);
    }
};

std::string not_finite_text(const char *part, std::size_t i, std::size_t j) {
    return "element (" + std::to_string(i) + ", " + std::to_string(j) + ") of " + part
           + " is not finite";
}

std::string lapack_text(blas_int info) {
    return "the solver did not converge (LAPACK info " + std::to_string(info) + ")";
}

// Runs body(begin, end) over [0, count) on up to `threads` threads (the calling one among
// them), in contiguous blocks.
template <typename Body>
void spread(std::size_t count, std::size_t threads, Body body) {
    threads = std::max<std::size_t>(1, std::min(threads, count));
    if (threads == 1) {
        body(std::size_t{0}, count);
        return;
    }
    // A worker's exception (its scratch memory not found) is raised in the calling thread,
    // after every worker has ended.
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const std::size_t block = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * block);
        const std::size_t end = std::min(count, begin + block);
        workers.emplace_back([&body, &errors, t, begin, end] {
            try {
                body(begin, end);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    try {
        body(std::size_t{0}, std::min(count, block));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (auto &w : workers) {
        w.join();
    }
    for (const auto &e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

// How many threads a stack of `count` n x n matrices is spread over: OpenBLAS's own thread
// count (OPENBLAS_NUM_THREADS) up to 4, and no more than keeps each one busy for some
// microseconds.
std::size_t stack_threads(std::size_t count, std::size_t n) {
    if (count < 2) {
        return 1;
    }
    // Measured on 15 cores, stacks of n = 8 to 256: 4 threads gave 2.2-3.1x one thread's speed,
    // 8 and 15 threads less than 4 did (from n = 128 on, less than one did), as the workers'
    // LAPACK calls queue for OpenBLAS's buffer lock and its own threads.
    constexpr std::size_t best = 4;
    int blas = lapack::blas_threads();
    std::size_t most = std::min(best,
                                blas > 0 ? static_cast<std::size_t>(blas)
                                         : std::max(1u, std::thread::hardware_concurrency()));
    const double work = static_cast<double>(count) * static_cast<double>(n * n * n + 64);
    const auto busy = static_cast<std::size_t>(work / 20000.0) + 1;
    return std::min({most, busy, count});
}

// Whether a call of `count` n x n matrices is long enough (some tens of milliseconds) that
// Ctrl-C is looked for while it runs; a shorter one is not slowed by the watching thread.
bool watched(std::size_t count, std::size_t n) {
    const double work = static_cast<double>(count) * static_cast<double>(n * n * n + 64);
    return count > 1 && work > 3e7;
}

// Runs body(begin, end) over the `count` matrices of a call without the interpreter lock.
// A long stack runs on worker threads while the calling thread looks for signals every 50 ms
// (Python runs its handlers only there, with the lock held): when a handler raises
// (KeyboardInterrupt on Ctrl-C), the workers stop before their next matrix and the call raises
// that exception once they have ended. One matrix is solved on the calling thread; a signal
// then takes effect when LAPACK returns.
template <typename Body>
void run_released(std::size_t count, std::size_t n, Failure &failure, Body body) {
    const std::size_t threads = stack_threads(count, n);
    if (!watched(count, n)) {
        contract::released_lock unlocked;
        // Several workers are the stack's own threads; one may hand work to OpenBLAS's.
        const contract::blas_pool_turn turn(threads == 1 && lapack::blas_threads() > 1);
        spread(count, threads, body);
        return;
    }
    std::vector<std::exception_ptr> errors(threads);
    std::atomic<std::size_t> running{0};
    const std::size_t block = (count + threads - 1) / threads;
    auto &state = contract::lock_release_state::shared();
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    {
        std::optional<contract::released_lock> unlocked(std::in_place);
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t begin = std::min(count, t * block);
            const std::size_t end = std::min(count, begin + block);
            ++running;
            auto work = [&, t, begin, end] {
                // A fork waits for the workers' LAPACK calls, whether or not the calling
                // thread holds the interpreter lock at that moment.
                state.enter_work();
                try {
                    body(begin, end);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
                state.leave_work();
                --running;
            };
            try {
                workers.emplace_back(work);
            } catch (const std::system_error &) {
                // No thread to be had: the block runs here.
                --running;
                try {
                    body(begin, end);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
            }
        }
        auto last = std::chrono::steady_clock::now();
        auto pause = std::chrono::microseconds(50);
        while (running > 0) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
            const auto now = std::chrono::steady_clock::now();
            if (failure.interrupted || now - last < std::chrono::milliseconds(50)) {
                continue;
            }
            last = now;
            unlocked.reset();  // the lock back, for the handlers
            if (PyErr_CheckSignals() != 0) {
                PyErr_Fetch(&type, &value, &trace);
                failure.interrupted = true;
            }
            unlocked.emplace();
        }
        for (auto &w : workers) {
            w.join();
        }
    }
    if (failure.interrupted) {
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }
    for (const auto &e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

template <typename T>
constexpr bool is_complex = std::is_same_v<T, cx>;

// The LAPACK driver of a real/complex pair for T: the real one with the arguments `head` and
// `tail`, the complex one with its real workspace (`extra`, which the real driver has not)
// between them.
template <typename T,
          typename Real,
          typename Complex,
          typename Head,
          typename Extra,
          typename Tail>
void drive(Real real, Complex complex, Head head, Extra extra, Tail tail) {
    if constexpr (is_complex<T>) {
        std::apply(complex, std::tuple_cat(head, extra, tail));
    } else {
        std::apply(real, std::tuple_cat(head, tail));
    }
}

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
        const char jobz = req.vectors ? 'V' : 'N', uplo = 'L', range = req.range;
        const blas_int lda = std::max<blas_int>(1, n), ldz = lda;
        const double abstol = 0.0;
        T wq = 0.0;
        double rq = 0.0;
        blas_int iq = 0, info = 0;
        const blas_int lwork = query ? -1 : static_cast<blas_int>(work.size());
        const blas_int lrwork = query ? -1 : static_cast<blas_int>(rwork.size());
        const blas_int liwork = query ? -1 : static_cast<blas_int>(iwork.size());
        T *wp = query ? &wq : work.data();
        double *rp = query ? &rq : rwork.data();
        blas_int *ip = query ? &iq : iwork.data();
        m = n;
        switch (driver) {
            case Driver::evd:
            case Driver::automatic:
                drive<T>(lapack::dsyevd,
                         lapack::zheevd,
                         std::make_tuple(&jobz, &uplo, &n, a, &lda, w, wp, &lwork),
                         std::make_tuple(rp, &lrwork),
                         std::make_tuple(ip, &liwork, &info, 1, 1));
                break;
            case Driver::ev:
                drive<T>(lapack::dsyev,
                         lapack::zheev,
                         std::make_tuple(&jobz, &uplo, &n, a, &lda, w, wp, &lwork),
                         std::make_tuple(rwork.data()),
                         std::make_tuple(&info, 1, 1));
                break;
            case Driver::evr:
                drive<T>(lapack::dsyevr,
                         lapack::zheevr,
                         std::make_tuple(&jobz,
                                         &range,
                                         &uplo,
                                         &n,
                                         a,
                                         &lda,
                                         &req.vl,
                                         &req.vu,
                                         &req.il,
                                         &req.iu,
                                         &abstol,
                                         &m,
                                         w,
                                         z,
                                         &ldz,
                                         isuppz.data(),
                                         wp,
                                         &lwork),
                         std::make_tuple(rp, &lrwork),
                         std::make_tuple(ip, &liwork, &info, 1, 1, 1));
                break;
            case Driver::evx:
                drive<T>(lapack::dsyevx,
                         lapack::zheevx,
                         std::make_tuple(&jobz,
                                         &range,
                                         &uplo,
                                         &n,
                                         a,
                                         &lda,
                                         &req.vl,
                                         &req.vu,
                                         &req.il,
                                         &req.iu,
                                         &abstol,
                                         &m,
                                         w,
                                         z,
                                         &ldz,
                                         wp,
                                         &lwork),
                         std::make_tuple(rwork.data()),
                         std::make_tuple(iwork.data(), ifail.data(), &info, 1, 1, 1));
                break;
        }
        if (query) {
            work.resize(static_cast<std::size_t>(std::max(1.0, std::real(wq))));
            // The real drivers take no rwork, and zheev and zheevx a fixed size of it.
            if (is_complex<T> && driver != Driver::ev && driver != Driver::evx) {
                rwork.resize(static_cast<std::size_t>(std::max(1.0, rq)));
            }
            iwork.resize(static_cast<std::size_t>(std::max<blas_int>(iq, 5 * n)) + 1);
        }
        return info;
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
    if constexpr (is_complex<T>) {
        lapack::zlaev2(&t[0], &t[1], &t[3], &rt1, &rt2, &cs, &sn);
    } else {
        lapack::dlaev2(&t[0], &t[1], &t[3], &rt1, &rt2, &cs, &sn);
    }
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

template <typename T>
py::object hermitian(const Request &req, const Source<T> &src) {
    const std::size_t n = src.n, count = src.count;
    Driver driver = req.driver;
    if (driver == Driver::automatic) {
        // Measured on n = 1500 and 2000: for values only dsyevr and zheevr (which then run
        // dsterf, as dsyevd does) are as fast as any; the two-stage dsyevd_2stage and
        // zheevd_2stage were up to 2x slower at 4 threads, equal at one. Vectors: evd.
        driver = req.vectors && req.range == 'A' ? Driver::evd : Driver::evr;
    }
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
    run_released(count, n, failure, [&](std::size_t begin, std::size_t end) {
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
    });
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

// The general solver, geev: values (and right vectors, unit length) as complex numbers. The
// real driver gives them as real and imaginary parts, put together here.
template <typename T>
struct General {
    bool vectors;
    blas_int n;
    std::vector<T> work;
    std::vector<double> wr, wi, vr, rwork;
    bool sized = false;

    // geev on a with `lwork` elements of workspace at `work_p` (-1: a workspace query).
    blas_int call(T *a, cx *w, cx *z, T *work_p, blas_int lwork) {
        const char jobvl = 'N', jobvr = vectors ? 'V' : 'N';
        const blas_int lda = std::max<blas_int>(1, n), one = 1;
        blas_int info = 0;
        if constexpr (is_complex<T>) {
            cx dummy = 0.0;
            lapack::zgeev(&jobvl,
                          &jobvr,
                          &n,
                          a,
                          &lda,
                          w,
                          nullptr,
                          &one,
                          vectors ? z : &dummy,
                          vectors ? &lda : &one,
                          work_p,
                          &lwork,
                          rwork.data(),
                          &info,
                          1,
                          1);
        } else {
            lapack::dgeev(&jobvl,
                          &jobvr,
                          &n,
                          a,
                          &lda,
                          wr.data(),
                          wi.data(),
                          nullptr,
                          &one,
                          vr.data(),
                          vectors ? &lda : &one,
                          work_p,
                          &lwork,
                          &info,
                          1,
                          1);
        }
        return info;
    }

    blas_int solve(T *a, cx *w, cx *z) {
        const auto size = static_cast<std::size_t>(n);
        if (!sized) {
            if constexpr (is_complex<T>) {
                rwork.resize(2 * size + 1);
            } else {
                wr.resize(size);
                wi.resize(size);
                vr.resize(vectors ? size * size : 1);
            }
            T q = 0.0;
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
    py::array values = stacked<cx>(leading, {ln});
    py::array z_arr;
    if (vectors) {
        z_arr = stacked<cx>(leading, {ln, ln});
    }
    auto *w_out = static_cast<cx *>(values.mutable_data());
    cx *z_out = vectors ? static_cast<cx *>(z_arr.mutable_data()) : nullptr;
    Failure failure;
    run_released(count, n, failure, [&](std::size_t begin, std::size_t end) {
        if (n == 0) {
            return;
        }
        General<T> solver{vectors, static_cast<blas_int>(n), {}, {}, {}, {}, {}};
        arma::Col<T> a(n * n, arma::fill::none);
        for (std::size_t b = begin; b < end && !failure.halted(); ++b) {
            src.copy(b, a.memptr());
            std::size_t i = 0, j = 0;
            if (any_not_finite(a.memptr(), n, i, j)) {
                failure.record(b, false, not_finite_text("the matrix", i, j));
                return;
            }
            const blas_int info
                = solver.solve(a.memptr(), w_out + b * n, vectors ? z_out + b * n * n : nullptr);
            if (info != 0) {
                failure.record(b, info > 0, lapack_text(info));
                return;
            }
        }
    });
    failure.raise(function, count);
    if (vectors) {
        return py::make_tuple(values, z_arr);
    }
    return std::move(values);
}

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

template <typename T>
void describe_matrix(Source<T> &src, const arma::Mat<T> &m) {
    src.data = reinterpret_cast<const char *>(m.memptr());
    src.shape = {static_cast<py::ssize_t>(m.n_rows), static_cast<py::ssize_t>(m.n_cols)};
    src.strides
        = {static_cast<py::ssize_t>(sizeof(T)), static_cast<py::ssize_t>(sizeof(T) * m.n_rows)};
    src.n = m.n_rows;
    src.count = 1;
}

template <typename T>
void describe_array(Source<T> &src, const py::array &a) {
    src.data = static_cast<const char *>(a.data());
    src.shape.assign(a.shape(), a.shape() + a.ndim());
    src.strides.assign(a.strides(), a.strides() + a.ndim());
    src.n = static_cast<std::size_t>(src.shape.back());
    src.count = 1;
    for (std::size_t d = 0; d + 2 < src.shape.size(); ++d) {
        src.count *= static_cast<std::size_t>(src.shape[d]);
    }
}

// Read once every other argument has been converted (which runs Python code that may resize
// an object). An object's matrix is copied (unless `copy_object` is false: then only its size
// is read), with no Python code between the look at its storage and the copy, so that the
// solve runs on storage that no other thread can free.
void read_input(Input &in, const std::string &function, py::handle a, bool copy_object = true) {
    auto from_object = [&](auto &op) {
        const auto &m = *op.matrix;
        if (m.n_rows != m.n_cols) {
            throw py::value_error(function + "(): a must be square, got a "
                                  + std::to_string(m.n_rows) + " x " + std::to_string(m.n_cols)
                                  + " " + Py_TYPE(a.ptr())->tp_name);
        }
        in.object = true;
        using T = typename std::decay_t<decltype(m)>::elem_type;
        if constexpr (std::is_same_v<T, double>) {
            if (copy_object) {
                in.own_real = m;
            }
            describe_matrix(in.real, copy_object ? in.own_real : m);
        } else {
            in.complex = true;
            if (copy_object) {
                in.own_cplx = m;
            }
            describe_matrix(in.cplx, copy_object ? in.own_cplx : m);
        }
        if (!copy_object) {
            in.real.data = in.cplx.data = nullptr;  // the size alone
        }
    };
    if (py::isinstance<Operator<double>>(a)) {
        from_object(native<Operator<double>>(function.c_str(), a));
        return;
    }
    if (py::isinstance<Operator<cx>>(a)) {
        from_object(native<Operator<cx>>(function.c_str(), a));
        return;
    }
    if (py::isinstance<Basis<double>>(a) || py::isinstance<Basis<cx>>(a)) {
        throw py::type_error(function + "(): expected an operator or Hamiltonian of linops or an "
                             + "array, got '" + Py_TYPE(a.ptr())->tp_name + "'");
    }
    py::array arr = py::module_::import("numpy").attr("asarray")(a);
    const char kind = arr.dtype().kind();
    if (std::string("biufc").find(kind) == std::string::npos) {
        throw py::type_error(function + "(): expected numbers (bool, integer, real or complex), "
                             + "got '" + Py_TYPE(a.ptr())->tp_name
                             + "' (numpy.asarray gives dtype "
                             + py::str(arr.dtype()).cast<std::string>() + ")");
    }
    std::vector<py::ssize_t> shape(arr.shape(), arr.shape() + arr.ndim());
    if (arr.ndim() < 2) {
        throw py::value_error(function + "(): a must be a square matrix or a stack of them, of "
                              + "shape (..., n, n); got shape " + shape_text(shape));
    }
    if (shape[shape.size() - 1] != shape[shape.size() - 2]) {
        throw py::value_error(function + "(): a must be square in its last two dimensions, "
                              + "got shape " + shape_text(shape));
    }
    in.complex = kind == 'c';
    if (in.complex) {
        py::array c = converted_array<cx>(arr);
        describe_array(in.cplx, c);
        in.keep = std::move(c);
    } else {
        py::array r = converted_array<double>(arr);
        describe_array(in.real, r);
        in.keep = std::move(r);
    }
}

Driver parse_driver(const std::string &function, py::handle driver) {
    if (driver.is_none()) {
        return Driver::automatic;
    }
    const std::string text = py::str(driver);
    if (py::isinstance<py::str>(driver)) {
        if (text == "evd") {
            return Driver::evd;
        }
        if (text == "evr") {
            return Driver::evr;
        }
        if (text == "evx") {
            return Driver::evx;
        }
        if (text == "ev") {
            return Driver::ev;
        }
    }
    throw py::value_error(function + "(): driver must be one of 'evd', 'evr', 'evx', 'ev' or "
                          + "None, got " + py::repr(driver).cast<std::string>());
}

// The pair (lo, hi) of a subset keyword.
std::pair<py::object, py::object>
bounds(const std::string &function, const char *name, py::handle value) {
    py::object items;
    try {
        items = py::module_::import("builtins").attr("tuple")(value);
    } catch (py::error_already_set &) {
        items = py::none();
    }
    if (items.is_none() || py::len(items) != 2) {
        throw py::value_error(function + "(): " + name + " must be a pair (lo, hi), got "
                              + py::repr(value).cast<std::string>());
    }
    return {items[py::int_(0)], items[py::int_(1)]};
}

// Converts and checks every keyword (running whatever Python code that takes) before the
// matrix is looked at; fit() then checks the index subset against its size.
Request make_request(const std::string &function,
                     bool vectors,
                     py::handle by_index,
                     py::handle by_value,
                     py::handle driver) {
    Request req;
    req.function = function;
    req.vectors = vectors;
    req.driver = parse_driver(function, driver);
    if (!by_index.is_none() && !by_value.is_none()) {
        throw py::value_error(function + "(): give subset_by_index or subset_by_value, not both");
    }
    if (!by_index.is_none()) {
        auto [lo_obj, hi_obj] = bounds(function, "subset_by_index", by_index);
        long long lo = 0, hi = 0;
        try {
            lo = py::module_::import("operator").attr("index")(lo_obj).cast<long long>();
            hi = py::module_::import("operator").attr("index")(hi_obj).cast<long long>();
        } catch (py::error_already_set &) {
            throw py::value_error(function + "(): subset_by_index must be a pair of integers, "
                                  + "got " + py::repr(by_index).cast<std::string>());
        } catch (py::cast_error &) {
            throw py::value_error(function + "(): subset_by_index must be a pair of integers, "
                                  + "got " + py::repr(by_index).cast<std::string>());
        }
        req.range = 'I';
        req.lo = lo;
        req.hi = hi;
    }
    if (!by_value.is_none()) {
        auto [lo_obj, hi_obj] = bounds(function, "subset_by_value", by_value);
        double lo = 0.0, hi = 0.0;
        try {
            lo = py::float_(lo_obj).cast<double>();
            hi = py::float_(hi_obj).cast<double>();
        } catch (py::error_already_set &) {
            throw py::value_error(function + "(): subset_by_value must be a pair of numbers, got "
                                  + py::repr(by_value).cast<std::string>());
        }
        if (!(lo < hi)) {
            throw py::value_error(function + "(): subset_by_value must satisfy vmin < vmax, got "
                                  + py::repr(by_value).cast<std::string>());
        }
        req.range = 'V';
        req.vl = lo;
        req.vu = hi;
    }
    if (req.range != 'A' && (req.driver == Driver::evd || req.driver == Driver::ev)) {
        throw py::value_error(function + "(): driver " + py::repr(driver).cast<std::string>()
                              + " computes every eigenvalue; subsets need 'evr', 'evx' or None");
    }
    return req;
}

void fit(Request &req, std::size_t n) {
    if (req.range != 'I') {
        return;
    }
    const long long lo = req.lo, hi = req.hi, top = static_cast<long long>(n) - 1;
    if (lo < 0 || hi < lo || hi > top) {
        throw py::value_error(req.function + "(): subset_by_index must satisfy 0 <= lo <= hi <= "
                              + std::to_string(top) + " for " + std::to_string(n) + " x "
                              + std::to_string(n) + " matrices, got (" + std::to_string(lo) + ", "
                              + std::to_string(hi) + ")");
    }
    req.il = static_cast<blas_int>(lo + 1);
    req.iu = static_cast<blas_int>(hi + 1);
}

bool is_operator(py::handle a) {
    return py::isinstance<Operator<double>>(a) || py::isinstance<Operator<cx>>(a);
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

py::object general_entry(const char *function, py::handle a, bool vectors) {
    Input in;
    read_input(in, function, a);
    return in.complex ? general(function, vectors, in.cplx) : general(function, vectors, in.real);
}

}  // namespace

py::object solve_eigh(py::handle a,
                      bool eigvals_only,
                      py::handle subset_by_index,
                      py::handle subset_by_value,
                      py::handle driver) {
    return hermitian_entry("eigh", a, !eigvals_only, subset_by_index, subset_by_value, driver);
}

py::object solve_eigvalsh(py::handle a,
                          py::handle subset_by_index,
                          py::handle subset_by_value,
                          py::handle driver) {
    return hermitian_entry("eigvalsh", a, false, subset_by_index, subset_by_value, driver);
}

py::object solve_eig(py::handle a) {
    return general_entry("eig", a, true);
}

py::object solve_eigvals(py::handle a) {
    return general_entry("eigvals", a, false);
}

}  // namespace varsko::linops_numpy

namespace varsko::linops_numpy {

void define_solvers(py::module_ &m) {
    m.def("eigh",
          &solve_eigh,
          py::arg("a"),
          py::kw_only(),
          py::arg("eigvals_only") = false,
          py::arg("subset_by_index") = py::none(),
          py::arg("subset_by_value") = py::none(),
          py::arg("driver") = py::none(),
          docstrings::eigh);
    m.def("eigvalsh",
          &solve_eigvalsh,
          py::arg("a"),
          py::kw_only(),
          py::arg("subset_by_index") = py::none(),
          py::arg("subset_by_value") = py::none(),
          py::arg("driver") = py::none(),
          docstrings::eigvalsh);
    m.def("eig", &solve_eig, py::arg("a"), docstrings::eig);
    m.def("eigvals", &solve_eigvals, py::arg("a"), docstrings::eigvals);
}

}  // namespace varsko::linops_numpy
