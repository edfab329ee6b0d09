// eigsh: a few eigenpairs of a large Hermitian operator by the thick-restart Lanczos method
// (K. Wu and H. Simon, SIAM J. Matrix Anal. Appl. 22 (2000) 602), with full
// reorthogonalisation (classical Gram-Schmidt, twice) against the whole basis at every step.
// The projected matrix is kept as the Rayleigh quotient V^H A V of the basis and solved by
// Armadillo (LAPACK); the products, projections and restarts are this module's chunked OpenMP
// kernels, so the result is the same for any number of threads.
#include "linops_numpy/docstrings.hpp"
#include "linops_numpy/sparse.hpp"
#include "linops_numpy/sparse_lanczos.hpp"
#include "contract/lock_release.hpp"

#include <armadillo>
#include <pybind11/eval.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace varsko::linops_numpy::sparse {

namespace {

const std::string function = "eigsh";

Which which_of(const std::string &text) {
    if (text == "LM")
        return Which::LM;
    if (text == "SM")
        return Which::SM;
    if (text == "LA")
        return Which::LA;
    if (text == "SA")
        return Which::SA;
    if (text == "BE")
        return Which::BE;
    throw py::value_error("eigsh(): which must be one of 'LM', 'SM', 'LA', 'SA' and 'BE', got "
                          + py::repr(py::str(text)).cast<std::string>());
}

// Indices of theta, the most wanted first. BE alternates the high end and the low end, starting
// high, so that the first k hold k / 2 of each end and one more from the high end for odd k.
std::vector<std::size_t> wanted_order(const arma::vec &theta, Which which) {
    const std::size_t m = theta.n_elem;
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    auto by = [&](auto key) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return key(theta[a], theta[b]);
        });
    };
    switch (which) {
        case Which::LA:
            by([](double a, double b) { return a > b; });
            break;
        case Which::SA:
            by([](double a, double b) { return a < b; });
            break;
        case Which::LM:
            by([](double a, double b) { return std::abs(a) > std::abs(b); });
            break;
        case Which::SM:
            by([](double a, double b) { return std::abs(a) < std::abs(b); });
            break;
        case Which::BE: {
            by([](double a, double b) { return a < b; });
            std::vector<std::size_t> both;
            std::size_t lo = 0;
            std::size_t hi = m;
            for (bool high = true; lo < hi; high = !high) {
                both.push_back(high ? order[--hi] : order[lo++]);
            }
            order = std::move(both);
            break;
        }
    }
    return order;
}

template <typename T>
using Mat =
    typename std::conditional<std::is_same<T, double>::value, arma::mat, arma::cx_mat>::type;

template <typename T>
void fill_random(std::mt19937_64 &generator, T *x, std::size_t n) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same<T, double>::value) {
            x[i] = uniform(generator);
        } else {
            const double re = uniform(generator);
            x[i] = T(re, uniform(generator));
        }
    }
}

}  // namespace

