#pragma once

// A stack of matrices solved without the interpreter lock: spread over worker threads, watched
// for Ctrl-C, its first failure (by item) raised once the workers are done.

#include "contract/blas_threads.hpp"
#include "contract/lock_release.hpp"
#include "linops_numpy/lapack.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace varsko::linops_numpy::solver {

namespace py = pybind11;

// The interpreter lock is let go only around work on private buffers and on arrays this call
// holds, never on a linops object's storage (another thread could resize it meanwhile): an
// object's matrix is copied first, with the lock held.

// The first failure of a stack, by item: raised once the workers are done.
struct Failure {
    std::mutex lock;
    std::atomic<bool> failed{false};
    // Set when Ctrl-C (or another signal handler's exception) ends the call: the workers stop
    // before their next matrix.
    std::atomic<bool> interrupted{false};
    std::size_t item = std::numeric_limits<std::size_t>::max();
    bool not_converged = false;
    std::string message;

    void record(std::size_t b, bool lapack_failed, std::string text);
    bool halted() const {
        return failed || interrupted;
    }
    // Raises the failure, if any: numpy.linalg.LinAlgError where LAPACK did not converge,
    // ValueError otherwise, naming the matrix of a stack.
    void raise(const std::string &function, std::size_t count) const;
};

std::string not_finite_text(const char *part, std::size_t i, std::size_t j);
std::string lapack_text(lapack::blas_int info);

// How a stack of `count` n x n matrices is solved: `workers` threads side by side, each making
// its LAPACK calls on `blas` threads (0: the user's limit, where OpenBLAS is not there to ask).
// Each matrix gets the BLAS threads its size is given (contract::threads_for_size, within the
// user's limit) whatever the length of the stack, so that a matrix comes out the same bit for
// bit alone or in any stack; the workers share the rest of the limit, workers x blas never more
// than it, and no more workers than keep each one busy for some microseconds.
struct StackPlan {
    std::size_t workers = 1;
    int blas = 0;
};
StackPlan stack_plan(std::size_t count, std::size_t n, int limit, int blas);

// Whether a call of `count` n x n matrices is long enough (some tens of milliseconds) that
// Ctrl-C is looked for while it runs; a shorter one is not slowed by the watching thread.
bool watched(std::size_t count, std::size_t n);

// Runs body(begin, end) over [0, count) on up to `threads` threads (the calling one among
// them), in contiguous blocks.
template <typename Body>
void spread(std::size_t count, std::size_t threads, Body body) {
    threads = std::max<std::size_t>(1, std::min(threads, count));
    if (threads == 1) {
        body(std::size_t{0}, count);
        return;
    }
    // A worker's exception (its scratch memory not found) is raised in the calling thread,
    // after every worker has ended.
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const std::size_t block = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * block);
        const std::size_t end = std::min(count, begin + block);
        workers.emplace_back([&body, &errors, t, begin, end] {
            try {
                body(begin, end);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    try {
        body(std::size_t{0}, std::min(count, block));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (auto &w : workers) {
        w.join();
    }
    for (const auto &e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

// Runs body(begin, end) over the `count` n x n matrices of a call without the interpreter lock.
// A long stack runs on worker threads while the calling thread looks for signals every 50 ms
// (Python runs its handlers only there, with the lock held): when a handler raises
// (KeyboardInterrupt on Ctrl-C), the workers stop before their next matrix and the call raises
// that exception once they have ended. One matrix is solved on the calling thread; a signal
// then takes effect when LAPACK returns.
template <typename Body>
void run_released(std::size_t count, std::size_t n, Failure &failure, Body body) {
    std::optional<contract::released_lock> unlocked(std::in_place);
    // The count is set inside the released scope, so that a fork waits for it to be put back.
    const contract::blas_call_threads blas(contract::threads_for_size(n));
    const StackPlan plan = stack_plan(count, n, contract::blas_thread_limit(), blas.count());
    const std::size_t threads = plan.workers;
    if (!watched(count, n)) {
        // Calls that may hand work to OpenBLAS's threads take turns with the other such calls
        // (not a watched one: its signal handlers may call again on this thread).
        const contract::blas_pool_turn turn(plan.blas > 1);
        spread(count, threads, body);
        return;
    }
    std::vector<std::exception_ptr> errors(threads);
    std::atomic<std::size_t> running{0};
    const std::size_t block = (count + threads - 1) / threads;
    auto &state = contract::lock_release_state::shared();
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    {
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t begin = std::min(count, t * block);
            const std::size_t end = std::min(count, begin + block);
            ++running;
            auto work = [&, t, begin, end] {
                // A fork waits for the workers' LAPACK calls, whether or not the calling
                // thread holds the interpreter lock at that moment.
                state.enter_work();
                try {
                    body(begin, end);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
                state.leave_work();
                --running;
            };
            try {
                workers.emplace_back(work);
            } catch (const std::system_error &) {
                // No thread to be had: the block runs here.
                --running;
                try {
                    body(begin, end);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
            }
        }
        auto last = std::chrono::steady_clock::now();
        auto pause = std::chrono::microseconds(50);
        while (running > 0) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
            const auto now = std::chrono::steady_clock::now();
            if (failure.interrupted || now - last < std::chrono::milliseconds(50)) {
                continue;
            }
            last = now;
            unlocked.reset();  // the lock back, for the handlers
            if (PyErr_CheckSignals() != 0) {
                PyErr_Fetch(&type, &value, &trace);
                failure.interrupted = true;
            }
            unlocked.emplace();
        }
        for (auto &w : workers) {
            w.join();
        }
    }
    unlocked.reset();
    if (failure.interrupted) {
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }
    for (const auto &e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

}  // namespace varsko::linops_numpy::solver
