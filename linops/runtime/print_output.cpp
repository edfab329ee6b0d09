#include "runtime/runtime.hpp"
#include "contract/lock_release.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace py = pybind11;

namespace varsko::runtime {

namespace {

// One call's text goes out in one piece (between retries after a signal) and in order, when
// other threads print at the same time.
std::mutex *order = nullptr;

std::mutex &output_order() {
    static const bool made = [] {
        order = new std::mutex;
        // A forked child starts with the lock free, whichever thread of the parent held it.
        pthread_atfork(nullptr, nullptr, [] { order = new std::mutex; });
        return true;
    }();
    (void)made;
    return *order;
}

}  // namespace

// The text is formatted with the interpreter lock held (the object is read once, under it)
// and written to file descriptor 1 with the lock released: a thread of this process that
// drains a pipe on descriptor 1 (as wurlitzer does) must be able to run while the pipe is
// full. What the C runtime holds for descriptor 1 goes out first. An interrupted write is
// retried after Python's signal handlers ran, and raises only what a handler raised; any other
// failure of the descriptor drops the rest of the text, as std::cout would.
void write_output(const std::string &text) {
    std::size_t done = 0;
    bool flushed = false;
    while (!flushed || done < text.size()) {
        int error = 0;
        {
            contract::released_lock unlocked(contract::unguarded_by_fork);
            std::lock_guard<std::mutex> in_order(output_order());
            if (!flushed) {
                std::cout.flush();
                std::fflush(stdout);
                flushed = true;
            }
            while (done < text.size()) {
                const ssize_t n = ::write(1, text.data() + done, text.size() - done);
                if (n < 0) {
                    error = errno;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
        }
        if (error == EINTR) {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        } else if (error != 0) {
            return;
        }
    }
}

}  // namespace varsko::runtime
