/*
 * Implements a column vector as a thin layer over an Armadillo column reached through a shared
 * handle. Element access, sizing and fills act on that column in place, so copies of the handle
 * see the change, while sums and differences go into a new column. The bodies are compiled here
 * for double and std::complex<double>, the types the header declares extern.
 */
#include "basis/basis.hpp"
#include "operator/to_uword.hpp"
#include "random/fill.hpp"

#include <iostream>

namespace varsko {

using detail::to_uword;

template <typename T>
Basis<T>::Basis() : vector(std::make_shared<arma::Col<T>>()) {}

template <typename T>
T Basis<T>::get(int index) const {
    return (*vector)(to_uword(index));
}

// The value is real, so for a complex vector the imaginary part becomes zero.
template <typename T>
void Basis<T>::set(int index, double value) {
    (*vector)(to_uword(index)) = T(value);
}

template <typename T>
void Basis<T>::set_size(int n) {
    // New elements are left uninitialised; fill them before reading.
    vector->set_size(to_uword(n));
}
template <typename T>
void Basis<T>::zeros() {
    vector->zeros();
}
template <typename T>
void Basis<T>::zeros(int n) {
    vector->zeros(to_uword(n));
}
template <typename T>
void Basis<T>::ones() {
    vector->ones();
}
template <typename T>
void Basis<T>::ones(int n) {
    vector->ones(to_uword(n));
}
template <typename T>
void Basis<T>::randu() {
    random::fill_uniform(vector->memptr(), vector->n_elem);
}
template <typename T>
void Basis<T>::randu(int n) {
    vector->set_size(to_uword(n));
    randu();
}
template <typename T>
void Basis<T>::randn() {
    random::fill_normal(vector->memptr(), vector->n_elem);
}
template <typename T>
void Basis<T>::randn(int n) {
    vector->set_size(to_uword(n));
    randn();
}

template <typename T>
void Basis<T>::print() const {
    print(std::cout);
}

template <typename T>
void Basis<T>::print(std::ostream &out) const {
    vector->print(out);
}

template <typename T>
Basis<T> operator+(const Basis<T> &a, const Basis<T> &b) {
    // The default constructor allocates a fresh column, so the assignment leaves both operands
    // alone. Armadillo throws if their sizes differ.
    Basis<T> result;
    *result.vector = *a.vector + *b.vector;
    return result;
}

template <typename T>
Basis<T> operator-(const Basis<T> &a, const Basis<T> &b) {
    Basis<T> result;
    *result.vector = *a.vector - *b.vector;
    return result;
}

template class Basis<double>;
template class Basis<std::complex<double>>;

// The operators are free templates, so instantiating the class does not cover them.
template Basis<double> operator+(const Basis<double> &, const Basis<double> &);
template Basis<double> operator-(const Basis<double> &, const Basis<double> &);
template Basis<std::complex<double>> operator+(const Basis<std::complex<double>> &,
                                               const Basis<std::complex<double>> &);
template Basis<std::complex<double>> operator-(const Basis<std::complex<double>> &,
                                               const Basis<std::complex<double>> &);

}  // namespace varsko
