// The thick-restart Lanczos driver of eigsh, shared by its shift mode (sparse_eigsh_shift.cpp),
// which runs it on a polynomial of the operator.
#pragma once

#include "linops_numpy/sparse.hpp"

#include <cstddef>
#include <vector>

namespace varsko::linops_numpy::sparse {

enum class Which { LM, SM, LA, SA, BE };

struct Settings {
    std::size_t k = 6;
    std::size_t ncv = 20;
    Which which = Which::LM;
    double tol = 0.0;
    std::size_t maxiter = 0;
    bool vectors = true;
};

template <typename T>
struct Outcome {
    std::vector<double> values;  // ascending (the values alone: the most wanted last)
    py::array_t<T> vectors;      // n x count, column-major, or empty
    bool converged = false;
    std::size_t iterations = 0;
    std::size_t count = 0;
};

// k eigenpairs of op by thick-restart Lanczos; v0 (n values) or nullptr for the fixed
// pseudo-random start.
template <typename T>
Outcome<T> lanczos(Operator<T> &op, const Settings &s, const T *v0);

// The k eigenpairs of op nearest sigma: Lanczos on a polynomial of op peaked at sigma, then the
// Rayleigh-Ritz pairs of op itself. Values ascending.
// How many pairs the shift mode asks of the filtered problem for k of order n.
std::size_t shift_pairs(std::size_t k, std::size_t n);

template <typename T>
Outcome<T> nearest(Operator<T> &op, const Settings &s, double sigma, const T *v0);

}  // namespace varsko::linops_numpy::sparse