template <typename T>
Outcome<T> lanczos(Operator<T> &op, const Settings &s, const T *v0) {
    const std::size_t n = op.order;
    const std::size_t m = s.ncv;
    const std::size_t k = s.k;
    const double eps = std::numeric_limits<double>::epsilon();
    const double tol = s.tol > 0 ? s.tol : eps;
    const double eps23 = std::pow(eps, 2.0 / 3.0);

    std::vector<T> v(n * (m + 1));  // the basis, column-major, with the residual column m
    std::vector<T> w(n);
    std::vector<T> h(m + 1);
    std::vector<T> h2(m + 1);
    std::mt19937_64 generator(0x6c616e637a6f73ULL);
    Mat<T> H(m, m, arma::fill::zeros);

    // x orthogonal to the first j columns by classical Gram-Schmidt, repeated while the norm
    // falls below 1/sqrt(2) of what it was (the DGKS criterion, as ARPACK applies it; at most
    // three passes). Returns the norm left.
    auto orthogonalise = [&](T *x, std::size_t j, T *coefficients) {
        std::fill(coefficients, coefficients + j, T(0));
        double before = norm2(x, n);
        if (j == 0) {
            return before;
        }
        for (int pass = 0; pass < 3; ++pass) {
            project(v.data(), n, j, x, n, h2.data());
            subtract(v.data(), n, j, h2.data(), n, x);
            for (std::size_t i = 0; i < j; ++i) {
                coefficients[i] += h2[i];
            }
            const double after = norm2(x, n);
            if (after > M_SQRT1_2 * before) {
                return after;
            }
            before = after;
        }
        return before;
    };
    auto random_column = [&](std::size_t j) {
        T *x = v.data() + j * n;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fill_random(generator, x, n);
            const double before = norm2(x, n);
            const double after = orthogonalise(x, j, h.data());
            if (after > 1e-8 * before) {
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] /= after;
                }
                return true;
            }
        }
        std::fill(x, x + n, T(0));
        return false;
    };

    if (v0 != nullptr) {
        std::copy(v0, v0 + n, v.data());
        const double norm = norm2(v.data(), n);
        if (!(norm > 0) || !std::isfinite(norm)) {
            throw py::value_error("eigsh(): v0 must be a finite vector other than zero");
        }
        for (std::size_t i = 0; i < n; ++i) {
            v[i] /= norm;
        }
    } else {
        random_column(0);
    }

    std::size_t start = 0;  // columns of the basis already in H
    double beta = 0.0;      // the coupling of the residual column m
    arma::vec theta;
    Mat<T> Y;
    std::vector<std::size_t> order;
    std::vector<bool> done(m);
    Outcome<T> outcome;
    for (std::size_t iteration = 1;; ++iteration) {
        for (std::size_t j = start; j < m; ++j) {
            op.apply(v.data() + j * n, w.data());
            check_signals();
            const double applied = norm2(w.data(), n);
            if (j > start) {
                // the three-term step first (alpha v_j and the previous coupling beta v_(j-1)):
                // what is left along the rest of the basis is rounding, so the full pass below
                // is one classical Gram-Schmidt pass that the DGKS test seldom repeats (two
                // passes over the basis a step, where two full ones took four)
                T local[2] = {T(beta), T(0)};
                project(v.data() + j * n, n, 1, w.data(), n, local + 1);
                subtract(v.data() + (j - 1) * n, n, 2, local, n, w.data());
                beta = orthogonalise(w.data(), j + 1, h.data());
                h[j - 1] += local[0];
                h[j] += local[1];
            } else {
                beta = orthogonalise(w.data(), j + 1, h.data());
            }

            for (std::size_t i = 0; i <= j; ++i) {
                H(i, j) = h[i];
                H(j, i) = conj_of(h[i]);
            }
            H(j, j) = real_of(h[j]);
            T *next = v.data() + (j + 1) * n;
            if (beta > 1e-14 * applied && std::isfinite(beta)) {
                for (std::size_t i = 0; i < n; ++i) {
                    next[i] = w[i] / beta;
                }
            } else {
                if (!std::isfinite(applied)) {
                    throw py::value_error(
                        "eigsh(): the product gave values that are not finite (inf or nan)");
                }
                beta = 0.0;  // an invariant subspace: go on with a new direction
                if (j + 1 < n) {
                    random_column(j + 1);
                } else {
                    std::fill(next, next + n, T(0));
                }
            }
        }
        if (!arma::eig_sym(theta, Y, H)) {
            throw std::runtime_error("eigsh(): the projected eigenproblem failed");
        }
        order = wanted_order(theta, s.which);
        std::size_t nconv = 0;
        for (std::size_t i = 0; i < m; ++i) {
            done[i] = false;
        }
        // ARPACK's test, with a floor at the rounding level of the operator (10 eps ||H||):
        // below it the estimates of interior pairs stagnate (their last components carry the
        // projected solver's rounding, eps ||H|| / gap), and so would the true residuals.
        const double floor = 10.0 * eps * std::max(std::abs(theta[0]), std::abs(theta[m - 1]));
        for (std::size_t r = 0; r < k; ++r) {
            const std::size_t i = order[r];
            const double residual = beta * std::abs(Y(m - 1, i));
            if (residual <= std::max(tol * std::max(eps23, std::abs(theta[i])), floor)) {
                done[i] = true;
                ++nconv;
            }
        }
        outcome.iterations = iteration;
        if (nconv == k || iteration >= s.maxiter) {
            outcome.converged = nconv == k;
            std::vector<std::size_t> chosen;
            for (std::size_t r = 0; r < k; ++r) {
                if (outcome.converged || done[order[r]]) {
                    chosen.push_back(order[r]);
                }
            }
            if (s.vectors || s.which == Which::BE) {
                std::sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
                    return theta[a] < theta[b];
                });
            } else {
                // the values alone come as scipy's (ARPACK's) do: the most wanted last
                std::reverse(chosen.begin(), chosen.end());
            }
            outcome.count = chosen.size();
            for (std::size_t i : chosen) {
                outcome.values.push_back(theta[i]);
            }
            if (s.vectors || !outcome.converged) {
                Mat<T> Ys(m, chosen.size());
                for (std::size_t c = 0; c < chosen.size(); ++c) {
                    Ys.col(c) = Y.col(chosen[c]);
                }
                outcome.vectors = py::array_t<T, py::array::f_style>(
                    {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(chosen.size())});
                if (!chosen.empty()) {
                    contract::released_lock unlocked;
                    const Mat<T> basis(v.data(), n, m, false, true);
                    Mat<T> into(outcome.vectors.mutable_data(), n, chosen.size(), false, true);
                    into = basis * Ys;
                }
            }
            return outcome;
        }
        // Thick restart: keep the wanted Ritz vectors (ARPACK's rule for how many), then the
        // residual column; H becomes diagonal, its arrow filled by the next projection.
        std::size_t keep = k + std::min(nconv, (m - k) / 2);
        if (keep == 1 && m >= 6) {
            keep = m / 2;
        } else if (keep == 1 && m > 2) {
            keep = 2;
        }
        keep = std::min(keep, m - 1);
        Mat<T> Ys(m, keep);
        for (std::size_t c = 0; c < keep; ++c) {
            Ys.col(c) = Y.col(order[c]);
        }
        {
            // one BLAS product (a copy of keep columns): the restart's flops are those of a
            // matrix product, n m keep, which the chunked kernels ran several times slower
            contract::released_lock unlocked;
            Mat<T> basis(v.data(), n, m, false, true);
            const Mat<T> kept = basis * Ys;
            std::copy(kept.memptr(), kept.memptr() + n * keep, v.data());
        }
        std::copy(v.data() + m * n, v.data() + (m + 1) * n, v.data() + keep * n);
        H.zeros();
        for (std::size_t c = 0; c < keep; ++c) {
            H(c, c) = theta[order[c]];
        }
        start = keep;
        if (beta == 0.0) {
            // the residual column is a fresh direction: orthogonal to the kept vectors
            random_column(keep);
        }
    }
}

