#include "runtime/runtime.hpp"

#include <omp.h>
#include <pthread.h>

#include <cstdlib>
#include <string>

namespace py = pybind11;

namespace varsko::runtime {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// LLVM's OpenMP runtime ends the process (an assertion, or "Out of heap memory") on an
// OMP_NUM_THREADS it cannot read, such as an empty value, "-1", "3 4" or "2147483647",
// where libgomp warns and takes its default. The values it reads safely: comma-separated
// counts of at most six digits, blanks around each, the first count present.
bool readable_thread_counts(const char *p) {
    for (bool first = true;; first = false) {
        while (blank(*p)) {
            ++p;
        }
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            ++digits;
        }
        if (digits > 6 || (first && digits == 0)) {
            return false;
        }
        while (blank(*p)) {
            ++p;
        }
        if (*p == '\0') {
            return true;
        }
        if (*p++ != ',') {
            return false;
        }
    }
}

bool unreadable_thread_count_set() {
    const char *value = std::getenv("OMP_NUM_THREADS");
    return value != nullptr && !readable_thread_counts(value);
}

// The runtime starts afresh in a forked child and reads the environment again: a value that
// the parent hid at import, or set later, must not end the child.
void drop_unreadable_thread_count_in_child() {
    if (unreadable_thread_count_set()) {
        unsetenv("OMP_NUM_THREADS");
    }
}

}  // namespace

void start_openmp_runtime() {
    // Registered before the runtime starts, so that in a child it runs before the runtime's own
    // handler, which reads the environment again.
    static const bool registered
        = pthread_atfork(nullptr, nullptr, drop_unreadable_thread_count_in_child) == 0;
    (void)registered;
    if (unreadable_thread_count_set()) {
        const std::string value = std::getenv("OMP_NUM_THREADS");
        const auto shown
            = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(value.c_str()));
        if (!shown
            || PyErr_WarnFormat(PyExc_RuntimeWarning,
                                1,
                                "OMP_NUM_THREADS=%R is not a thread count; the random fills use "
                                "the default number of threads",
                                shown.ptr())
                   < 0) {
            throw py::error_already_set();
        }
        // Hidden while the runtime reads its settings, so the process keeps its environment.
        unsetenv("OMP_NUM_THREADS");
        omp_get_max_threads();
        setenv("OMP_NUM_THREADS", value.c_str(), 1);
    } else {
        // Settings are read now, at import, as libgomp does when it is loaded.
        omp_get_max_threads();
    }
}

}  // namespace varsko::runtime
