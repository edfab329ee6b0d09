#include <armadillo>

#include <random>

// Armadillo's per-thread generator, the one that every random fill of operators and basis
// vectors draws from. Armadillo declares it (ARMA_USE_EXTERN_RNG) and leaves the definition to
// its runtime library; linops is built without that library, so it defines the generator here,
// as the runtime library does: a default-constructed std::mt19937_64 in each thread, so the
// fills give the values they always gave. It is linops's own (hidden like every symbol of the
// module): arma::arma_rng::set_seed called from linops's code seeds the calling thread's copy.
#if defined(ARMA_USE_EXTERN_RNG) && !defined(ARMA_USE_WRAPPER)
namespace arma {
thread_local std::mt19937_64 mt19937_64_instance;
}  // namespace arma
#endif
