#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <pthread.h>

namespace varsko::contract {

// The release of the interpreter lock around native work: one protocol, kept in two copies
// (this one for linops and linops_numpy, atomfile/python/lock_release.hpp for atomfile and
// atomfile_numpy), which share no code. Where the two copies do the same, this text is the same.
//
// Work that runs without the interpreter lock, made safe at exit. Python ends daemon threads
// that ask for the lock once finalisation has begun, from inside whatever native code they are
// in: a thread coming back from native work then unwinds through C++ frames and aborts the
// process, or meets a half torn-down runtime. So the lock is released only while the process is
// not closing, and the exit handler (run by Python after the non-daemon threads are joined and
// before finalisation begins) waits for the work of every call that released it to end.
//
// Once the handler has run, the other threads (daemon threads: the rest are joined) never
// enter the interpreter again from these calls: a call whose work ends, or that starts, on
// such a thread waits without the lock until the process ends, as a thread that Python ends
// would have stopped there. Taking the lock back would keep them asking for it through the
// whole finalisation, and CPython 3.10 crashes a thread that waits for the lock once the
// interpreter is freed. The thread that ran the handler (the one that finalises) keeps
// calling with the lock held.
//
// Nesting: a scope opened while its thread has the lock released by an outer scope releases
// nothing (it cannot: the thread does not hold the lock); the outer scope gives the lock back.
// relock() takes the lock back for a moment (to run the signal handlers between two pieces of
// the work) and unlock() gives it up again; current() is the innermost scope of the thread. A
// scope opened while the lock is taken back (by a signal handler that calls again) releases it
// anew. Scopes are opened and closed on one thread, in order.
//
// The fork gate: a fork waits for the guarded released work in flight, so that no lock that
// such work holds (one of OpenBLAS's, say) stays held in the child, whose first call would then
// wait for ever. Work that may itself wait for another thread of the process (a write to a
// pipe that another thread drains, a read from one that another thread feeds) is tagged
// unguarded_by_fork: the forking thread holds the interpreter lock through the fork, and a fork
// that waited for such work would wait for ever for a thread that waits for that lock. The tag
// of the innermost scope decides, and a scope that takes the lock back lets a fork through
// first, for the same reason. A forked child has only the forking thread: the calls that other
// threads had in flight are not its own, and its exit waits only for its own.
class lock_release_state {
public:
    static lock_release_state &shared() {
        // Never destroyed: static destructors run at exit, and daemon threads may still call.
        static auto *state = [] {
            auto *made = new lock_release_state;
            // The count's mutex is held across the fork too, so that the child never starts
            // with it held by a thread it does not have.
            pthread_atfork(
                [] {
                    shared().fork_gate_->lock();
                    shared().mutex_.lock();
                },
                [] {
                    shared().mutex_.unlock();
                    shared().fork_gate_->unlock();
                },
                [] {
                    shared().in_flight_ = released_here();
                    shared().mutex_.unlock();
                    shared().fork_gate_ = new std::shared_mutex;
                });
            return made;
        }();
        return *state;
    }

    // Without the lock, around work that a fork waits for.
    void enter_work() {
        fork_gate_->lock_shared();
    }
    void leave_work() {
        fork_gate_->unlock_shared();
    }

    // With the lock held: true when the caller may release it (counted until done()). Once
    // the process is closing, false on the thread that closes it; other threads stay here.
    bool begin() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!closing_) {
                ++in_flight_;
                ++released_here();
                return true;
            }
        }
        if (!closes_here()) {
            PyEval_SaveThread();
            stay();
        }
        return false;
    }

    // Without the lock, when the work of a call that released it has ended: once the process
    // is closing, the call is done and its thread stays here; otherwise the caller takes the
    // lock back and then calls done().
    void work_ended() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!closing_) {
                return;
            }
            --in_flight_;
        }
        stay();
    }

    void done() {
        std::lock_guard<std::mutex> hold(mutex_);
        --in_flight_;
        --released_here();
    }

    // The exit handler, with the lock held: no further release, then the lock is released
    // until the calls in flight are done, so that they can take it back.
    void close() {
        closes_here() = true;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            closing_ = true;
            if (in_flight_ == 0) {
                return;
            }
        }
        // Polled, not waited for on a condition variable: its wait would need a newer C++
        // runtime (GLIBCXX_3.4.30) than everything else in the modules does.
        PyThreadState *saved = PyEval_SaveThread();
        while (!idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PyEval_RestoreThread(saved);
    }

