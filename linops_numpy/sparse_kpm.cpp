// The kernel polynomial method: Chebyshev moments of a Hermitian operator rescaled into
// [-1, 1] (A. Weisse, G. Wellein, A. Alvermann and H. Fehske, Rev. Mod. Phys. 78 (2006) 275),
// with two moments per product (mu_2n = 2 <a_n|a_n> - mu_0, mu_2n+1 = 2 <a_n+1|a_n> - mu_1),
// the product and both sums fused in one pass over the matrix. Stochastic traces over random
// vectors for the density of states, unit vectors for the local density of states.
#include "linops_numpy/docstrings.hpp"
#include "linops_numpy/sparse.hpp"
#include "linops_numpy/functions.hpp"

#include <armadillo>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace varsko::linops_numpy::sparse {

namespace {

// The interval [lo, hi] that is mapped onto [-1, 1] by (E - center) / half. moments_of and dos_kpm
// must use the same values, or the moments and the energies refer to different scales. With lo =
// -3 and hi = 5, center is 1 and half is 4, so 5 maps to 1 and -3 to -1. Both functions divide by
// half(), so it must not be zero.
struct Bounds {
    double lo = 0.0;
    double hi = 0.0;
    double center() const {
        return 0.5 * (hi + lo);
    }
    double half() const {
        return 0.5 * (hi - lo);
    }
};

// The ends of the spectrum from up to 64 Lanczos steps from a fixed pseudo-random vector: the
// extreme Ritz values widened by their residual estimates, then by 1 % of the width on each
// side (the method needs the whole spectrum strictly inside the interval).
template <typename T>
Bounds estimate_bounds(Operator<T> &op) {
    const std::size_t n = op.order;
    const std::size_t steps = std::min<std::size_t>(n, 64);
    std::vector<T> q(n), prev(n, T(0)), w(n);
    // The seed is fixed and separate from the caller's, so the same operator gives the same
    // bounds, and so the same rescaling, on each call.
    std::mt19937_64 generator(0x626f756e6473ULL);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto &x : q) {
        x = T(uniform(generator));
    }
    const double norm0 = norm2(q.data(), n);
    for (auto &x : q) {
        x /= norm0;
    }
    std::vector<double> alpha, beta;
    double b = 0.0;
    for (std::size_t j = 0; j < steps; ++j) {
        op.apply(q.data(), w.data());
        check_signals();
        T a = T(0);
        project(q.data(), n, 1, w.data(), n, &a);
        alpha.push_back(real_of(a));
        // The three-term recurrence subtracts just the last two basis vectors, so three vectors of
        // length n are enough however many steps are taken. On the first step b and prev are zero
        // and their term drops out.
        for (std::size_t i = 0; i < n; ++i) {
            w[i] -= real_of(a) * q[i] + b * prev[i];
        }
        b = norm2(w.data(), n);
        if (!std::isfinite(b)) {
            throw py::value_error("the product gave values that are not finite (inf or nan)");
        }
        // Stored before the break below, so that beta is as long as alpha and beta.back() is the
        // residual norm of the last step taken.
        beta.push_back(b);
        // A residual this small means that the Krylov space is closed: its Ritz values are
        // eigenvalues already, and dividing by b would only blow up rounding noise into a new
        // direction.
        if (b <= 1e-12 * std::abs(alpha.back()) || b == 0.0) {
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            prev[i] = q[i];
            q[i] = w[i] / b;
        }
    }
    const std::size_t m = alpha.size();
    arma::mat t(m, m, arma::fill::zeros);
    for (std::size_t j = 0; j < m; ++j) {
        t(j, j) = alpha[j];
        if (j + 1 < m) {
            // beta[j] couples steps j and j + 1; the last beta has no partner in the matrix and
            // serves for the residuals below.
            t(j, j + 1) = t(j + 1, j) = beta[j];
        }
    }
    arma::vec theta;
    arma::mat y;
    arma::eig_sym(theta, y, t);
    // The residual of Ritz pair i is |last * y(m - 1, i)|, and an eigenvalue lies within that
    // distance of theta[i]. The eigenvalues come in ascending order, so columns 0 and m - 1 belong
    // to the two ends.
    const double last = beta.back();
    Bounds bounds;
    bounds.lo = theta[0] - std::abs(last * y(m - 1, 0));
    bounds.hi = theta[m - 1] + std::abs(last * y(m - 1, m - 1));
    // The floor keeps half() above zero when the width vanishes: for 5 times the identity the
    // width is about 0 and the pad is 1e-8 * 5 = 5e-8. For a width of 2 the first term rules and
    // the pad is 0.02.
    const double pad
        = std::max(0.01 * (bounds.hi - bounds.lo), 1e-8 * std::max(1.0, std::abs(theta[0])));
    bounds.lo -= pad;
    bounds.hi += pad;
    return bounds;
}

