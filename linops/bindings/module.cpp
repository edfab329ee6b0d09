#include "bindings/bindings.hpp"
#include "contract/blas_threads.hpp"
#include "contract/lock_release.hpp"
#include "contract/module_init.hpp"
#include "contract/pybind11_internals.hpp"
#include "runtime/runtime.hpp"

#include <complex>

namespace py = pybind11;

namespace {

// The run-time checks first (an import that cannot work stops before anything is registered),
// then the classes: the Hamiltonian classes come last, as each needs its Operator base
// registered first. Then what works on the registered classes: the fast element access, the
// seed for the companions, the refusal of pickling and of bare base instances, and the exit
// handler of the calls made without the interpreter lock.
void init_linops(py::module_ &m) {
    using varsko::bindings::bind_basis;
    using varsko::bindings::bind_hamiltonian;
    using varsko::bindings::bind_operator;
    using complex_t = std::complex<double>;
    // This module's own native exceptions are translated here, ahead of pybind11's shared
    // translator: that one belongs to whichever module was imported first, and a module that
    // carries its own C++ runtime (the portable wheel links it statically into each) cannot
    // catch another module's exception types.
    varsko::pybind11_internals::translate_exceptions_locally();
    varsko::runtime::refuse_blas_that_cannot_start();
    varsko::runtime::start_openmp_runtime();
    const auto operator_real = bind_operator<double>(m, "Real");
    const auto operator_complex = bind_operator<complex_t>(m, "Complex");
    const auto basis_real = bind_basis<double>(m, "Real");
    const auto basis_complex = bind_basis<complex_t>(m, "Complex");
    const auto hamiltonian_real = bind_hamiltonian<double>(m, "Real", operator_real);
    const auto hamiltonian_complex = bind_hamiltonian<complex_t>(m, "Complex", operator_complex);
    varsko::runtime::speed_up_element_access(operator_real,
                                             hamiltonian_real,
                                             operator_complex,
                                             hamiltonian_complex,
                                             basis_real,
                                             basis_complex);
    varsko::runtime::publish_rng_seed();
    varsko::contract::publish_blas_turns();
    varsko::contract::publish_blas_thread_counts();
    varsko::bindings::refuse_pickling({operator_real,
                                       operator_complex,
                                       hamiltonian_real,
                                       hamiltonian_complex,
                                       basis_real,
                                       basis_complex});
    varsko::bindings::guard_base_new();
    varsko::contract::register_lock_release_exit();
}

varsko::contract::main_interpreter_module linops_module{"linops", init_linops};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_linops() {
    return linops_module.import();
}
