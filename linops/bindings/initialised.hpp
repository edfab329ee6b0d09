#pragma once

#include <pybind11/pybind11.h>

#include "basis/basis.hpp"
#include "operator/operator.hpp"

namespace varsko::bindings {

// Raises TypeError when `src`, an instance of a class of this module, was made without its
// __init__ (as `OperatorReal.__new__(OperatorReal)` makes one).
void refuse_uninitialised(pybind11::handle src);

}  // namespace varsko::bindings

namespace pybind11::detail {

// pybind11 hands a method an object whose __init__ never ran as fresh, unconstructed memory,
// which every native method would then read as an object. This caster, used for `self` and for
// every operand of these classes, refuses such an object before that; every other load is
// pybind11's own, so calls on initialised objects keep pybind11's behaviour and messages.
template <typename C>
class initialised_caster : public type_caster_base<C> {
public:
    bool load(handle src, bool convert) {
        if (this->typeinfo != nullptr && src
            && PyObject_TypeCheck(src.ptr(), this->typeinfo->type)) {
            varsko::bindings::refuse_uninitialised(src);
        }
        return type_caster_base<C>::load(src, convert);
    }
};

template <typename T>
class type_caster<varsko::Operator<T>> : public initialised_caster<varsko::Operator<T>> {};

template <typename T>
class type_caster<varsko::Hamiltonian<T>> : public initialised_caster<varsko::Hamiltonian<T>> {};

template <typename T>
class type_caster<varsko::Basis<T>> : public initialised_caster<varsko::Basis<T>> {};

}  // namespace pybind11::detail
