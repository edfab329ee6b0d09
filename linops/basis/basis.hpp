#pragma once

#include <armadillo>

#include <complex>
#include <memory>

namespace varsko {

// A dense column vector held through one shared handle: a copy shares the column.
template <typename T>
class Basis {
public:
    using scalar_type = T;

    std::shared_ptr<arma::Col<T>> vector;

    Basis();
    // Declared so that no move constructor exists: a move copies the handle.
    Basis(const Basis &) = default;
    Basis &operator=(const Basis &) = default;
    ~Basis() = default;

    T get(int index) const;
    void set(int index, double value);
    void set_size(int n);

    void zeros();
    void zeros(int n);
    void ones();
    void ones(int n);
    void randu();
    void randu(int n);
    void randn();
    void randn(int n);

    // To std::cout, or the same text to `out`.
    void print() const;
    void print(std::ostream &out) const;
};

template <typename T>
Basis<T> operator+(const Basis<T> &a, const Basis<T> &b);
template <typename T>
Basis<T> operator-(const Basis<T> &a, const Basis<T> &b);

extern template class Basis<double>;
extern template class Basis<std::complex<double>>;

}  // namespace varsko
