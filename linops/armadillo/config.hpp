// Armadillo as linops builds it: every setting of Armadillo in one header, passed with -include
// ahead of every source of every target built on linops_core (the module, linops_numpy, the
// native tests), so that all of them agree on it. Set up by linops/armadillo/armadillo.cmake,
// which also finds Armadillo and defines VARSKO_ARMADILLO_HEADER_ONLY where linops calls the
// scipy-openblas32 wheel's BLAS and LAPACK directly (linops/blas.cmake finds the library).
//
// What an upgrade of Armadillo has to check is listed in docs/development.md ("Upgrading
// pybind11, CPython or Armadillo"); the build stops on any Armadillo but 11.4.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(VARSKO_ARMADILLO_HEADER_ONLY)
// Header-only Armadillo (no run-time wrapper library), its BLAS and LAPACK calls going straight
// to the wheel's library. ARMA_USE_EXTERN_RNG keeps the per-thread std::mt19937_64 generator
// and its values: Armadillo declares it extern (armadillo_bits/arma_rng.hpp), and linops defines
// it itself in random/generator.cpp, as the wrapper library would.
#    define ARMA_DONT_USE_WRAPPER
#    define ARMA_USE_EXTERN_RNG
#    define ARMA_DONT_USE_ARPACK
#    define ARMA_DONT_USE_SUPERLU
// Armadillo declares each routine as arma_fortran(arma_dgemm), which pastes `dgemm_`; this
// header, generated from the Armadillo headers in use, defines each such name as the wheel's
// prefixed symbol (`scipy_dgemm_`).
#    include "scipy_openblas_names.h"
#endif

namespace varsko {

// Whether large blocks ask for transparent huge pages: yes unless the environment variable
// VARSKO_MADVISE_HUGEPAGE is "0" when the first such block is allocated (read once per module),
// as numpy's NUMPY_MADVISE_HUGEPAGE=0 turns its own off.
inline bool armadillo_huge_pages() {
    static const bool on = [] {
        const char *value = std::getenv("VARSKO_MADVISE_HUGEPAGE");
        return value == nullptr || !(value[0] == '0' && value[1] == '\0');
    }();
    return on;
}

// Armadillo's allocator in linops. The same aligned blocks as Armadillo's own allocator, whose
// rule this copies: arma::memory::acquire in armadillo_bits/memory.hpp (Armadillo 11.4) takes
// posix_memalign with an alignment of 16 bytes, 32 from 1 KiB (never below sizeof(void *)),
// and releases by free, so a block may be released by code built without this header. A block
// of 4 MiB or more also asks for transparent huge pages, as numpy does for its arrays. The
// LAPACK routines then walk their matrices and work arrays with one TLB entry per 2 MiB rather
// than per 4 KiB: `eigen` of a 1000 x 1000 real or complex matrix ran 8-10 % faster at 4
// threads.
inline void *acquire_armadillo_memory(std::size_t bytes) {
    void *block = nullptr;
    if (posix_memalign(&block, bytes >= 1024 ? 32 : 16, bytes) != 0) {
        return nullptr;  // Armadillo reports "out of memory"
    }
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    if (bytes >= 2 * huge && armadillo_huge_pages()) {
        const auto begin = (reinterpret_cast<std::uintptr_t>(block) + huge - 1) & ~(huge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(huge - 1);
        if (end > begin) {
            ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
        }
    }
    return block;
}

}  // namespace varsko

#define ARMA_ALIEN_MEM_ALLOC_FUNCTION ::varsko::acquire_armadillo_memory
#define ARMA_ALIEN_MEM_FREE_FUNCTION std::free
#include <armadillo>

// The allocator above mirrors Armadillo 11.4's, and the BLAS names and the generator follow its
// declarations: any other release has to be checked against them first.
#if !(ARMA_VERSION_MAJOR == 11 && ARMA_VERSION_MINOR == 4)
#    error "linops needs Armadillo 11.4 (see linops/armadillo/config.hpp)"
#endif
