// eigsh's shift mode: the eigenpairs nearest sigma without a factorisation. A polynomial p of
// the operator, the Jackson-damped Chebyshev series of a delta at sigma, maps the eigenvalues
// near sigma to the top of p's spectrum and the rest of the spectrum near zero; thick-restart
// Lanczos finds the top of p(A), and a Rayleigh-Ritz step with A itself gives the eigenpairs.
// The degree comes from a stochastic (kernel polynomial) estimate of the density of states at
// sigma, so that the peak holds about twice the pairs asked; a peak found too narrow or too
// wide (too few pairs in it, or nearer eigenvalues possibly missed) is widened and run again,
// and in the end (sigma in a wide gap) replaced by the folded spectrum -(A - sigma)^2.
// Cost: the degree grows with the density at sigma times n, so interior pairs of a large
// operator take many products; memory is the Lanczos basis and four vectors.
#include "linops_numpy/sparse_lanczos.hpp"
#include "contract/lock_release.hpp"

#include <armadillo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace varsko::linops_numpy::sparse {

namespace {

template <typename T>
using Mat =
    typename std::conditional<std::is_same<T, double>::value, arma::mat, arma::cx_mat>::type;

template <typename T>
void random_signs(std::mt19937_64 &generator, T *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = (generator() & 1U) != 0 ? T(1) : T(-1);
    }
}

// Spectral bounds from a short Lanczos run, each widened by its Ritz pair's residual (an
// eigenvalue lies within it) and a hundredth of the width.
template <typename T>
std::pair<double, double> bounds_of(Operator<T> &op) {
    const std::size_t n = op.order;
    const std::size_t m = std::min<std::size_t>(n, 40);
    std::vector<T> v(n * (m + 1));
    std::vector<T> h(m + 1);
    std::mt19937_64 generator(0x626f756e6473ULL);
    random_signs(generator, v.data(), n);
    double norm = norm2(v.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] /= norm;
    }
    arma::mat H(m, m, arma::fill::zeros);
    double beta = 0.0;
    std::size_t used = m;
    for (std::size_t j = 0; j < m; ++j) {
        T *w = v.data() + (j + 1) * n;
        op.apply(v.data() + j * n, w);
        check_signals();
        const double applied = norm2(w, n);
        if (!std::isfinite(applied)) {
            throw py::value_error(
                "eigsh(): the product gave values that are not finite (inf or nan)");
        }
        std::vector<T> total(j + 1, T(0));
        for (int pass = 0; pass < 2; ++pass) {
            project(v.data(), n, j + 1, w, n, h.data());
            subtract(v.data(), n, j + 1, h.data(), n, w);
            for (std::size_t i = 0; i <= j; ++i) {
                total[i] += h[i];
            }
        }
        H(j, j) = real_of(total[j]);
        beta = norm2(w, n);
        if (j + 1 < m) {
            H(j, j + 1) = H(j + 1, j) = beta;
        }
        if (!(beta > 1e-12 * std::max(applied, 1e-300))) {
            used = j + 1;  // an invariant subspace: its Ritz values are eigenvalues
            beta = 0.0;
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            w[i] /= beta;
        }
    }
    arma::vec theta;
    arma::mat Y;
    if (!arma::eig_sym(theta, Y, H.submat(0, 0, used - 1, used - 1))) {
        throw std::runtime_error("eigsh(): the projected eigenproblem failed");
    }
    const double lo_residual = beta * std::abs(Y(used - 1, 0));
    const double hi_residual = beta * std::abs(Y(used - 1, used - 1));
    const double width = theta[used - 1] - theta[0];
    const double pad
        = 0.01 * width + 1e-12 * std::max(std::abs(theta[0]), std::abs(theta[used - 1])) + 1e-300;
    return {theta[0] - lo_residual - pad, theta[used - 1] + hi_residual + pad};
}

double jackson(std::size_t j, std::size_t degree) {
    const double q = static_cast<double>(degree + 1);
    const double jj = static_cast<double>(j);
    return ((q - jj) * std::cos(M_PI * jj / q) + std::sin(M_PI * jj / q) / std::tan(M_PI / q)) / q;
}