// Gives one 64-bit seed for each random vector. A SeedSequence is spawned directly, which advances
// its count of children, so passing the same object again gives other seeds and other vectors.
std::vector<std::uint64_t> vector_seeds(std::size_t count, py::handle seed) {
    std::vector<std::uint64_t> out;
    py::module_ np = py::module_::import("numpy");
    if (py::isinstance(seed, np.attr("random").attr("SeedSequence"))) {
        for (py::handle child : seed.attr("spawn")(count)) {
            out.push_back(child.attr("generate_state")(1, np.attr("uint64"))[py::int_(0)]
                              .cast<std::uint64_t>());
        }
        return out;
    }
    for (py::handle s : spawn_seeds(py::int_(count), seed)) {
        out.push_back(s.cast<std::uint64_t>());
    }
    return out;
}

// The checked arguments of one call. Unless given_bounds is set, bounds is filled in by
// moments_of, so callers may read it only after that call.
struct Request {
    std::string function;
    std::size_t moments = 256;
    std::size_t vectors = 8;
    py::object seed = py::none();
    std::vector<std::size_t> sites;
    bool local = false;
    bool given_bounds = false;
    Bounds bounds;
};

// Columns of one block of starting vectors: local starts (unit vectors) are taken this many at a
// time, so that many sites do not need many vectors of length n; random vectors all go in one
// block, through one pass over the matrix per pair of moments.
constexpr std::size_t local_block = 16;