private:
    static bool &closes_here() {
        thread_local bool closes = false;
        return closes;
    }

    // The scopes of this thread that released the lock and are not done: a forked child's
    // count starts from those of the forking thread.
    static long &released_here() {
        thread_local long count = 0;
        return count;
    }

    // Until the process ends, touching nothing.
    [[noreturn]] static void stay() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }

    bool idle() {
        std::lock_guard<std::mutex> hold(mutex_);
        return in_flight_ == 0;
    }

    std::mutex mutex_;
    long in_flight_ = 0;
    bool closing_ = false;
    // A child's own, never destroyed: the parent's stays as the fork left it.
    std::shared_mutex *fork_gate_ = new std::shared_mutex;
};

// Tags released work that a fork must not wait for: work that may itself wait for another
// thread of the process (a write to a pipe that one of them drains).
struct unguarded_by_fork_t {};
constexpr unguarded_by_fork_t unguarded_by_fork{};

// Releases the interpreter lock for its scope unless the process is closing (then the work
// runs holding it). Used as `released_lock unlocked;` around work that touches no Python object;
// a fork waits for the scope to end, unless it is tagged unguarded_by_fork.
class released_lock {
public:
    released_lock() : guarded_(true) {
        open();
    }
    explicit released_lock(unguarded_by_fork_t) : guarded_(false) {
        open();
    }
    ~released_lock() {
        auto &state = lock_release_state::shared();
        innermost() = outer_;
        if (saved_ == nullptr) {
            gate(gate_before_);
            return;
        }
        gate(false);
        state.work_ended();
        PyEval_RestoreThread(saved_);
        state.done();
    }
    released_lock(const released_lock &) = delete;
    released_lock &operator=(const released_lock &) = delete;

    // The innermost scope of this thread, or null.
    static released_lock *current() {
        return innermost();
    }

    // Takes the lock back for a moment; unlock() gives it up again. Both do nothing when the
    // call kept the lock.
    void relock() {
        released_lock *owner = owner_;
        if (owner == nullptr || owner->relocked_) {
            return;
        }
        owner->gate_when_unlocked_ = gate_held();
        gate(false);
        owner->relocked_ = true;
        PyEval_RestoreThread(owner->saved_);
    }
    void unlock() {
        released_lock *owner = owner_;
        if (owner == nullptr || !owner->relocked_) {
            return;
        }
        owner->saved_ = PyEval_SaveThread();
        owner->relocked_ = false;
        gate(owner->gate_when_unlocked_);
    }

private:
    void open() {
        outer_ = innermost();
        gate_before_ = gate_held();
        const bool released_by_outer
            = outer_ != nullptr && outer_->owner_ != nullptr && !outer_->owner_->relocked_;
        if (released_by_outer) {
            owner_ = outer_->owner_;
            gate(guarded_);
        } else if (lock_release_state::shared().begin()) {
            owner_ = this;
            saved_ = PyEval_SaveThread();
            gate(guarded_);
        }
        innermost() = this;
    }

    // Holds the fork gate on this thread, or lets go of it.
    static void gate(bool hold) {
        if (hold == gate_held()) {
            return;
        }
        if (hold) {
            lock_release_state::shared().enter_work();
        } else {
            lock_release_state::shared().leave_work();
        }
        gate_held() = hold;
    }
    static bool &gate_held() {
        thread_local bool held = false;
        return held;
    }
    static released_lock *&innermost() {
        thread_local released_lock *scope = nullptr;
        return scope;
    }

