/*
 * Raises a TypeError naming the object's Python type when src holds a native value that was never
 * constructed.
 */
#include "bindings/initialised.hpp"

namespace py = pybind11;

namespace varsko::bindings {

void refuse_uninitialised(py::handle src) {
    if (!pybind11_internals::holds_constructed_objects(src)) {
        throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name)
                             + " object is not initialised: its __init__() was never called");
    }
}

}  // namespace varsko::bindings
