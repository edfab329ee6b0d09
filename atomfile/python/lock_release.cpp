#include "python/lock_release.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <pthread.h>

namespace atomfile_python {

namespace {

bool closing_now = false;  // set with the lock held and `idle_mutex` too
long in_flight = 0;        // lock held, and `idle_mutex` too
std::mutex idle_mutex;     // the handler polls in_flight until it is 0
// A child's own, never destroyed: the parent's stays as the fork left it.
std::shared_mutex *fork_gate = new std::shared_mutex;
thread_local lock_release *innermost = nullptr;
thread_local bool gate_held = false;    // this thread holds the fork gate
thread_local long released_here = 0;    // this thread's scopes that released the lock
thread_local bool closes_here = false;  // the handler ran on this thread
bool registered = false;

// Until the process ends, touching nothing.
[[noreturn]] void stay() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Holds the fork gate on this thread, or lets go of it. Without the lock.
void gate(bool hold) {
    if (hold == gate_held)
        return;
    if (hold)
        fork_gate->lock_shared();
    else
        fork_gate->unlock_shared();
    gate_held = hold;
}

PyObject *wait_for_calls(PyObject *, PyObject *) {
    closes_here = true;
    {
        const std::lock_guard<std::mutex> hold(idle_mutex);
        closing_now = true;
    }
    // Polled, not waited for on a condition variable: its wait would need a newer C++ runtime
    // (GLIBCXX_3.4.30) than everything else in the module does.
    Py_BEGIN_ALLOW_THREADS for (;;) {
        {
            const std::lock_guard<std::mutex> hold(idle_mutex);
            if (in_flight == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef wait_for_calls_def = {
    "_wait_for_native_calls",
    wait_for_calls,
    METH_NOARGS,
    "Lets the calls that run without the interpreter lock end before the interpreter closes.",
};

}  // namespace

lock_release::lock_release() : guarded_(true) {
    open();
}

lock_release::lock_release(unguarded_by_fork_t) : guarded_(false) {
    open();
}

void lock_release::open() {
    outer_ = innermost;
    gate_before_ = gate_held;
    const bool released_by_outer
        = outer_ != nullptr && outer_->owner_ != nullptr && !outer_->owner_->relocked_;
    if (released_by_outer) {
        owner_ = outer_->owner_;
        gate(guarded_);
    } else if (closing_now) {
        if (!closes_here) {
            PyEval_SaveThread();
            stay();
        }
    } else {
        {
            const std::lock_guard<std::mutex> hold(idle_mutex);
            ++in_flight;
            ++released_here;
        }
        owner_ = this;
        saved_ = PyEval_SaveThread();
        gate(guarded_);
    }
    innermost = this;
}

lock_release::~lock_release() {
    innermost = outer_;
    if (saved_ == nullptr) {
        gate(gate_before_);
        return;
    }
    gate(false);
    bool done = false;
    {
        const std::lock_guard<std::mutex> hold(idle_mutex);
        if (closing_now) {
            --in_flight;
            done = true;
        }
    }
    if (done)
        stay();
    PyEval_RestoreThread(saved_);
    const std::lock_guard<std::mutex> hold(idle_mutex);
    --in_flight;
    --released_here;
}

lock_release *lock_release::current() {
    return innermost;
}

void lock_release::relock() {
    lock_release *const owner = owner_;
    if (owner == nullptr || owner->relocked_)
        return;
    owner->gate_when_unlocked_ = gate_held;
    gate(false);
    owner->relocked_ = true;
    PyEval_RestoreThread(owner->saved_);
}

void lock_release::unlock() {
    lock_release *const owner = owner_;
    if (owner == nullptr || !owner->relocked_)
        return;
    owner->saved_ = PyEval_SaveThread();
    owner->relocked_ = false;
    gate(owner->gate_when_unlocked_);
}

bool closing() {
    return closing_now;
}

int register_exit_wait() {
    if (registered)
        return 0;
    PyObject *handler = PyCFunction_New(&wait_for_calls_def, nullptr);
    if (handler == nullptr)
        return -1;
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *result = nullptr;
    if (atexit != nullptr) {
        result = PyObject_CallMethod(atexit, "register", "O", handler);
        Py_DECREF(atexit);
    }
    Py_DECREF(handler);
    if (result == nullptr)
        return -1;
    Py_DECREF(result);
    // The count's mutex is held across the fork too, so that the child never starts with it
    // held by a thread it does not have.
    pthread_atfork(
        [] {
            fork_gate->lock();
            idle_mutex.lock();
        },
        [] {
            idle_mutex.unlock();
            fork_gate->unlock();
        },
        [] {
            in_flight = released_here;
            idle_mutex.unlock();
            fork_gate = new std::shared_mutex;
        });
    registered = true;
    return 0;
}

}  // namespace atomfile_python
