#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace atomfile_python {

// The release of the interpreter lock around native work: one protocol, kept in two copies
// (this one for atomfile and atomfile_numpy, linops/contract/lock_release.hpp for linops and
// linops_numpy), which share no code. Where the two copies do the same, this text is the same.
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
//
// This copy's handler is registered by register_exit_wait(), at a module's first call that
// releases the lock; the fork gate is registered with it.

// Tags released work that a fork must not wait for: work that may itself wait for another
// thread of the process (a read from a pipe that one of them feeds).
struct unguarded_by_fork_t {};
constexpr unguarded_by_fork_t unguarded_by_fork{};

// Releases the interpreter lock for its scope unless the process is closing (then the work
// runs holding it). Used as `const lock_release unlocked;` around work that touches no Python
// object; a fork waits for the scope to end, unless it is tagged unguarded_by_fork. Construct
// and destroy with the lock held, on one thread; nothing in between may touch Python objects
// unless it has taken the lock back with relock().
class lock_release {
public:
    lock_release();
    explicit lock_release(unguarded_by_fork_t);
    ~lock_release();
    lock_release(const lock_release &) = delete;
    lock_release &operator=(const lock_release &) = delete;

    // The innermost scope of this thread, or null.
    static lock_release *current();

    // Takes the lock back for a moment (a check between two reads); unlock() gives it up again.
    // Both do nothing when the call kept the lock.
    void relock();
    void unlock();

private:
    void open();

    bool guarded_;
    lock_release *outer_ = nullptr;
    lock_release *owner_ = nullptr;   // the scope that released the lock: this, an outer, null
    PyThreadState *saved_ = nullptr;  // this scope released the lock
    bool relocked_ = false;
    bool gate_before_ = false;
    bool gate_when_unlocked_ = false;
};

// True once the interpreter has begun to close: set by the atexit handler. Lock held.
bool closing();

// Registers the atexit handler of this module (once; later calls do nothing). Lock held; 0,
// or -1 with the exception set. The handler is a function object of its own and adds nothing
// to any module.
int register_exit_wait();

}  // namespace atomfile_python
