#pragma once

// Every method bound through self_ref refuses an object whose __init__ never ran.
#include "bindings/initialised.hpp"

#include <utility>

namespace varsko::bindings {

// pybind11 binds a member pointer as a function of `Class*`, and with conversions allowed
// it turns None into a null pointer: `OperatorReal.det(None)` would then dereference it.
// Taking the instance by reference makes None fail to match, so the call ends in the usual
// "incompatible function arguments" TypeError. The signature text is the same either way.
template <typename C, typename R, typename... A>
auto self_ref(R (C::*f)(A...)) {
    return [f](C &self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}

template <typename C, typename R, typename... A>
auto self_ref(R (C::*f)(A...) const) {
    return [f](const C &self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}

}  // namespace varsko::bindings
