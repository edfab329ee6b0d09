/*
 * Walks the C++ value slots of a pybind11 instance and throws TypeError at the first one whose
 * holder was never constructed.
 */
#include "bindings/initialised.hpp"

namespace py = pybind11;

namespace varsko::bindings {

void refuse_uninitialised(py::handle src) {
    // The cast is unchecked, so the caller must have tested the type.
    auto *inst = reinterpret_cast<py::detail::instance *>(src.ptr());
    for (const auto &v_h : py::detail::values_and_holders(inst)) {
        if (!v_h.holder_constructed()) {
            throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name)
                                 + " object is not initialised: its __init__() was never called");
        }
    }
}

}  // namespace varsko::bindings
