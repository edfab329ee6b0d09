#pragma once

#include <cstdint>

namespace varsko::contract {

// The fills draw from a generator that lives in this module's code (or in the Armadillo
// runtime it links). linops publishes how to seed it in pybind11's shared data under this key,
// so that a companion module seeds the very generator the fills use, whatever it links itself.
constexpr const char *rng_seed_key = "varsko.linops.seed";

struct rng_seed_entry {
    // Seeds the calling thread's generator.
    void (*seed)(std::uint64_t value);
};

}  // namespace varsko::contract
