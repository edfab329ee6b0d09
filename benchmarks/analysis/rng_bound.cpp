// What bounds linops' randu/randn fills: Armadillo's fill loops against the same engine and
// distribution with the per-element thread_local lookup hoisted (randu), and against the
// same parallel scheme with each thread's engine and distribution on cache lines of their own
// (randn). Checks that the replicas give bit-identical matrices to Armadillo's.
//
//   g++ -O3 -fopenmp -std=c++17 benchmarks/analysis/rng_bound.cpp -larmadillo -o /tmp/rng_bound
//   OMP_NUM_THREADS=4 /tmp/rng_bound
#include <armadillo>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr arma::uword ROWS = 10000, COLS = 1000;

template <typename F>
double best_ms(F f, int reps = 5) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

void randu_hoisted(arma::mat &m) {
    std::mt19937_64 &engine = arma::mt19937_64_instance;  // one TLS lookup, not one per element
    std::uniform_real_distribution<double> u;
    double *mem = m.memptr();
    for (arma::uword i = 0; i < m.n_elem; ++i) {
        mem[i] = u(engine);
    }
}

// Armadillo 11's parallel randn with each thread's state padded to a cache line.
struct alignas(64) Worker {
    std::mt19937_64 engine;
    std::normal_distribution<double> normal;
};

void randn_padded(arma::mat &m) {
    const arma::uword n = m.n_elem;
    const arma::uword n_threads
        = arma::uword(std::min(omp_get_max_threads(), ARMA_OPENMP_THREADS));
    std::vector<Worker> workers(n_threads);
    for (arma::uword t = 0; t < n_threads; ++t) {
        workers[t].engine.seed(
            std::mt19937_64::result_type(t)
            + std::mt19937_64::result_type(arma::arma_rng::randi<std::mt19937_64::result_type>()));
    }
    const arma::uword chunk = n / n_threads;
    double *mem = m.memptr();
#pragma omp parallel for schedule(static) num_threads(int(n_threads))
    for (arma::uword t = 0; t < n_threads; ++t) {
        Worker &w = workers[t];
        for (arma::uword i = t * chunk; i < (t + 1) * chunk; ++i) {
            mem[i] = w.normal(w.engine);
        }
    }
    for (arma::uword i = n_threads * chunk; i < n; ++i) {
        mem[i] = workers[0].normal(workers[0].engine);
    }
}

}  // namespace

int main() {
    arma::mat a(ROWS, COLS), b(ROWS, COLS);
    std::uint64_t sink = 0;
    std::printf(
        "elements %llu, OpenMP threads %d\n", (unsigned long long)a.n_elem, omp_get_max_threads());
    std::printf("randu, Armadillo fill          %8.1f ms\n", best_ms([&] { a.randu(); }));
    std::printf("randu, TLS lookup hoisted      %8.1f ms\n", best_ms([&] { randu_hoisted(a); }));
    std::printf("mt19937_64 outputs alone       %8.1f ms\n", best_ms([&] {
                    std::mt19937_64 &e = arma::mt19937_64_instance;
                    for (arma::uword i = 0; i < a.n_elem; ++i)
                        sink += e();
                }));
    std::printf("randn, Armadillo (OpenMP)      %8.1f ms\n", best_ms([&] { a.randn(); }));
    std::printf("randn, per-thread state padded %8.1f ms\n", best_ms([&] { randn_padded(b); }));
    arma::arma_rng::set_seed(42);
    a.randu();
    arma::arma_rng::set_seed(42);
    randu_hoisted(b);
    std::printf("randu replica identical: %s\n",
                arma::approx_equal(a, b, "absdiff", 0.0) ? "yes" : "NO");
    arma::arma_rng::set_seed(42);
    a.randn();
    arma::arma_rng::set_seed(42);
    randn_padded(b);
    std::printf("randn replica identical: %s\n",
                arma::approx_equal(a, b, "absdiff", 0.0) ? "yes" : "NO");
    return sink == 42 ? 1 : 0;
}