// Moments, (sites or 1) x moments, row-major, normalised so that mu_0 = 1.
template <typename T>
std::vector<double> moments_of(Operator<T> &op, Request &r) {
    const std::size_t n = op.order;
    const std::size_t count = r.moments;
    const std::size_t starts = r.local ? r.sites.size() : r.vectors;
    // For 40 sites the blocks hold 16, 16 and 8 columns; 8 random vectors make a single block of
    // 8.
    const std::size_t width = r.local ? std::min(starts, local_block) : starts;
    // Asked before the blocks x and y are allocated. For real elements and width 8 this is 8 * 2 *
    // 8 + 16 = 144 bytes per row, or 144 MB for a million rows.
    require_memory(r.function,
                   (static_cast<double>(sizeof(T)) * 2.0 * static_cast<double>(width)
                    + static_cast<double>(sizeof(T) + 8))
                       * static_cast<double>(n),
                   std::to_string(2 * width) + " vectors of n = " + std::to_string(n)
                       + " elements");
    // Written back into the request, because the callers need the interval used here to turn
    // energies into x.
    if (!r.given_bounds) {
        r.bounds = estimate_bounds(op);
    }
    const double center = r.bounds.center();
    const double half = r.bounds.half();
    std::vector<std::uint64_t> seeds;
    if (!r.local) {
        seeds = vector_seeds(r.vectors, r.seed);
    }
    std::vector<double> mu(r.local ? starts * count : count, 0.0);
    // X and Y row-major n x w: entry i of start k at i * w + k
    std::vector<T> x(n * width);
    std::vector<T> y(n * width);
    std::vector<double> xx(width);
    std::vector<T> yx(width);
    std::vector<double> m(width * count);
    py::module_ np = py::module_::import("numpy");
    for (std::size_t first = 0; first < starts; first += width) {
        // The last block may be narrower. The row stride is then w and not width, and just the
        // first n * w elements of x and y are in use.
        const std::size_t w = std::min(width, starts - first);
        if (r.local) {
            // x still holds Chebyshev vectors of the previous block, so it is cleared before the
            // ones are set.
            std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * w), T(0));
            for (std::size_t k = 0; k < w; ++k) {
                // A site listed twice simply gets two equal columns, and so two equal rows in the
                // result.
                x[r.sites[first + k] * w + k] = T(1);
            }
        } else {
            // Entries of modulus 1: signs for a real operator, phases for a complex one, from
            // numpy.random.default_rng(seed_s).random(n).
            for (std::size_t k = 0; k < w; ++k) {
                py::array_t<double> u
                    = np.attr("random").attr("default_rng")(seeds[first + k]).attr("random")(n);
                const double *ud = u.data();
                for (std::size_t i = 0; i < n; ++i) {
                    if constexpr (std::is_same<T, double>::value) {
                        x[i * w + k] = ud[i] < 0.5 ? -1.0 : 1.0;
                    } else {
                        x[i * w + k] = std::polar(1.0, 2.0 * M_PI * ud[i]);
                    }
                }
            }
        }
        // The block step forms y = 2 A~ x - y, with A~ the rescaled operator, so y must start at
        // zero to leave 2 a_1. The halving below then gives a_1; yx was summed before it and needs
        // its own factor 0.5.
        std::fill(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n * w), T(0));
        op.chebyshev_block(x.data(), y.data(), w, center, half, xx.data(), yx.data());  // 2 a_1
        check_signals();
        for (std::size_t e = 0; e < n * w; ++e) {
            y[e] *= 0.5;
        }
        std::fill(m.begin(), m.end(), 0.0);
        for (std::size_t k = 0; k < w; ++k) {
            m[k * count] = xx[k];
            if (count > 1) {
                m[k * count + 1] = 0.5 * real_of(yx[k]);
            }
        }
        // a_s in `cur`, a_s-1 in `old`: the step leaves a_s+1 in `old`.
        T *cur = y.data();
        T *old = x.data();
        // Each step adds two moments for one product: 256 moments take the product above and steps
        // 1 to 127. For an odd count such as 5, step 2 writes moment 4 and skips moment 5.
        for (std::size_t step = 1; 2 * step < count; ++step) {
            op.chebyshev_block(cur, old, w, center, half, xx.data(), yx.data());
            check_signals();
            for (std::size_t k = 0; k < w; ++k) {
                double *mk = m.data() + k * count;
                const double mu0 = mk[0];
                // From 2 T_s^2 = T_2s + T_0, and for the odd moment 2 T_s+1 T_s = T_2s+1 + T_1.
                // Here mk is not normalised yet, so mk[0] and mk[1] are subtracted rather than 1
                // and a ratio.
                mk[2 * step] = 2.0 * xx[k] - mu0;
                if (2 * step + 1 < count) {
                    mk[2 * step + 1] = 2.0 * real_of(yx[k]) - mk[1];
                }
                // Inside [-1, 1] no |T_2s| exceeds 1, so an even moment cannot exceed mu_0 beyond
                // rounding. Outside, the polynomials grow fast: T_2(1.1) is already 1.42. The
                // negated comparison also catches nan.
                if (!(std::abs(mk[2 * step]) <= 1.001 * mu0)) {
                    throw py::value_error(
                        r.function + "(): the spectrum reaches outside the bounds ("
                        + std::to_string(r.bounds.lo) + ", " + std::to_string(r.bounds.hi)
                        + "): the Chebyshev moments grow; give wider bounds");
                }
            }
            // Swaps the pointers only: a_s+1 becomes the current vector, and a_s is the one that
            // the next step overwrites.
            std::swap(cur, old);
        }
        // Elements of modulus 1 make <x|x> = n for each random vector, so for n = 1000 and 8
        // vectors the sums of mu_0 reach 8000 and the weight 1/8000 brings them to 1. A unit
        // vector has mu_0 = 1 already.
        const double weight
            = r.local ? 1.0 : 1.0 / (static_cast<double>(n) * static_cast<double>(starts));
        for (std::size_t k = 0; k < w; ++k) {
            // Each site has its own row, while the random vectors all add to row 0, which is why
            // mu starts at zero.
            double *row = mu.data() + (r.local ? (first + k) * count : 0);
            for (std::size_t j = 0; j < count; ++j) {
                row[j] += weight * m[k * count + j];
            }
        }
    }
    return mu;
}

