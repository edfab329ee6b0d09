// Armadillo's allocator in linops, included ahead of every source that reaches Armadillo (the
// build passes it with -include). The same aligned blocks as Armadillo's own allocator
// (posix_memalign, 16 bytes, 32 from 1 KiB), released by free, so a block may be released by
// code built without this header; a block of 4 MiB or more also asks for transparent huge
// pages, as numpy does for its arrays. The LAPACK routines then walk their matrices and work
// arrays with one TLB entry per 2 MiB rather than per 4 KiB: `eigen` of a 1000 x 1000 real
// or complex matrix ran 8-10 % faster at 4 threads.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace varsko {

inline void *acquire_armadillo_memory(std::size_t bytes) {
    void *block = nullptr;
    if (posix_memalign(&block, bytes >= 1024 ? 32 : 16, bytes) != 0) {
        return nullptr;  // Armadillo reports "out of memory"
    }
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    if (bytes >= 2 * huge) {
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
