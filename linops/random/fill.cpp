#include "random/fill.hpp"

#include "random/draw_stream.hpp"
#include "random/transforms.hpp"

#include <armadillo>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if !defined(ARMA_USE_EXTERN_RNG)
#    error "the fills draw from Armadillo's per-thread std::mt19937_64 (ARMA_USE_EXTERN_RNG)"
#endif

namespace varsko::random {

namespace {

using Engine = std::mt19937_64;

// Normal fills of at least this many draws run on the OpenMP threads, at most max_workers of
// them (fewer draws stay on the calling thread, as do fills called from a parallel region).
constexpr std::size_t parallel_draws = 1024;
constexpr int max_workers = 8;

// The calling thread's generator, the one seeding reaches; looked up once per fill.
Engine &thread_engine() {
    return arma::mt19937_64_instance;
}

// A worker's seed: its index plus a draw of the calling thread's generator scaled to
// [0, INT_MAX], truncated.
std::uint64_t worker_seed(Engine &engine, std::size_t index) {
    constexpr double scale = double(std::numeric_limits<int>::max()) / double(Engine::max());
    return static_cast<std::uint64_t>(index)
           + static_cast<std::uint64_t>(static_cast<double>(engine()) * scale);
}

// From this many draws on, a fill takes them from a DrawStream rather than one by one.
constexpr std::size_t stream_draws = 2 * DrawStream::block;

// Writes n normals (a PolarNormal's sequence) to mem.
template <typename Source>
void normal_values(Source &source, PolarNormal &normal, double *mem, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        mem[i] = normal(source);
    }
}

// Writes n complex normals to mem, two of a PolarNormal's sequence each.
template <typename Source>
void normal_values(Source &source, PolarNormal &normal, std::complex<double> *mem, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double re = normal(source);
        const double im = normal(source);
        mem[i] = std::complex<double>(re, im);
    }
}

// The same from the engine, through a DrawStream when the run is long (a normal takes at least
// one draw); the engine ends where the draws one by one would have left it.
template <typename T>
void normal_run(Engine &engine, PolarNormal &normal, T *mem, std::size_t n) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a complex element is two draws
    constexpr std::size_t per_element = sizeof(T) / sizeof(double);
    if (n * per_element >= stream_draws) {
        // A complex element's two values are the next two of the sequence, as two reals.
        DrawStream stream(engine);
        normal.fill(stream, reinterpret_cast<double *>(mem), n * per_element);
    } else {
        normal_values(engine, normal, mem, n);
    }
}

// Each worker's engine and normal state on cache lines of its own: side by side they would
// share a line that every draw of both workers writes.
struct alignas(64) Worker {
    Engine engine;
    PolarNormal normal;
};

int worker_count() {
    return std::min(max_workers, std::max(1, omp_get_max_threads()));
}

// The fill of n elements of two (complex) or one draw: below the parallel size or inside a
// parallel region on the calling thread with one normal sequence; otherwise split in equal
// shares among the workers, each seeded from the calling thread's generator, the elements left
// over going on with the first worker's sequence.
template <typename T>
void fill_normal_elements(T *mem, std::size_t n) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a complex element is two draws
    constexpr std::size_t draws_per_element = sizeof(T) / sizeof(double);
    Engine &engine = thread_engine();
    if (n * draws_per_element < parallel_draws || omp_in_parallel()) {
        PolarNormal normal;
        normal_run(engine, normal, mem, n);
        return;
    }
    const auto n_workers = static_cast<std::size_t>(worker_count());
    std::vector<Worker> workers(n_workers);
    for (std::size_t t = 0; t < n_workers; ++t) {
        workers[t].engine.seed(worker_seed(engine, t));
    }
    const std::size_t share = n / n_workers;
#pragma omp parallel for schedule(static) num_threads(static_cast<int>(n_workers))
    for (std::size_t t = 0; t < n_workers; ++t) {
        Worker &worker = workers[t];
        normal_run(worker.engine, worker.normal, mem + t * share, share);
    }
    Worker &first = workers[0];
    normal_run(first.engine, first.normal, mem + n_workers * share, n - n_workers * share);
}

}  // namespace

void fill_uniform(double *mem, std::size_t n) {
    Engine &engine = thread_engine();
    if (n < stream_draws) {
        for (std::size_t i = 0; i < n; ++i) {
            mem[i] = canonical(engine());
        }
        return;
    }
    DrawStream stream(engine);
    stream.take(n, [&mem](const std::uint64_t *draws, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            mem[k] = canonical(draws[k]);
        }
        mem += count;
    });
}

void fill_uniform(std::complex<double> *mem, std::size_t n) {
    // A complex number is laid out as its real part, then its imaginary part.
    fill_uniform(reinterpret_cast<double *>(mem), 2 * n);
}

void fill_normal(double *mem, std::size_t n) {
    fill_normal_elements(mem, n);
}

void fill_normal(std::complex<double> *mem, std::size_t n) {
    fill_normal_elements(mem, n);
}

}  // namespace varsko::random