Request request_of(const std::string &function,
                   py::handle moments,
                   py::handle vectors,
                   py::handle seed,
                   py::handle sites,
                   py::handle bounds,
                   std::size_t n) {
    Request r;
    r.function = function;
    auto count = [&](py::handle x, const char *name, long long least) {
        // Python's bool is a subclass of int, so True would otherwise pass as 1.
        if (!py::isinstance<py::int_>(x) || py::isinstance<py::bool_>(x)) {
            throw py::type_error(function + "(): " + name + " must be an integer, got "
                                 + py::repr(x).cast<std::string>());
        }
        const auto v = x.cast<long long>();
        if (v < least) {
            throw py::value_error(function + "(): " + name + " must be at least "
                                  + std::to_string(least) + ", got " + std::to_string(v));
        }
        return static_cast<std::size_t>(v);
    };
    r.moments = count(moments, "moments", 2);
    // Checked even when sites are given, although the local starts do not use it.
    r.vectors = count(vectors, "random_vectors", 1);
    r.seed = py::reinterpret_borrow<py::object>(seed);
    if (!sites.is_none()) {
        auto a = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(
            py::module_::import("numpy").attr("asarray")(sites));
        if (!a || a.ndim() != 1 || a.size() == 0) {
            throw py::value_error(function + "(): sites must be a non-empty 1-D list of indices");
        }
        for (py::ssize_t i = 0; i < a.size(); ++i) {
            const long long s = a.data()[i];
            // Negative indices are refused, not counted from the end. The order of the sites is
            // kept, since row i of the result belongs to sites[i].
            if (s < 0 || static_cast<std::size_t>(s) >= n) {
                throw py::value_error(function + "(): site " + std::to_string(s)
                                      + " is outside 0 to n - 1 = " + std::to_string(n - 1));
            }
            r.sites.push_back(static_cast<std::size_t>(s));
        }
        r.local = true;
    }
    if (!bounds.is_none()) {
        py::tuple b = py::tuple(py::reinterpret_borrow<py::object>(bounds));
        if (b.size() != 2) {
            throw py::value_error(function + "(): bounds must be (lowest, highest)");
        }
        r.bounds.lo = b[0].cast<double>();
        r.bounds.hi = b[1].cast<double>();
        // Written as a negation so that nan ends fail too. Testing the difference refuses infinite
        // ends and also finite ones whose width overflows.
        if (!(r.bounds.hi > r.bounds.lo) || !std::isfinite(r.bounds.hi - r.bounds.lo)) {
            throw py::value_error(function + "(): bounds must be finite with lowest < highest");
        }
        r.given_bounds = true;
    }
    return r;
}

// Damping factors for a series cut after count moments. In each kernel g[0] is 1, so damping
// leaves the integral of the density unchanged.
std::vector<double>
kernel_of(const std::string &function, const std::string &kernel, std::size_t count) {
    std::vector<double> g(count);
    const double N = static_cast<double>(count);
    for (std::size_t j = 0; j < count; ++j) {
        const double n = static_cast<double>(j);
        if (kernel == "jackson") {
            const double q = M_PI / (N + 1.0);
            // For N = 2, q is pi / 3 and g[1] = (2 * 0.5 + 0.5) / 3 = 0.5.
            g[j] = ((N - n + 1.0) * std::cos(q * n) + std::sin(q * n) / std::tan(q)) / (N + 1.0);
        } else if (kernel == "lorentz") {
            const double lambda = 4.0;
            g[j] = std::sinh(lambda * (1.0 - n / N)) / std::sinh(lambda);
        } else if (kernel == "dirichlet") {
            // No damping: the bare truncated series, which can oscillate and go negative near
            // sharp features.
            g[j] = 1.0;
        } else {
            throw py::value_error(function
                                  + "(): kernel must be 'jackson', 'lorentz' or 'dirichlet', got "
                                  + py::repr(py::str(kernel)).cast<std::string>());
        }
    }
    return g;
}

// Calls f with the real or the complex operator. Both calls must return the same type, which is
// why the lambdas below declare py::object. The operator belongs to parsed, so f must not keep a
// reference to it after returning.
template <typename F>
auto on_operator(py::handle a, const std::string &function, F &&f) {
    Parsed parsed = parse_operator(a, function);
    if (parsed.real) {
        return f(*parsed.real, parsed.n);
    }
    return f(*parsed.complex, parsed.n);
}

