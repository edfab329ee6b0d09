#include "linops_numpy/functions.hpp"

#include "bindings/rng_seed.hpp"

#include <cstdint>
#include <string>

namespace varsko::linops_numpy {

void seed(py::handle value) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error("seed(): expected an integer from 0 to 2**64 - 1, got "
                              + std::string(py::str(index)));
    }
    const auto *entry = static_cast<const bindings::rng_seed_entry *>(
        py::get_shared_data(bindings::rng_seed_key));
    if (entry == nullptr) {
        throw std::runtime_error("seed(): the loaded linops does not publish its random "
                                 "generator; linops and linops_numpy must come from one build");
    }
    entry->seed(static_cast<std::uint64_t>(v));
}

}  // namespace varsko::linops_numpy
