#include "bindings/bindings.hpp"
#include "contract/lock_release.hpp"
#include "contract/module_init.hpp"
#include "runtime/runtime.hpp"

namespace py = pybind11;

namespace {

// The run-time checks first (an import that cannot work stops before anything is registered),
// then the classes: the Hamiltonian classes come last, as each needs its Operator base
// registered first. Then what works on the registered classes: the fast element access, the
// seed for the companions, the refusal of pickling and of bare base instances, and the exit
// handler of the calls made without the interpreter lock.
void init_linops(py::module_ &m) {
    varsko::runtime::refuse_blas_that_cannot_start();
    varsko::runtime::start_openmp_runtime();
    varsko::bindings::bind_operators(m);
    varsko::bindings::bind_bases(m);
    varsko::bindings::bind_hamiltonians(m);
    varsko::runtime::speed_up_element_access(m);
    varsko::runtime::publish_rng_seed();
    varsko::bindings::refuse_pickling(m);
    varsko::bindings::guard_base_new();
    varsko::contract::register_lock_release_exit();
}

varsko::contract::main_interpreter_module linops_module{"linops", init_linops};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_linops() {
    return linops_module.import();
}
