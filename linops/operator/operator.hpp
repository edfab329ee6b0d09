#pragma once

#include <armadillo>

#include <complex>
#include <iosfwd>
#include <memory>

namespace varsko {

// A dense matrix that also keeps the results of its most recent eigen decomposition.
// All storage is held through shared handles: a copy shares every member with its source.
template <typename T>
class Operator {
public:
    using scalar_type = T;
    using complex_type = std::complex<double>;

    std::shared_ptr<arma::Mat<T>> matrix;
    std::shared_ptr<arma::Col<double>> eigval_sym;
    std::shared_ptr<arma::Col<complex_type>> eigval_gen;
    std::shared_ptr<arma::Mat<complex_type>> eigvec_gen;
    std::shared_ptr<arma::Mat<T>> eigvec_sym;

    Operator();
    // Declared so that no move constructor exists: a move copies the handles.
    Operator(const Operator &) = default;
    Operator &operator=(const Operator &) = default;
    ~Operator() = default;

    void set_size(int n_rows, int n_cols);
    T get(int i, int j) const;
    void set(int i, int j, double value);

    void zeros();
    void zeros(int n_rows, int n_cols);
    void ones();
    void ones(int n_rows, int n_cols);
    void randu();
    void randu(int n_rows, int n_cols);
    void randn();
    void randn(int n_rows, int n_cols);
    void eye();
    void eye(int n_rows, int n_cols);

    Operator transpose() const;
    void inplace_transpose();

    Operator inverse() const;
    T det() const;
    bool is_symmetric() const;
    bool is_hermitian() const;

    void eigen();

    // To std::cout, or the same text to `out`.
    void print() const;
    void print_eigen() const;
    void print(std::ostream &out) const;
    void print_eigen(std::ostream &out) const;
};

template <typename T>
Operator<T> operator+(const Operator<T> &a, const Operator<T> &b);
template <typename T>
Operator<T> operator-(const Operator<T> &a, const Operator<T> &b);
template <typename T>
Operator<T> operator*(const Operator<T> &a, const Operator<T> &b);

// The same object under a class name of its own.
template <typename T>
class Hamiltonian : public Operator<T> {
public:
    Hamiltonian() = default;
};

extern template class Operator<double>;
extern template class Operator<std::complex<double>>;

}  // namespace varsko