// The peak: p(x) = sum_j c_j T_j(x), Jackson-damped, of a delta at s in [-1, 1].
std::vector<double> peak_coefficients(double s, std::size_t degree) {
    std::vector<double> c(degree + 1);
    const double phi = std::acos(s);
    for (std::size_t j = 0; j <= degree; ++j) {
        c[j] = (j == 0 ? 1.0 : 2.0) * jackson(j, degree) * std::cos(static_cast<double>(j) * phi);
    }
    return c;
}

double peak_value(const std::vector<double> &c, double x) {
    const double clamped = std::max(-1.0, std::min(1.0, x));
    const double phi = std::acos(clamped);
    double s = 0.0;
    for (std::size_t j = 0; j < c.size(); ++j) {
        s += c[j] * std::cos(static_cast<double>(j) * phi);
    }
    return s;
}

// p(A) on the rescaled operator (A - center) / half.
template <typename T>
class Peak : public Operator<T> {
public:
    Peak(Operator<T> &a, double center, double half, std::vector<double> coefficients)
        : Operator<T>(a.order), a_(a), center_(center), half_(half), c_(std::move(coefficients)),
          previous_(a.order), current_(a.order) {}

    void apply(const T *x, T *y) override {
        const std::size_t n = this->order;
        double xx = 0.0;
        T yx = T(0);
        // T_0 x = x, T_1 x = (A x - center x) / half: the step below from y = 0, halved
        std::copy(x, x + n, previous_.data());
        std::fill(current_.begin(), current_.end(), T(0));
        a_.chebyshev(x, current_.data(), center_, half_, xx, yx);
        {
            contract::released_lock unlocked;
            const double c0 = c_[0];
            const double c1 = c_.size() > 1 ? c_[1] : 0.0;
            const auto rows = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (n >= 32768)
            for (std::int64_t i = 0; i < rows; ++i) {
                current_[i] *= 0.5;
                y[i] = c0 * x[i] + c1 * current_[i];
            }
        }
        for (std::size_t j = 2; j < c_.size(); ++j) {
            // previous_ becomes T_j x = 2 A~ T_(j-1) x - T_(j-2) x
            a_.chebyshev(current_.data(), previous_.data(), center_, half_, xx, yx);
            std::swap(previous_, current_);
            {
                contract::released_lock unlocked;
                const double cj = c_[j];
                const auto rows = static_cast<std::int64_t>(n);
                const T *t = current_.data();
#pragma omp parallel for schedule(static) if (n >= 32768)
                for (std::int64_t i = 0; i < rows; ++i) {
                    y[i] += cj * t[i];
                }
            }
            if (j % 64 == 0) {
                check_signals();
            }
        }
    }

private:
    Operator<T> &a_;
    double center_;
    double half_;
    std::vector<double> c_;
    std::vector<T> previous_;
    std::vector<T> current_;
};

// The density of states at x (per unit of the rescaled variable, normalised to 1), estimated
// from moments mu (mu_0 = 1) with the Jackson kernel.
double density_at(const std::vector<double> &mu, double x) {
    const std::size_t degree = mu.size() - 1;
    const double phi = std::acos(x);
    double s = mu[0];
    for (std::size_t j = 1; j <= degree; ++j) {
        s += 2.0 * jackson(j, degree) * mu[j] * std::cos(static_cast<double>(j) * phi);
    }
    return std::max(s, 0.0) / (M_PI * std::sqrt(std::max(1e-300, 1.0 - x * x)));
}

// Stochastic Chebyshev moments mu_0 .. mu_(2 steps) of (A - center) / half, normalised by
// mu_0, from a few random sign vectors.
template <typename T>
class Moments {
public:
    Moments(Operator<T> &a, double center, double half, std::size_t vectors)
        : a_(a), center_(center), half_(half) {
        const std::size_t n = a.order;
        std::mt19937_64 generator(0x6d6f6d656e7473ULL);
        for (std::size_t r = 0; r < vectors; ++r) {
            Pair p;
            p.previous.resize(n);
            p.current.assign(n, T(0));
            random_signs(generator, p.previous.data(), n);
            double xx = 0.0;
            T yx = T(0);
            a.chebyshev(p.previous.data(), p.current.data(), center, half, xx, yx);
            for (auto &value : p.current) {
                value *= 0.5;
            }
            mu0_ += xx;
            mu1_ += 0.5 * real_of(yx);
            pairs_.push_back(std::move(p));
        }
        sums_ = {mu0_, mu1_};
    }

