#pragma once

// The check, shared by linops and its companions, that an object of a linops class holds its
// native object: one made by __new__ alone (`OperatorReal.__new__(OperatorReal)`) holds
// unconstructed memory, which no native code may read.
#include "contract/pybind11_internals.hpp"

#include <string>

namespace varsko::contract {

// Raises TypeError when `src`, an instance of a linops class, was made without its __init__.
// linops's own methods give "<class> object is not initialised: its __init__() was never
// called"; a companion's function passes its name, which heads its message: "<function>(): the
// <class> object is not initialised (its __init__ never ran)".
inline void refuse_uninitialised(pybind11::handle src, const char *function = nullptr) {
    if (pybind11_internals::holds_constructed_objects(src)) {
        return;
    }
    const std::string type = Py_TYPE(src.ptr())->tp_name;
    if (function == nullptr) {
        throw pybind11::type_error(
            type + " object is not initialised: its __init__() was never called");
    }
    throw pybind11::type_error(std::string(function) + "(): the " + type
                               + " object is not initialised (its __init__ never ran)");
}

}  // namespace varsko::contract
