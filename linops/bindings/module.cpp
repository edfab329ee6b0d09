#include "bindings/bindings.hpp"

// The Hamiltonian classes come last: each needs its Operator base registered first.
PYBIND11_MODULE(linops, m) {
    varsko::bindings::bind_operators(m);
    varsko::bindings::bind_bases(m);
    varsko::bindings::bind_hamiltonians(m);
    varsko::bindings::speed_up_element_access(m);
}