template Outcome<double> lanczos(Operator<double> &, const Settings &, const double *);
template Outcome<cx> lanczos(Operator<cx> &, const Settings &, const cx *);

namespace {

py::object &no_convergence_class() {
    static auto *cls = new py::object;
    return *cls;
}

template <typename T>
py::object
solve(Operator<T> &op, const Settings &s, py::handle v0, bool check, bool shifted, double sigma) {
    const std::size_t n = op.order;
    // the shift mode: a larger basis for its margin of pairs, their products with A and the
    // filter's two vectors (the estimate's eight are gone by then)
    const std::size_t pairs = shifted ? shift_pairs(s.k, n) : 0;
    const std::size_t ncv = shifted ? std::min(n, std::max(s.ncv, 2 * pairs + 1)) : s.ncv;
    const double bytes = static_cast<double>(sizeof(T)) * static_cast<double>(n)
                         * (2.0 * static_cast<double>(ncv) + 6.0 + static_cast<double>(s.k)
                            + 2.0 * static_cast<double>(pairs) + (shifted ? 2.0 : 0.0));
    require_memory(function,
                   bytes,
                   "a Lanczos basis of ncv + 1 = " + std::to_string(ncv + 1)
                       + " vectors, its restart's copy, " + std::to_string(s.k)
                       + " eigenvectors and work vectors of n = " + std::to_string(n) + " "
                       + (std::is_same<T, double>::value ? "float64" : "complex128") + " each");
    if (check) {
        require_hermitian(op, function);
    }
    py::array_t<T, py::array::c_style | py::array::forcecast> start;
    if (!v0.is_none()) {
        if (std::is_same<T, double>::value && py::array::ensure(v0)
            && py::array::ensure(v0).dtype().kind() == 'c') {
            throw py::type_error("eigsh(): v0 is complex for a real matrix");
        }
        start = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(v0);
        if (!start) {
            throw py::error_already_set();
        }
        if (static_cast<std::size_t>(start.size()) != n || start.ndim() != 1) {
            throw py::value_error("eigsh(): v0 must have shape (" + std::to_string(n) + ",), got "
                                  + py::str(start.attr("shape")).cast<std::string>());
        }
    }
    const T *first = v0.is_none() ? nullptr : start.data();
    Outcome<T> out = shifted ? nearest(op, s, sigma, first) : lanczos(op, s, first);
    py::array_t<double> values(
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(out.values.size())});
    std::copy(out.values.begin(), out.values.end(), values.mutable_data());
    if (!out.converged) {
        std::string text = "eigsh(): no convergence after " + std::to_string(out.iterations)
                           + " restarts: " + std::to_string(out.count) + " of "
                           + std::to_string(s.k)
                           + " eigenpairs converged (raise maxiter or ncv, or loosen tol)";
        py::object error
            = no_convergence_class()(text, values, py::object(std::move(out.vectors)));
        PyErr_SetObject(no_convergence_class().ptr(), error.ptr());
        throw py::error_already_set();
    }
    if (!s.vectors) {
        return std::move(values);
    }
    return py::make_tuple(values, out.vectors);
}

