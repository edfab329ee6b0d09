#include "runtime/runtime.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace py = pybind11;

namespace varsko::runtime {

namespace {

// Measured with Debian's OpenBLAS 0.3.21 (pthreads): when the library loads, before any code
// of this module runs, each of its threads reserves its 128 MiB work buffer and an 8 MiB
// stack, and the first BLAS call of a thread reserves that thread's buffer. A reservation
// that fails is retried for ever: under `ulimit -v 2G` and 15 threads the first product hangs.
// The workers reserve theirs as they start, so at import some may not have yet: the need is
// reckoned from the thread count, with room for the interpreter and the caller's buffer.
constexpr double mib = 1024.0 * 1024.0;
constexpr double per_thread = 136 * mib;
constexpr double first_call = 160 * mib;  // the caller's buffer, and room for its matrices
constexpr double rest = 320 * mib;        // that, and the interpreter with its libraries

// OpenBLAS's thread count, asked by name so that a build with prefixed symbols can be named
// here too; without it, every thread of the process but this one counts as one of its.
long blas_threads() {
    for (const char *name : {"openblas_get_num_threads", "scipy_openblas_get_num_threads"}) {
        if (void *f = dlsym(RTLD_DEFAULT, name)) {
            return reinterpret_cast<int (*)()>(f)();
        }
    }
    long threads = 1;
    if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // NOLINTNEXTLINE(bugprone-unchecked-string-to-number-conversion): the kernel's count
            if (std::sscanf(line, "Threads: %ld", &threads) == 1) {
                break;
            }
        }
        std::fclose(f);
    }
    return threads > 1 ? threads - 1 : 1;
}

double address_space_in_use() {
    unsigned long pages = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-string-to-number-conversion): the kernel's count
    const int read = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return read == 1 ? double(pages) * double(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

void refuse_blas_that_cannot_start() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    const double total = double(limit.rlim_cur);
    const double left = total - address_space_in_use();
    const long threads = blas_threads();
    if (left >= first_call && double(threads) * per_thread + rest <= total) {
        return;
    }
    const long fits = static_cast<long>((total - rest) / per_thread);
    const std::string setting
        = fits >= 1 ? "OPENBLAS_NUM_THREADS=" + std::to_string(fits) + " or less"
                    : "a larger limit (OPENBLAS_NUM_THREADS=1 needs about 0.5 GiB)";
    throw py::import_error(
        "linops: the address-space limit (ulimit -v) of " + std::to_string(long(total / mib))
        + " MiB is too small for OpenBLAS's " + std::to_string(threads)
        + " threads, and a BLAS call would wait for ever; start Python with " + setting
        + " (each OpenBLAS thread reserves about 136 MiB when the library loads)");
}

}  // namespace varsko::runtime