    // Grows the moments to 2 steps + 1.
    std::vector<double> up_to(std::size_t steps) {
        while (steps_ < steps) {
            double xx_all = 0.0;
            double yx_all = 0.0;
            for (auto &p : pairs_) {
                double xx = 0.0;
                T yx = T(0);
                a_.chebyshev(p.current.data(), p.previous.data(), center_, half_, xx, yx);
                std::swap(p.previous, p.current);
                xx_all += xx;
                yx_all += real_of(yx);
            }
            // mu_2j = 2 <t_j|t_j> - mu_0, mu_2j+1 = 2 <t_j+1|t_j> - mu_1
            sums_.push_back(2.0 * xx_all - mu0_);
            sums_.push_back(2.0 * yx_all - mu1_);
            ++steps_;
            check_signals();
        }
        std::vector<double> mu(2 * steps + 1);
        for (std::size_t j = 0; j < mu.size(); ++j) {
            mu[j] = sums_[j] / mu0_;
        }
        return mu;
    }

private:
    struct Pair {
        std::vector<T> previous;
        std::vector<T> current;
    };
    Operator<T> &a_;
    double center_;
    double half_;
    std::vector<Pair> pairs_;
    std::vector<double> sums_;
    double mu0_ = 0.0;
    double mu1_ = 0.0;
    std::size_t steps_ = 0;
};

struct Ritz {
    double value;
    double residual;
    std::size_t column;
};

// The k eigenvalues nearest sigma of a small operator, exactly: its dense matrix from n
// products.
template <typename T>
Outcome<T> dense(Operator<T> &op, const Settings &s, double sigma) {
    const std::size_t n = op.order;
    Mat<T> A(n, n);
    std::vector<T> e(n, T(0));
    for (std::size_t j = 0; j < n; ++j) {
        e[j] = T(1);
        op.apply(e.data(), A.colptr(j));
        e[j] = T(0);
    }
    A = 0.5 * (A + A.t());
    arma::vec theta;
    Mat<T> Y;
    if (!arma::eig_sym(theta, Y, A)) {
        throw std::runtime_error("eigsh(): the eigenproblem failed");
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(theta[a] - sigma) < std::abs(theta[b] - sigma);
    });
    order.resize(s.k);
    std::sort(order.begin(), order.end());
    Outcome<T> out;
    out.converged = true;
    out.iterations = 1;
    out.count = s.k;
    for (std::size_t i : order) {
        out.values.push_back(theta[i]);
    }
    if (s.vectors) {
        out.vectors = py::array_t<T, py::array::f_style>(
            {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(s.k)});
        T *into = out.vectors.mutable_data();
        for (std::size_t c = 0; c < s.k; ++c) {
            std::copy(Y.colptr(order[c]), Y.colptr(order[c]) + n, into + c * n);
        }
    }
    return out;
}

}  // namespace

std::size_t shift_pairs(std::size_t k, std::size_t n) {
    return std::min(n - 2, k + std::max<std::size_t>(4, k / 2));
}

