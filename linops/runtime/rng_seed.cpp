/*
 * Publishes, through pybind11's shared data, a function pointer that other extension modules can
 * call to seed Armadillo's generator.
 */
#include "contract/rng_seed.hpp"
#include "runtime/runtime.hpp"

#include <armadillo>
#include <pybind11/pybind11.h>

namespace varsko::runtime {

namespace {

void seed_calling_thread(std::uint64_t value) {
    arma::arma_rng::set_seed(static_cast<arma::arma_rng::seed_type>(value));
}

contract::rng_seed_entry entry{&seed_calling_thread};

}  // namespace

void publish_rng_seed() {
    // pybind11 stores only this pointer, so the entry must have static storage.
    pybind11::set_shared_data(contract::rng_seed_key, &entry);
}

}  // namespace varsko::runtime
