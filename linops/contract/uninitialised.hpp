#pragma once

// The check, shared by linops and its companions, that an object of a linops class holds its
// native object: one made by __new__ alone (`OperatorReal.__new__(OperatorReal)`) holds
// unconstructed memory, which no native code may read.
#include "contract/pybind11_internals.hpp"

#include <string>

namespace varsko::contract {

// Raises TypeError when `src`, an instance of a linops class, was made without its __init__.
// The message is "<class> object is not initialised: its __init__() was never called"; a
// companion's function passes its name, which heads the same message: "<function>(): <class>
// object is not initialised: ...".
inline void refuse_uninitialised(pybind11::handle src, const char *function = nullptr) {
    if (pybind11_internals::holds_constructed_objects(src)) {
        return;
    }
    std::string message = std::string(Py_TYPE(src.ptr())->tp_name)
                          + " object is not initialised: its __init__() was never called";
    if (function != nullptr) {
        message.insert(0, std::string(function) + "(): ");
    }
    throw pybind11::type_error(message);
}

}  // namespace varsko::contract
