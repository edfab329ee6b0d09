#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace atomfile_python {

// Releases the interpreter lock for the native part of one call, so that other threads run
// while it reads or writes a file, and keeps the end of the interpreter safe from it.
//
// Calls in flight are counted, and a flag `closing` is set by a handler that the module
// registers with atexit (register_exit_wait): the handler sets it and then waits, with the
// lock released, until no call is in flight. A call releases the lock only while `closing` is
// false; so once the handler has returned no call is without the lock, and none takes it back
// after finalisation began (which would end the thread in the middle of native code). The
// counter and the flag are changed only with the lock held.
//
// Once `closing` is set, the other threads (daemon threads: the rest are joined) never enter
// the interpreter again from these calls: a call whose native part ends, or that starts, on
// such a thread waits without the lock until the process ends, as a thread that Python ends
// would have stopped there. Taking the lock back would keep them asking for it through the
// whole finalisation, and CPython 3.10 crashes a thread that waits for the lock once the
// interpreter is freed. The thread that ran the handler keeps calling with the lock held.
//
// Construct and destroy with the lock held, on one thread; nothing in between may touch
// Python objects unless it has taken the lock back with relock().
class lock_release {
public:
    lock_release();
    ~lock_release();
    lock_release(const lock_release &) = delete;
    lock_release &operator=(const lock_release &) = delete;

    // The call of this thread that released the lock, or null.
    static lock_release *current();

    // Takes the lock back for a moment (a check between two reads); unlock() gives it up again.
    // Both do nothing when the call kept the lock.
    void relock();
    void unlock();

private:
    PyThreadState *saved_ = nullptr;
    lock_release *outer_;
};

// True once the interpreter has begun to close: set by the atexit handler. Lock held.
bool closing();

// Registers the atexit handler of this module (once; later calls do nothing). Lock held; 0,
// or -1 with the exception set. The handler is a function object of its own and adds nothing
// to any module.
int register_exit_wait();

}  // namespace atomfile_python
