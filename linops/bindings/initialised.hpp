#pragma once

#include "contract/pybind11_internals.hpp"
#include "contract/uninitialised.hpp"

#include "basis/basis.hpp"
#include "operator/operator.hpp"

namespace varsko::bindings {

// The check of contract/uninitialised.hpp with linops's own message.
inline void refuse_uninitialised(pybind11::handle src) {
    contract::refuse_uninitialised(src);
}

}  // namespace varsko::bindings

// pybind11 hands a method an object whose __init__ never ran as fresh, unconstructed memory,
// which every native method would then read as an object. These casters, used for `self` and for
// every operand of these classes, refuse such an object before that; every other load is
// pybind11's own, so calls on initialised objects keep pybind11's behaviour and messages.
VARSKO_CHECKED_CASTER(varsko::Operator, varsko::bindings::refuse_uninitialised)
VARSKO_CHECKED_CASTER(varsko::Hamiltonian, varsko::bindings::refuse_uninitialised)
VARSKO_CHECKED_CASTER(varsko::Basis, varsko::bindings::refuse_uninitialised)