    bool guarded_;
    released_lock *outer_ = nullptr;
    released_lock *owner_ = nullptr;  // the scope that released the lock: this, an outer, null
    PyThreadState *saved_ = nullptr;  // this scope released the lock
    bool relocked_ = false;
    bool gate_before_ = false;
    bool gate_when_unlocked_ = false;
};

// OpenBLAS's thread pool and the OpenMP threads of a large normal fill wait for their threads
// in spinning loops: calls of several Python threads that each hand work to one of them, at
// once, kept every core busy spinning, and on a loaded machine a call of 11 ms alone took
// seconds (three threads solving, one filling). Such calls take turns: a LAPACK call that may
// use OpenBLAS's threads takes its turn inside its released_lock scope (a fork waits for those
// scopes), a parallel fill waits for its turn without the interpreter lock and then fills with
// it held. linops publishes the turns in pybind11's shared data under this key, so that its
// companions take the same ones.
constexpr const char *blas_turns_key = "varsko.linops.blas_turns";

// Turns in the order asked for (a ticket each), so that no caller waits for more than the calls
// that asked before it. Waited for on a condition variable without a time limit.
class blas_turns {
public:
    void take() {
        std::unique_lock<std::mutex> hold(mutex_);
        const unsigned long long mine = next_++;
        turn_.wait(hold, [&] { return serving_ == mine; });
    }
    void give_back() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned long long next_ = 0;
    unsigned long long serving_ = 0;
};

// Where the turns are: linops's slot, or a companion's own where linops published none.
inline blas_turns **&blas_turns_slot() {
    static blas_turns **slot = nullptr;
    return slot;
}

// linops, at import. A forked child starts with free turns, whoever held them in the parent.
inline void publish_blas_turns() {
    static blas_turns *turns = new blas_turns;  // never destroyed: daemon threads may call
    blas_turns_slot() = &turns;
    pthread_atfork(nullptr, nullptr, [] { *blas_turns_slot() = new blas_turns; });
    pybind11::set_shared_data(blas_turns_key, static_cast<void *>(&turns));
}

// A companion, at import, once linops is imported.
inline void find_blas_turns() {
    auto *slot = static_cast<blas_turns **>(pybind11::get_shared_data(blas_turns_key));
    if (slot == nullptr) {
        static blas_turns *own = new blas_turns;
        slot = &own;
    }
    blas_turns_slot() = slot;
}

// Holds a turn for its scope (when `take`). Without `locked`, it is taken inside a
// released_lock scope; with it, with the interpreter lock held, and then waited for without it.
class blas_pool_turn {
public:
    explicit blas_pool_turn(bool take, bool locked = false) {
        if (!take || blas_turns_slot() == nullptr) {
            return;
        }
        turns_ = *blas_turns_slot();
        if (locked) {
            released_lock unlocked;
            turns_->take();
        } else {
            turns_->take();
        }
    }
    ~blas_pool_turn() {
        if (turns_ != nullptr) {
            turns_->give_back();
        }
    }
    blas_pool_turn(const blas_pool_turn &) = delete;
    blas_pool_turn &operator=(const blas_pool_turn &) = delete;

private:
    blas_turns *turns_ = nullptr;
};

// Registers the exit handler with atexit (at import, once per process and module: each module
// that includes this header has its own count). The handler is held by atexit alone, not by the
// module.
inline void register_lock_release_exit() {
    static PyMethodDef def{"_wait_for_unlocked_calls",
                           [](PyObject *, PyObject *) -> PyObject * {
                               lock_release_state::shared().close();
                               Py_RETURN_NONE;
                           },
                           METH_NOARGS,
                           nullptr};
    PyObject *atexit = PyImport_ImportModule("atexit");
    if (atexit == nullptr) {
        throw pybind11::error_already_set();
    }
    PyObject *handler = PyCFunction_New(&def, nullptr);
    PyObject *result
        = handler == nullptr ? nullptr : PyObject_CallMethod(atexit, "register", "O", handler);
    Py_XDECREF(handler);
    Py_DECREF(atexit);
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    Py_DECREF(result);
}

}  // namespace varsko::contract