py::object kpm_moments(py::handle a,
                       py::handle moments,
                       py::handle random_vectors,
                       py::handle seed,
                       py::handle sites,
                       py::handle bounds) {
    return on_operator(a, "kpm_moments", [&](auto &op, std::size_t n) -> py::object {
        Request r = request_of("kpm_moments", moments, random_vectors, seed, sites, bounds, n);
        std::vector<double> mu = moments_of(op, r);
        std::vector<py::ssize_t> shape;
        if (r.local) {
            shape.push_back(static_cast<py::ssize_t>(r.sites.size()));
        }
        shape.push_back(static_cast<py::ssize_t>(r.moments));
        py::array_t<double> out(shape);
        std::copy(mu.begin(), mu.end(), out.mutable_data());
        // The bounds go back with the moments, since these mean nothing without the rescaling they
        // were computed in.
        return py::make_tuple(out, py::make_tuple(r.bounds.lo, r.bounds.hi));
    });
}

py::object dos_kpm(py::handle a,
                   py::handle energies,
                   py::handle moments,
                   py::handle random_vectors,
                   const std::string &kernel,
                   py::handle seed,
                   py::handle sites,
                   py::handle bounds) {
    const std::string function = "dos_kpm";
    auto e = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        py::module_::import("numpy").attr("asarray")(energies, "float64"));
    if (!e || e.ndim() != 1) {
        throw py::value_error(function + "(): energies must be a 1-D array of numbers");
    }
    return on_operator(a, function, [&](auto &op, std::size_t n) -> py::object {
        Request r = request_of(function, moments, random_vectors, seed, sites, bounds, n);
        // Built before the moments, so that an unknown kernel name fails before any product is
        // made.
        const std::vector<double> g = kernel_of(function, kernel, r.moments);
        std::vector<double> mu = moments_of(op, r);
        const std::size_t rows = r.local ? r.sites.size() : 1;
        const auto ne = static_cast<std::size_t>(e.size());
        std::vector<py::ssize_t> shape;
        if (r.local) {
            shape.push_back(static_cast<py::ssize_t>(rows));
        }
        shape.push_back(static_cast<py::ssize_t>(ne));
        py::array_t<double> out(shape);
        double *o = out.mutable_data();
        const double center = r.bounds.center();
        const double half = r.bounds.half();
        for (std::size_t s = 0; s < rows; ++s) {
            const double *m = mu.data() + s * r.moments;
            for (std::size_t i = 0; i < ne; ++i) {
                const double x = (e.data()[i] - center) / half;
                double value = 0.0;
                // Energies at or beyond the bounds get a density of 0; the strict comparison also
                // keeps the square root below from being zero.
                if (x > -1.0 && x < 1.0) {
                    double t0 = 1.0;
                    double t1 = x;
                    double sum = g[0] * m[0];
                    // On entry t1 is T_j(x) and t0 is T_j-1(x). For x = 0.5 the values of t1 run
                    // 0.5, -0.5, -1.
                    for (std::size_t j = 1; j < r.moments; ++j) {
                        sum += 2.0 * g[j] * m[j] * t1;
                        const double t2 = 2.0 * x * t1 - t0;
                        t0 = t1;
                        t1 = t2;
                    }
                    // Dividing by half turns a density per unit of x into one per unit of energy,
                    // so that each row integrates to g[0] * m[0] = 1 over the interval.
                    value = sum / (M_PI * half * std::sqrt(1.0 - x * x));
                }
                o[s * ne + i] = value;
            }
        }
        return std::move(out);
    });
}

}  // namespace

// The defaults that count for moments and random_vectors are those given here, as request_of
// overwrites the ones in Request. moments may be passed by position to kpm_moments but only by
// keyword to dos_kpm.
void define_kpm(py::module_ &m) {
    m.def("kpm_moments",
          &kpm_moments,
          py::arg("a"),
          py::arg("moments") = 256,
          py::kw_only(),
          py::arg("random_vectors") = 8,
          py::arg("seed") = py::none(),
          py::arg("sites") = py::none(),
          py::arg("bounds") = py::none(),
          docstrings::kpm_moments);
    m.def("dos_kpm",
          &dos_kpm,
          py::arg("a"),
          py::arg("energies"),
          py::kw_only(),
          py::arg("moments") = 256,
          py::arg("random_vectors") = 8,
          py::arg("kernel") = "jackson",
          py::arg("seed") = py::none(),
          py::arg("sites") = py::none(),
          py::arg("bounds") = py::none(),
          docstrings::dos_kpm);
}

}  // namespace varsko::linops_numpy::sparse
