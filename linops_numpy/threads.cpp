#include "linops_numpy/functions.hpp"
#include "contract/blas_threads.hpp"

#include <dlfcn.h>
#include <omp.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace varsko::linops_numpy {

namespace {

// This module links the BLAS that linops loads (the same run-time path); a lookup in its own
// handle searches its dependencies, which Python's private (RTLD_LOCAL) loading keeps out of the
// process's global symbols.
void *own_handle() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&own_handle), &self) == 0 || self.dli_fname == nullptr) {
        return nullptr;
    }
    return dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

// The library file that holds a symbol, symbolic links resolved (as threadpoolctl shows it).
std::string file_of(void *symbol) {
    Dl_info where{};
    if (dladdr(symbol, &where) == 0 || where.dli_fname == nullptr) {
        return "";
    }
    char resolved[PATH_MAX];
    return realpath(where.dli_fname, resolved) != nullptr ? resolved : where.dli_fname;
}

// The library's prefix as threadpoolctl names it: the known stem its file name starts with, so
// that a name made unique by the wheel's repair (libomp-3bc5b92b.so.5) is still libomp.
std::string prefix_of(const std::string &name, std::initializer_list<const char *> known) {
    for (const char *stem : known) {
        if (name.compare(0, std::strlen(stem), stem) == 0) {
            return stem;
        }
    }
    return name.substr(0, name.find(".so"));
}

py::dict pool(const char *user_api, const char *internal_api, void *symbol, int threads) {
    const std::string file = file_of(symbol);
    const std::string name = file.substr(file.rfind('/') + 1);
    py::dict d;
    d["user_api"] = user_api;
    d["internal_api"] = internal_api;
    d["prefix"] = std::string(user_api) == "blas"
                      ? prefix_of(name, {"libscipy_openblas", "libopenblas"})
                      : prefix_of(name, {"libiomp", "libgomp", "libomp", "vcomp"});
    d["filepath"] = file;
    d["num_threads"] = threads;
    return d;
}

}  // namespace

py::list threadpool_info() {
    py::list pools;
    void *handle = own_handle();
    if (handle == nullptr) {
        return pools;
    }
    // OpenBLAS under its own names, or with the prefix of the scipy-openblas wheels.
    for (const char *prefix : {"scipy_openblas", "openblas"}) {
        const std::string get = std::string(prefix) + "_get_num_threads";
        if (void *f = dlsym(handle, get.c_str())) {
            // The user's limit, not the count a call in another thread runs with meanwhile.
            const int limit = contract::blas_thread_limit();
            pools.append(
                pool("blas", "openblas", f, limit > 0 ? limit : reinterpret_cast<int (*)()>(f)()));
            break;
        }
    }
    // The OpenMP runtime is called by name, not looked up: a linker that drops the libraries a
    // module does not call (--as-needed, the default of some toolchains) would otherwise leave
    // it out of this module's dependencies, and the lookup would find nothing.
    pools.append(pool("openmp",
                      "openmp",
                      reinterpret_cast<void *>(&omp_get_max_threads),
                      omp_get_max_threads()));
    dlclose(handle);  // dlopen with RTLD_NOLOAD counted one more reference
    return pools;
}

}  // namespace varsko::linops_numpy