std::size_t count_of(py::handle x, const char *name) {
    // any integer (numpy's too, through __index__), but not a bool
    PyObject *index = py::isinstance<py::bool_>(x) ? nullptr : PyNumber_Index(x.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string("eigsh(): ") + name + " must be an integer, got "
                             + py::repr(x).cast<std::string>());
    }
    const auto value = py::reinterpret_steal<py::int_>(index).cast<long long>();
    if (value < 0) {
        throw py::value_error(std::string("eigsh(): ") + name + " must not be negative, got "
                              + std::to_string(value));
    }
    return static_cast<std::size_t>(value);
}

py::object eigsh(py::handle a,
                 py::handle k,
                 py::handle which,
                 py::handle sigma,
                 py::handle v0,
                 double tol,
                 py::handle maxiter,
                 bool return_eigenvectors,
                 py::handle ncv,
                 bool check_hermitian) {
    Parsed parsed = parse_operator(a, function);
    const std::size_t n = parsed.n;
    Settings s;
    s.k = count_of(k, "k");
    if (s.k < 1 || s.k >= n) {
        throw py::value_error("eigsh(): k must be from 1 to n - 1 = " + std::to_string(n - 1)
                              + " for a matrix of order " + std::to_string(n) + ", got "
                              + std::to_string(s.k));
    }
    if (!py::isinstance<py::str>(which)) {
        throw py::type_error("eigsh(): which must be a string, got "
                             + py::repr(which).cast<std::string>());
    }
    s.which = which_of(which.cast<std::string>());
    double shift = 0.0;
    const bool shifted = !sigma.is_none();
    if (shifted) {
        if (py::isinstance<py::bool_>(sigma) || PyComplex_Check(sigma.ptr())
            || PyObject_HasAttrString(sigma.ptr(), "__float__") == 0) {
            throw py::type_error("eigsh(): sigma must be a real number, got "
                                 + py::repr(sigma).cast<std::string>());
        }
        shift = PyFloat_AsDouble(sigma.ptr());
        if (shift == -1.0 && PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        if (!std::isfinite(shift)) {
            throw py::value_error("eigsh(): sigma must be finite, got "
                                  + py::repr(sigma).cast<std::string>());
        }
        if (s.which != Which::LM) {
            PyErr_SetString(PyExc_NotImplementedError,
                            ("eigsh(): with sigma only which='LM' (the eigenvalues nearest "
                             "sigma) is available, got which="
                             + py::repr(which).cast<std::string>())
                                .c_str());
            throw py::error_already_set();
        }
    }
    if (!(tol >= 0) || !std::isfinite(tol)) {
        throw py::value_error("eigsh(): tol must be a finite number from 0, got "
                              + py::repr(py::float_(tol)).cast<std::string>());
    }
    s.tol = tol;
    s.ncv = ncv.is_none() ? std::min(n, std::max<std::size_t>(2 * s.k + 1, 20))
                          : count_of(ncv, "ncv");
    if (s.ncv <= s.k || s.ncv > n) {
        throw py::value_error("eigsh(): ncv must be from k + 1 = " + std::to_string(s.k + 1)
                              + " to n = " + std::to_string(n) + ", got " + std::to_string(s.ncv));
    }
    s.maxiter = maxiter.is_none() ? n * 10 : count_of(maxiter, "maxiter");
    if (s.maxiter < 1) {
        throw py::value_error("eigsh(): maxiter must be at least 1");
    }
    s.vectors = return_eigenvectors;
    if (parsed.real) {
        return solve(*parsed.real, s, v0, check_hermitian, shifted, shift);
    }
    return solve(*parsed.complex, s, v0, check_hermitian, shifted, shift);
}

}  // namespace

void define_eigsh(py::module_ &m) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "linops_numpy";
    py::exec(R"(
class NoConvergence(RuntimeError):
    """eigsh did not converge within maxiter restarts. eigenvalues and eigenvectors hold the
    pairs that did converge (possibly none), as scipy's ArpackNoConvergence does."""

    def __init__(self, message, eigenvalues, eigenvectors):
        RuntimeError.__init__(self, message)
        self.eigenvalues = eigenvalues
        self.eigenvectors = eigenvectors

    def __reduce__(self):
        return (type(self), (self.args[0], self.eigenvalues, self.eigenvectors))
)",
             scope);
    no_convergence_class() = scope["NoConvergence"];
    m.attr("NoConvergence") = no_convergence_class();
    m.def("eigsh",
          &eigsh,
          py::arg("a"),
          py::arg("k") = 6,
          py::kw_only(),
          py::arg("which") = "LM",
          py::arg("sigma") = py::none(),
          py::arg("v0") = py::none(),
          py::arg("tol") = 0.0,
          py::arg("maxiter") = py::none(),
          py::arg("return_eigenvectors") = true,
          py::arg("ncv") = py::none(),
          py::arg("check_hermitian") = false,
          docstrings::eigsh);
}

}  // namespace varsko::linops_numpy::sparse
