"""10^5 calls of every function leave resident memory flat; eight threads call them at once."""

import numpy as np
import pytest
from child import run_python
from soak_support import MIB, resident_growth, under_memory_checker
from threads import exit_failures, failures_of

import linops
import linops_numpy as ln

CALLS = 10**5 if not under_memory_checker() else 10**3
# The smallest block malloc hands out is 32 bytes: leaking one per call would show as 3 MiB.
ALLOWED_GROWTH = 2 * MIB


def hermitian_operator(cls):
    op = cls()
    ln.from_numpy(op, [[2.0, 1.0], [1.0, 2.0]])
    op.eigen()
    return op


def calls():
    """(name, call) for every function, on the success path and on an error path."""
    real = hermitian_operator(linops.OperatorReal)
    cplx = hermitian_operator(linops.HamiltonianComplex)
    vec = linops.BasisComplex()
    values = np.array([[1.0, 2.0], [2.0, 1.0]])
    column = np.arange(3.0)

    def refused(function, *args):
        try:
            function(*args)
        except (TypeError, ValueError):
            return
        raise AssertionError("not refused")

    return [
        ("to_numpy", lambda: ln.to_numpy(cplx)),
        ("from_numpy", lambda: ln.from_numpy(real, values)),
        ("from_numpy resize", lambda: (ln.from_numpy(vec, column), ln.from_numpy(vec, [1j]))),
        ("from_numpy refused", lambda: refused(ln.from_numpy, real, [[1j]])),
        ("shape", lambda: ln.shape(real)),
        ("eigen_result", lambda: ln.eigen_result(cplx)),
        ("eigen_symmetric", lambda: ln.eigen_symmetric(real)),
        ("eigen_general", lambda: ln.eigen_general(cplx)),
        ("eigh", lambda: ln.eigh(cplx)),
        ("refused object", lambda: refused(ln.eigh, vec)),
        ("seed", lambda: ln.seed(5)),
    ]


@pytest.mark.parametrize("name, call", calls(), ids=[name for name, _ in calls()])
def test_a_hundred_thousand_calls_leave_memory_flat(name, call):
    growth = resident_growth(call, CALLS)
    if not under_memory_checker():
        assert growth < ALLOWED_GROWTH, "%s: %.1f MiB" % (name, growth / MIB)


def test_eight_threads_call_every_function_at_once():
    shared = hermitian_operator(linops.OperatorComplex)  # read by every thread
    expected_values = ln.eigen_result(shared)[0].tolist()

    def work(k):
        own = linops.OperatorReal()
        vec = linops.BasisReal()
        a = np.full((3, 3), float(k)) + np.eye(3)
        for _ in range(300):
            ln.from_numpy(own, a)
            ln.from_numpy(vec, a[0])
            assert ln.to_numpy(own).tolist() == a.tolist()
            assert ln.to_numpy(vec).tolist() == a[0].tolist()
            assert ln.shape(own) == (3, 3)
            assert ln.eigen_result(shared)[0].tolist() == expected_values
            assert ln.eigh(shared)[0].tolist() == pytest.approx(expected_values)
            assert ln.eigh(own)[0][-1] == pytest.approx(3.0 * k + 1.0)
            ln.seed(k)
            own.randu(2, 2)
            ln.seed(k)
            first = ln.to_numpy(own)
            own.randu(2, 2)
            assert ln.to_numpy(own).tolist() == first.tolist()

    assert failures_of(work) == []


RESIZE_DURING_CAST = """
import sys
import threading
import numpy as np
import linops
import linops_numpy as ln

n = 1000
x = getattr(linops, sys.argv[1])()
shape = (n, n) if sys.argv[1].startswith("Operator") else (n * n,)
small = (1, 1) if len(shape) == 2 else (1,)
# int64 needs numpy's cast, which may let other threads run before the copy.
a = np.arange(n * n, dtype=np.int64).reshape(shape)
stop = threading.Event()


def resize():
    while not stop.is_set():
        x.zeros(*small)
        x.zeros(*shape)


other = threading.Thread(target=resize)
other.start()
try:
    for _ in range(150):
        ln.from_numpy(x, a)
finally:
    stop.set()
    other.join()
ln.from_numpy(x, a)
assert ln.to_numpy(x).tolist() == a.tolist()
print("ok")
"""


@pytest.mark.parametrize("cls", ["OperatorReal", "OperatorComplex", "BasisReal", "BasisComplex"])
def test_from_numpy_survives_a_resize_by_another_thread_during_the_cast(cls):
    # The copy once took the sizes before numpy's cast and wrote after it: a thread that
    # shrank the object in between made it overrun the new storage.
    result = run_python(RESIZE_DURING_CAST, cls, timeout=120)
    assert (result.returncode, result.stdout) == (0, "ok\n"), result.stderr[-2000:]


EXIT_DURING_EIGH = """
import threading
import linops
import linops_numpy as ln

op = linops.OperatorReal()
op.randu(300, 300)
running = threading.Semaphore(0)


def loop():
    ln.eigh(op)
    running.release()
    while True:
        ln.eigh(op)  # inside LAPACK, without the lock, most of the time


for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
for _ in range(4):
    running.acquire()
print("exiting")
"""


def test_exit_waits_for_daemon_threads_inside_eigh():
    # Finalisation once began while daemon threads were inside LAPACK without the lock: when
    # they asked for it back they aborted the process or met a torn-down OpenMP runtime.
    assert exit_failures(EXIT_DURING_EIGH) == []


FORK_DURING_UNLOCKED_CALLS = """
import os
import sys
import tempfile
import threading
import warnings
import linops
import linops_numpy as ln

# This test forks a process with threads on purpose; CPython 3.12 on warns of that.
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
sink = tempfile.TemporaryFile()
saved = os.dup(1)
os.dup2(sink.fileno(), 1)
op = linops.OperatorReal()
op.randu(300, 300)
running = threading.Semaphore(0)


def loop(call):
    call(op)
    running.release()
    while True:
        call(op)


for call in (ln.eigh, linops.OperatorReal.print):
    threading.Thread(target=loop, args=(call,), daemon=True).start()
for _ in range(2):
    running.acquire()
for _ in range(10):
    pid = os.fork()
    if pid == 0:
        # The parent's threads are not the child's: its calls and its exit wait for none of them.
        op.print()
        ln.eigh(op)
        sys.exit(0)
    _, status = os.waitpid(pid, 0)
    assert status == 0, status
os.write(saved, b"exiting\\n")
"""


def test_a_child_forked_during_unlocked_calls_prints_computes_and_exits():
    assert exit_failures(FORK_DURING_UNLOCKED_CALLS, runs=4) == []
