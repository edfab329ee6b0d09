#pragma once

#include <complex>
#include <cstddef>

namespace varsko::random {

// The random fills of operators and basis vectors, drawing from the calling thread's generator.
// Uniform draws on [0, 1); standard normal draws, in parallel on the OpenMP threads for large
// fills. A complex element takes two draws, the real part first.
void fill_uniform(double *mem, std::size_t n);
void fill_uniform(std::complex<double> *mem, std::size_t n);
void fill_normal(double *mem, std::size_t n);
void fill_normal(std::complex<double> *mem, std::size_t n);

}  // namespace varsko::random
