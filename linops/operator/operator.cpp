/*
 * Implements a dense matrix of real or complex doubles on top of Armadillo objects held by shared
 * handles. Fills, resizes and other in-place changes go through the storage helpers, so copies of
 * an operator see them. Transpose, inverse and the arithmetic operators instead build a result
 * with handles of its own and empty eigen results. The eigen decomposition picks its solver by an
 * exact Hermitian test and stores one of two result pairs, and printing those results repeats the
 * test to choose the pair.
 */
#include "operator/operator.hpp"
#include "operator/storage.hpp"
#include "operator/to_uword.hpp"
#include "random/fill.hpp"

#include <iostream>
#include <utility>

namespace varsko {

using detail::to_uword;

namespace {

// Exact comparison without tolerance: NaN matches nothing, while 0.0 and -0.0 match.
inline bool equal_mirrored(double lower, double upper) {
    return lower == upper;
}

inline bool equal_mirrored(const std::complex<double> &lower, const std::complex<double> &upper) {
    return lower.real() == upper.real() && lower.imag() == upper.imag();
}

inline bool equal_conjugate(double lower, double upper) {
    return lower == upper;
}

// 1+2i below the diagonal matches 1-2i above it. Two real entries match too, since 0.0 equals
// -0.0.
inline bool equal_conjugate(const std::complex<double> &lower, const std::complex<double> &upper) {
    return lower.real() == upper.real() && lower.imag() == -upper.imag();
}

inline bool has_real_diagonal(const arma::Mat<double> &) {
    return true;
}

// Bounds k by n_rows alone and reads with the unchecked at(), so the caller must have established
// that the matrix is square. A NaN imaginary part fails the test.
inline bool has_real_diagonal(const arma::Mat<std::complex<double>> &m) {
    for (arma::uword k = 0; k < m.n_rows; ++k) {
        if (!(m.at(k, k).imag() == 0.0)) {
            return false;
        }
    }
    return true;
}

// Walks the part below the diagonal column by column, top to bottom, and stops at the
// first pair that fails; the diagonal is never read.
template <typename T, typename Equal>
bool mirrored_pairs_match(const arma::Mat<T> &m, Equal equal) {
    const arma::uword n = m.n_rows;
    // Written as j + 1 < n because n is unsigned: n - 1 would wrap to a huge bound for an empty
    // matrix.
    for (arma::uword j = 0; j + 1 < n; ++j) {
        for (arma::uword i = j + 1; i < n; ++i) {
            if (!equal(m.at(i, j), m.at(j, i))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Each handle gets an empty object rather than null; the methods dereference the handles without
// testing them.
template <typename T>
Operator<T>::Operator()
    : matrix(std::make_shared<arma::Mat<T>>()), eigval_sym(std::make_shared<arma::Col<double>>()),
      eigval_gen(std::make_shared<arma::Col<complex_type>>()),
      eigvec_gen(std::make_shared<arma::Mat<complex_type>>()),
      eigvec_sym(std::make_shared<arma::Mat<T>>()) {}

// Every change of a member goes through operator/storage.hpp: it writes the shared object itself
// (every copy sees it), but never memory the object reads from a pickle's snapshot or from an
// immutable object.
template <typename T>
void Operator<T>::set_size(int n_rows, int n_cols) {
    storage::own(matrix).set_size(to_uword(n_rows), to_uword(n_cols));
}

template <typename T>
T Operator<T>::get(int i, int j) const {
    // The call operator is Armadillo's checked access, unlike at().
    return (*matrix)(to_uword(i), to_uword(j));
}

// Armadillo's bounds test and message come before a shared matrix is copied.
template <typename T>
void Operator<T>::set(int i, int j, double value) {
    const arma::uword r = to_uword(i);
    const arma::uword c = to_uword(j);
    // as_const selects the read-only overload, so the bounds test runs without touching the shared
    // elements.
    [[maybe_unused]] const T &current = std::as_const(*matrix)(r, c);
    // The unchecked at() suffices here: own() keeps the shape that r and c were just tested
    // against. For the complex flavour the imaginary part becomes zero.
    storage::own(matrix).at(r, c) = T(value);
}

template <typename T>
void Operator<T>::zeros() {
    // The shape is taken before rewrite, because the lambda may receive a fresh 0 x 0 matrix in
    // place of the current one; the other fills without arguments do the same.
    const arma::uword r = matrix->n_rows;
    const arma::uword c = matrix->n_cols;
    storage::rewrite(matrix, [&](arma::Mat<T> &m) { m.zeros(r, c); });
}
template <typename T>
void Operator<T>::zeros(int n_rows, int n_cols) {
    storage::rewrite(matrix,
                     [&](arma::Mat<T> &m) { m.zeros(to_uword(n_rows), to_uword(n_cols)); });
}
template <typename T>
void Operator<T>::ones() {
    const arma::uword r = matrix->n_rows;
    const arma::uword c = matrix->n_cols;
    storage::rewrite(matrix, [&](arma::Mat<T> &m) { m.ones(r, c); });
}
template <typename T>
void Operator<T>::ones(int n_rows, int n_cols) {
    storage::rewrite(matrix, [&](arma::Mat<T> &m) { m.ones(to_uword(n_rows), to_uword(n_cols)); });
}
template <typename T>
void Operator<T>::randu() {
    const arma::uword r = matrix->n_rows;
    const arma::uword c = matrix->n_cols;
    storage::rewrite(matrix, [&](arma::Mat<T> &m) {
        m.set_size(r, c);
        random::fill_uniform(m.memptr(), m.n_elem);
    });
}
template <typename T>
void Operator<T>::randu(int n_rows, int n_cols) {
    storage::rewrite(matrix, [&](arma::Mat<T> &m) {
        // Sizing comes first: it may reallocate, so the pointer and element count are valid for
        // the fill only when read afterwards.
        m.set_size(to_uword(n_rows), to_uword(n_cols));
        random::fill_uniform(m.memptr(), m.n_elem);
    });
}
template <typename T>
void Operator<T>::randn() {
    const arma::uword r = matrix->n_rows;
    const arma::uword c = matrix->n_cols;
    storage::rewrite(matrix, [&](arma::Mat<T> &m) {
        m.set_size(r, c);
        random::fill_normal(m.memptr(), m.n_elem);
    });
}
template <typename T>
void Operator<T>::randn(int n_rows, int n_cols) {
    storage::rewrite(matrix, [&](arma::Mat<T> &m) {
        m.set_size(to_uword(n_rows), to_uword(n_cols));
        random::fill_normal(m.memptr(), m.n_elem);
    });
}
template <typename T>
void Operator<T>::eye() {
    // The shape need not be square: a 2 x 3 matrix gets ones at (0, 0) and (1, 1) and zeros
    // elsewhere.
    const arma::uword r = matrix->n_rows;
    const arma::uword c = matrix->n_cols;
    storage::rewrite(matrix, [&](arma::Mat<T> &m) { m.eye(r, c); });
}
template <typename T>
void Operator<T>::eye(int n_rows, int n_cols) {
    storage::rewrite(matrix, [&](arma::Mat<T> &m) { m.eye(to_uword(n_rows), to_uword(n_cols)); });
}

// For the complex flavour trans() and inplace_trans() are the conjugate transpose.
// Armadillo's transpose walks every row even when there are no columns, which for a
// 18446744073709551615 x 0 matrix (set_size(-1, 0)) never ends; a matrix without elements
// is transposed by its shape alone.
template <typename T>
Operator<T> Operator<T>::transpose() const {
    Operator result;
    if (matrix->n_elem == 0) {
        result.matrix->set_size(matrix->n_cols, matrix->n_rows);
    } else {
        *result.matrix = arma::trans(*matrix);
    }
    return result;
}

template <typename T>
void Operator<T>::inplace_transpose() {
    arma::Mat<T> &m = storage::own(matrix);
    // A 0 x 3 matrix becomes 3 x 0. set_size takes its arguments by value, so both old dimensions
    // are read before either changes.
    if (m.n_elem == 0) {
        m.set_size(m.n_cols, m.n_rows);
    } else {
        arma::inplace_trans(m);
    }
}

template <typename T>
Operator<T> Operator<T>::inverse() const {
    // This form of arma::inv throws for a singular or non-square matrix, so the caller never
    // receives an empty result in place of an inverse.
    Operator result;
    *result.matrix = arma::inv(*matrix);
    return result;
}

template <typename T>
T Operator<T>::det() const {
    // Armadillo throws for a non-square matrix and gives 1 for an empty one.
    return arma::det(*matrix);
}

template <typename T>
bool Operator<T>::is_symmetric() const {
    const arma::Mat<T> &m = *matrix;
    if (m.n_rows != m.n_cols) {
        return false;
    }
    if (m.n_elem <= 1) {
        return true;
    }
    // The diagonal is not compared, so a complex matrix with i on its diagonal can be symmetric,
    // though it is not Hermitian.
    return mirrored_pairs_match(m, [](const T &a, const T &b) { return equal_mirrored(a, b); });
}

template <typename T>
bool Operator<T>::is_hermitian() const {
    const arma::Mat<T> &m = *matrix;
    if (m.n_rows != m.n_cols) {
        return false;
    }
    // Must follow the shape test, since the diagonal is read unchecked. It also rejects a matrix
    // in n steps before about n*n/2 pairs are compared.
    if (!has_real_diagonal(m)) {
        return false;
    }
    return mirrored_pairs_match(m, [](const T &a, const T &b) { return equal_conjugate(a, b); });
}

// Each path writes only its own pair; a failed decomposition shows as that pair left empty.
template <typename T>
void Operator<T>::eigen() {
    // The test has no tolerance: a mirrored pair that differs in its last bit sends the matrix to
    // the general solver.
    if (is_hermitian()) {
        // The solver writes to locals, whose memory the shared members then take over, so it never
        // writes into memory a member reads in place.
        arma::Col<double> values;
        arma::Mat<T> vectors;
        arma::eig_sym(values, vectors, *matrix);
        storage::replace(eigval_sym, values);
        storage::replace(eigvec_sym, vectors);
    } else {
        // Complex even for real T: the real matrix with rows (0, 1) and (-1, 0) has eigenvalues i
        // and -i.
        arma::Col<complex_type> values;
        arma::Mat<complex_type> vectors;
        // A non-square matrix also arrives here; Armadillo throws before either replace, leaving
        // the earlier results in place.
        arma::eig_gen(values, vectors, *matrix);
        storage::replace(eigval_gen, values);
        storage::replace(eigvec_gen, vectors);
    }
}

template <typename T>
void Operator<T>::print() const {
    print(std::cout);
}

template <typename T>
void Operator<T>::print_eigen() const {
    print_eigen(std::cout);
}

template <typename T>
void Operator<T>::print(std::ostream &out) const {
    matrix->print(out);
}

template <typename T>
void Operator<T>::print_eigen(std::ostream &out) const {
    // Tests the matrix as it is now, not as it was when eigen() ran. Call eigen() after the last
    // change to the matrix, or the chosen pair may be empty or belong to earlier contents.
    if (is_hermitian()) {
        eigval_sym->print(out);
        eigvec_sym->print(out);
    } else {
        eigval_gen->print(out);
        eigvec_gen->print(out);
    }
}

template <typename T>
Operator<T> operator+(const Operator<T> &a, const Operator<T> &b) {
    Operator<T> result;
    *result.matrix = *a.matrix + *b.matrix;
    return result;
}

template <typename T>
Operator<T> operator-(const Operator<T> &a, const Operator<T> &b) {
    Operator<T> result;
    *result.matrix = *a.matrix - *b.matrix;
    return result;
}

// The matrix product: a 2 x 3 operand times a 3 x 4 one gives 2 x 4, and Armadillo throws when the
// inner dimensions differ.
template <typename T>
Operator<T> operator*(const Operator<T> &a, const Operator<T> &b) {
    Operator<T> result;
    *result.matrix = *a.matrix * *b.matrix;
    return result;
}

// The member definitions are visible only in this source, so these instantiations supply the code
// that the header's extern declarations refer to; another scalar type needs its own line.
template class Operator<double>;
template class Operator<std::complex<double>>;

// Instantiating the class does not cover the free operators, so each one is instantiated per
// scalar type.
template Operator<double> operator+(const Operator<double> &, const Operator<double> &);
template Operator<double> operator-(const Operator<double> &, const Operator<double> &);
template Operator<double> operator*(const Operator<double> &, const Operator<double> &);
template Operator<std::complex<double>> operator+(const Operator<std::complex<double>> &,
                                                  const Operator<std::complex<double>> &);
template Operator<std::complex<double>> operator-(const Operator<std::complex<double>> &,
                                                  const Operator<std::complex<double>> &);
template Operator<std::complex<double>> operator*(const Operator<std::complex<double>> &,
                                                  const Operator<std::complex<double>> &);

}  // namespace varsko
