#include "python/lock_release.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace atomfile_python {

namespace {

bool closing_now = false;  // set with the lock held and `idle_mutex` too
long in_flight = 0;        // lock held, and `idle_mutex` too
std::mutex idle_mutex;     // the handler polls in_flight until it is 0
thread_local lock_release *innermost = nullptr;
thread_local bool closes_here = false;  // the handler ran on this thread
bool registered = false;

// Until the process ends, touching nothing.
[[noreturn]] void stay() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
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

lock_release::lock_release() : outer_(innermost) {
    if (innermost != nullptr)
        return;
    if (closing_now) {
        if (!closes_here) {
            PyEval_SaveThread();
            stay();
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(idle_mutex);
        ++in_flight;
    }
    innermost = this;
    saved_ = PyEval_SaveThread();
}

lock_release::~lock_release() {
    if (saved_ == nullptr)
        return;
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
    innermost = outer_;
    const std::lock_guard<std::mutex> hold(idle_mutex);
    --in_flight;
}

lock_release *lock_release::current() {
    return innermost;
}

void lock_release::relock() {
    if (saved_ != nullptr)
        PyEval_RestoreThread(saved_);
}

void lock_release::unlock() {
    if (saved_ != nullptr)
        saved_ = PyEval_SaveThread();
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
    // A forked child has only the forking thread: the calls that other threads had in flight
    // are not its own, and its exit must not wait for them. The count's mutex is held across
    // the fork, so that the child never starts with it held by a thread it does not have.
    pthread_atfork([] { idle_mutex.lock(); },
                   [] { idle_mutex.unlock(); },
                   [] {
                       in_flight = 0;
                       idle_mutex.unlock();
                   });
    registered = true;
    return 0;
}

}  // namespace atomfile_python
