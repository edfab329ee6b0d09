/*
 * Gives linops' random generator its seed and makes lists of seeds with numpy's SeedSequence. Both
 * functions reduce a sequence to one 64-bit word through sequence_word, so a number from
 * spawn_seeds can go straight into seed. There the argument, be it None, a sequence or an integer,
 * becomes one unsigned 64-bit value before the generator is looked up, so a rejected argument
 * leaves the generator's state as it was.
 */
#include "linops_numpy/functions.hpp"

#include "contract/rng_seed.hpp"

#include <cstdint>
#include <string>

namespace varsko::linops_numpy {

namespace {

// The first 64-bit word of a numpy SeedSequence's state: what seed(sequence) seeds with.
py::object sequence_word(py::handle sequence) {
    const py::object numpy = py::module_::import("numpy");
    return sequence.attr("generate_state")(1, numpy.attr("uint64"))[py::int_(0)];
}

bool is_seed_sequence(py::handle value) {
    // A SeedSequence exists only where numpy is imported already.
    const py::dict modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("numpy")) {
        return false;
    }
    const py::object random = modules["numpy"].attr("random");
    return py::hasattr(random, "SeedSequence")
           && py::isinstance(value, random.attr("SeedSequence"));
}

}  // namespace

py::list spawn_seeds(py::handle n, py::handle entropy) {
    // Accepts whatever has __index__, numpy integers included; a float such as 2.0 raises Python's
    // own TypeError.
    const auto count = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
    if (!count) {
        throw py::error_already_set();
    }
    // Compared as Python ints, so a huge count cannot wrap to a negative one. Zero passes and
    // gives an empty list.
    if (count < py::int_(0)) {
        throw py::value_error("spawn_seeds(): expected a number of seeds from 0, got "
                              + std::string(py::str(count)));
    }
    const py::object sequence
        = py::module_::import("numpy").attr("random").attr("SeedSequence")(entropy);
    py::list seeds;
    for (const auto &child : sequence.attr("spawn")(count)) {
        seeds.append(py::int_(sequence_word(child)));
    }
    return seeds;
}

void seed(py::handle given) {
    py::object value = py::reinterpret_borrow<py::object>(given);
    if (value.is_none()) {
        // The operating system's entropy, as numpy takes it for a generator without a seed.
        const py::object entropy = py::module_::import("os").attr("urandom")(8);
        value = py::module_::import("builtins").attr("int").attr("from_bytes")(entropy, "little");
    } else if (is_seed_sequence(value)) {
        value = sequence_word(value);
    }
    // Also turns the numpy scalar from sequence_word into a Python int, which the conversion below
    // requires.
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
    // The error value equals 2**64 - 1, itself a valid seed, so only a pending Python error marks
    // a failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error("seed(): expected an integer from 0 to 2**64 - 1, got "
                              + std::string(py::str(index)));
    }
    const auto *entry = static_cast<const contract::rng_seed_entry *>(
        py::get_shared_data(contract::rng_seed_key));
    if (entry == nullptr) {
        throw std::runtime_error("seed(): the loaded linops does not publish its random "
                                 "generator; linops and linops_numpy must come from one build");
    }
    entry->seed(static_cast<std::uint64_t>(v));
}

}  // namespace varsko::linops_numpy