template <typename T>
Outcome<T> nearest(Operator<T> &op, const Settings &s, double sigma, const T *v0) {
    const std::size_t n = op.order;
    if (n <= 128 || 2 * shift_pairs(s.k, n) + 1 > n) {
        return dense(op, s, sigma);
    }
    auto [lo, hi] = bounds_of(op);
    if (sigma <= lo || sigma >= hi) {
        // beyond the spectrum the nearest pairs are those of its nearer end
        Settings end = s;
        end.which = sigma <= lo ? Which::SA : Which::LA;
        Outcome<T> out = lanczos(op, end, v0);
        if (!s.vectors && out.converged) {
            std::sort(out.values.begin(), out.values.end());
        }
        return out;
    }
    const double center = 0.5 * (hi + lo);
    const double half = 0.5 * (hi - lo);
    const double x = (sigma - center) / half;
    const double sine = std::sqrt(1.0 - x * x);
    // pairs wanted from the filtered problem: k and a margin against the peak's asymmetry
    const std::size_t wanted = shift_pairs(s.k, n);
    // the peak's half width at half height is about 2.5 / degree in the angle: a degree for
    // about twice `wanted` eigenvalues in it, from the density at sigma
    std::size_t degree = 16;
    {
        Moments<T> moments(op, center, half, 4);
        std::size_t steps = 16;
        for (;;) {
            const std::vector<double> mu = moments.up_to(steps);
            const double rho = density_at(mu, x) * static_cast<double>(n);  // per unit of x
            const double target = 2.0 * static_cast<double>(wanted);
            const double estimate = rho > 0 ? 5.0 * sine * rho / target : 16.0;
            degree = static_cast<std::size_t>(
                std::max(16.0, std::min(estimate, 4.0 * static_cast<double>(n))));
            // the estimate resolves widths of about pi / (2 steps): fine enough once that is
            // below the peak's own width
            if (4 * steps >= degree || steps >= 2 * n) {
                break;
            }
            steps = std::min(2 * steps, degree / 4 + 1);
        }
    }

    bool folded = false;
    for (int attempt = 0;; ++attempt) {
        // the folded spectrum -((A - sigma) / half)^2 as the last resort: slow to converge
        // where the levels are dense, but its order is the distance from sigma everywhere
        const std::vector<double> c = folded ? std::vector<double>{-0.5 - x * x, 2.0 * x, -0.5}
                                             : peak_coefficients(x, degree);
        Peak<T> peak(op, center, half, c);
        Settings inner = s;
        inner.which = Which::LA;
        inner.k = wanted;
        inner.ncv = std::min(n, std::max(s.ncv, 2 * wanted + 1));
        inner.vectors = true;
        Outcome<T> found = lanczos(peak, inner, v0);
        if (!found.converged) {
            Outcome<T> out;
            out.iterations = found.iterations;
            return out;
        }
        // Rayleigh-Ritz with A on the peak's eigenvectors
        const std::size_t q = found.count;
        Mat<T> X(found.vectors.mutable_data(), n, q, false, true);
        Mat<T> AX(n, q);
        for (std::size_t c2 = 0; c2 < q; ++c2) {
            op.apply(X.colptr(c2), AX.colptr(c2));
        }
        Mat<T> G;
        {
            contract::released_lock unlocked;
            G = X.t() * AX;
        }
        G = 0.5 * (G + G.t());
        arma::vec theta;
        Mat<T> Z;
        if (!arma::eig_sym(theta, Z, G)) {
            throw std::runtime_error("eigsh(): the projected eigenproblem failed");
        }
        std::vector<std::size_t> order(q);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::abs(theta[a] - sigma) < std::abs(theta[b] - sigma);
        });
        // complete: every eigenvalue nearer than the k-th found has a peak value above the
        // least of those found (which bounds the peak values of all the others)
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < q; ++i) {
            least = std::min(least, peak_value(c, (theta[i] - center) / half));
        }
        const double reach = std::abs(theta[order[s.k - 1]] - sigma);
        const double top = peak_value(c, x);
        const double inner_edge = std::min(peak_value(c, (sigma - reach - center) / half),
                                           peak_value(c, (sigma + reach - center) / half));
        const bool complete = folded || (inner_edge > least && inner_edge > 0.3 * top);
        if (!complete) {
            if (attempt < 6 && degree > 16) {
                degree = std::max<std::size_t>(16, degree / 2);  // a wider peak
            } else {
                folded = true;
            }
            continue;
        }
        order.resize(s.k);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return theta[a] < theta[b];
        });
        Outcome<T> out;
        out.converged = true;
        out.iterations = found.iterations;
        out.count = s.k;
        for (std::size_t i : order) {
            out.values.push_back(theta[i]);
        }
        if (s.vectors) {
            Mat<T> Zs(q, s.k);
            for (std::size_t c2 = 0; c2 < s.k; ++c2) {
                Zs.col(c2) = Z.col(order[c2]);
            }
            out.vectors = py::array_t<T, py::array::f_style>(
                {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(s.k)});
            contract::released_lock unlocked;
            Mat<T> into(out.vectors.mutable_data(), n, s.k, false, true);
            into = X * Zs;
        }
        return out;
    }
}

template Outcome<double> nearest(Operator<double> &, const Settings &, double, const double *);
template Outcome<cx> nearest(Operator<cx> &, const Settings &, double, const cx *);

}  // namespace varsko::linops_numpy::sparse
