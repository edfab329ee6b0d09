#pragma once

// Every class is bound with the casters that refuse objects whose __init__ never ran.
#include "bindings/initialised.hpp"
#include "runtime/runtime.hpp"
#include "contract/blas_threads.hpp"
#include "contract/lock_release.hpp"
#include "operator/operator.hpp"
#include "operator/storage.hpp"

#include <pybind11/pybind11.h>

#include <complex>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>

namespace varsko::bindings {

// Each binds one class, named after its family and `suffix` ("Real", "Complex"), and returns
// it. A Hamiltonian class needs its Operator base registered first.
template <typename T>
pybind11::class_<Operator<T>> bind_operator(pybind11::module_ &m, const std::string &suffix);
template <typename T>
pybind11::class_<Hamiltonian<T>, Operator<T>>
bind_hamiltonian(pybind11::module_ &m, const std::string &suffix, pybind11::handle base);
template <typename T>
pybind11::class_<Basis<T>> bind_basis(pybind11::module_ &m, const std::string &suffix);

extern template pybind11::class_<Operator<double>> bind_operator<double>(pybind11::module_ &,
                                                                         const std::string &);
extern template pybind11::class_<Operator<std::complex<double>>>
bind_operator<std::complex<double>>(pybind11::module_ &, const std::string &);
extern template pybind11::class_<Hamiltonian<double>, Operator<double>>
bind_hamiltonian<double>(pybind11::module_ &, const std::string &, pybind11::handle);
extern template pybind11::class_<Hamiltonian<std::complex<double>>, Operator<std::complex<double>>>
bind_hamiltonian<std::complex<double>>(pybind11::module_ &, const std::string &, pybind11::handle);
extern template pybind11::class_<Basis<double>> bind_basis<double>(pybind11::module_ &,
                                                                   const std::string &);
extern template pybind11::class_<Basis<std::complex<double>>>
bind_basis<std::complex<double>>(pybind11::module_ &, const std::string &);

// Makes the base class's __init__ safe to call on instances of its registered subclasses.
void guard_base_init(pybind11::handle cls);

// print and print_eigen of a class: the text formatted under the lock, written without it.
template <typename C>
auto printer(void (C::*format)(std::ostream &) const) {
    return [format](const C &self) {
        std::ostringstream text;
        (self.*format)(text);
        runtime::write_output(text.str());
    };
}

// eigen of an operator, with the interpreter lock released while it decomposes: the matrix is
// copied with the lock held, the copy's own eigen runs without it (so no other thread can
// free or resize the storage it reads), and the pair it wrote replaces the object's pair once
// the lock is held again. The results and messages are those of eigen on the object itself.
template <typename T>
void eigen_unlocked(Operator<T> &self) {
    const bool hermitian = self.is_hermitian();
    Operator<T> work;
    *work.matrix = *self.matrix;
    {
        contract::released_lock unlocked;
        const contract::blas_call_threads blas(contract::threads_for_size(work.matrix->n_rows));
        const contract::blas_pool_turn turn(blas.count() != 1);
        work.eigen();
    }
    if (hermitian) {
        storage::replace(self.eigval_sym, *work.eigval_sym);
        storage::replace(self.eigvec_sym, *work.eigvec_sym);
    } else {
        storage::replace(self.eigval_gen, *work.eigval_gen);
        storage::replace(self.eigvec_gen, *work.eigvec_gen);
    }
}

// Runs f with the BLAS threads that `flops` multiply-adds are given (blas_threads.hpp). Below
// 32^3 the user's count is left as it is: OpenBLAS runs such a call on the caller's thread
// anyway, and Armadillo does the smallest without it.
template <typename F>
auto with_blas_threads(double flops, F f) {
    if (flops < 32.0 * 32.0 * 32.0) {
        return f();
    }
    const contract::blas_call_threads blas(contract::threads_for_work(flops));
    return f();
}

// A normal fill large enough for the OpenMP threads (from 512 elements: 1024 draws for a
// complex fill) takes its turn with the calls on OpenBLAS's thread pool; the values do not
// change.
inline bool parallel_fill(long long rows, long long cols = 1) {
    const auto r = static_cast<unsigned long long>(rows),
               c = static_cast<unsigned long long>(cols);
    return r != 0 && c != 0 && (r >= 512 || c >= 512 || r * c >= 512);
}

// Pickling and copying of the six classes raise TypeError, and pybind11's common base class
// refuses to make instances of itself (see pickling.cpp).
void refuse_pickling(std::initializer_list<pybind11::handle> classes);
void guard_base_new();

}  // namespace varsko::bindings
