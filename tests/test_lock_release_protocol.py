"""The release of the interpreter lock keeps one protocol in every module that releases it: the
interpreter exits cleanly with daemon threads inside released calls, a child forked while
another thread is inside one runs its own first call and exits, and Ctrl-C during one reaches
Python once the call ends and leaves the process usable. One table, a long released call and a
short first call for each module; each case runs in a child with a timeout, so a crash or a
hang fails one test."""

import textwrap

import pytest
from child import run_python
from threads import exit_failures

WATER = "3\ncell: 10 0 0 | 0 10 0 | 0 0 10\n8 0.0 0.0 0.119\n1 0.0 0.763 -0.477\n1 0.0 -0.763 -0.477\n"

# Each module's preamble (`small` is a short file, `fifo` a FIFO's path in a folder of the
# child's own),
# its long released call and the short call a child makes first. A FIFO that no one writes
# keeps a read in flight until the call checks the signals or the interpreter closes; the
# reads are work a fork does not wait for, the decompositions and the neighbour list's compute
# threads are work it waits for.
MODULES = {
    "linops": (
        """
        import linops
        big = linops.OperatorReal()
        big.randu(500, 500)
        """,
        "big.eigen()",
        "op = linops.OperatorReal(); op.randu(20, 20); op.eigen()",
    ),
    "linops_numpy": (
        """
        import linops, linops_numpy
        big = linops.OperatorReal()
        big.randu(500, 500)
        """,
        "linops_numpy.eigh(big)",
        "op = linops.OperatorReal(); op.randu(20, 20); linops_numpy.eigh(op)",
    ),
    "atomfile": (
        """
        import atomfile
        os.mkfifo(fifo)
        """,
        "atomfile.read_xyz(fifo)",
        "atomfile.read_xyz(small)",
    ),
    "atomfile_numpy read_xyz": (
        """
        import atomfile_numpy
        os.mkfifo(fifo)
        atomfile_numpy.read_xyz(small)  # the first call imports numpy into the companion
        """,
        "atomfile_numpy.read_xyz(fifo)",
        "atomfile_numpy.read_xyz(small)",
    ),
    "atomfile_numpy neighbour_list": (
        """
        import numpy as np
        import atomfile_numpy
        cell = np.eye(3) * 40.0
        positions = np.random.RandomState(0).uniform(0, 40, (40000, 3))
        """,
        "atomfile_numpy.neighbour_list(cell, positions, 3.0, quantities='ij')",
        "atomfile_numpy.neighbour_list(cell, positions[:50], 3.0, quantities='ij')",
    ),
}

PREAMBLE = """
import os, signal, sys, tempfile, threading, time, warnings

# These children fork with threads on purpose; CPython 3.12 on warns of that.
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
small = os.path.join(%r, "small.xyz")
fifo = os.path.join(tempfile.mkdtemp(dir=%r), "in.fifo")
"""


def program(module, code, tmp_path):
    """The child's code: `code` with LONG and FIRST the module's calls, in tmp_path."""
    (tmp_path / "small.xyz").write_text(WATER)
    setup, long_call, first_call = MODULES[module]
    body = textwrap.dedent(code).replace("LONG", long_call).replace("FIRST", first_call)
    return PREAMBLE % (str(tmp_path), str(tmp_path)) + textwrap.dedent(setup) + body


EXIT_DURING_LONG_CALLS = """
started = threading.Semaphore(0)

def loop():
    started.release()
    while True:
        try:
            LONG
        except RuntimeError:  # at exit, from a read: "the interpreter is shutting down"
            pass

for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
for _ in range(2):
    started.acquire()
time.sleep(0.05)
print("exiting")
"""

FORK_DURING_A_LONG_CALL = """
started = threading.Event()

def loop():
    started.set()
    while True:
        try:
            LONG
        except RuntimeError:
            pass

threading.Thread(target=loop, daemon=True).start()
started.wait()
statuses = []
for _ in range(3):
    time.sleep(0.05)
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        # The child has only the forking thread: its first call and its exit (atexit handlers
        # included) wait for none of the parent's calls.
        FIRST
        sys.exit(0)
    statuses.append(os.waitpid(pid, 0)[1])
print(statuses, "exiting")
"""

SIGINT_DURING_A_LONG_CALL = """
def interrupt():
    time.sleep(0.2)
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
try:
    while True:  # a call may end before the signal comes: the next one is running then
        LONG
except KeyboardInterrupt:
    print("KeyboardInterrupt")
FIRST
print("usable")
"""


@pytest.mark.parametrize("module", sorted(MODULES))
def test_exit_with_daemon_threads_inside_released_calls_is_clean(module, tmp_path):
    assert exit_failures(program(module, EXIT_DURING_LONG_CALLS, tmp_path), runs=8) == []


@pytest.mark.parametrize("module", sorted(MODULES))
def test_a_child_forked_during_a_released_call_calls_and_exits(module, tmp_path):
    result = run_python(program(module, FORK_DURING_A_LONG_CALL, tmp_path), timeout=60)
    assert (result.returncode, result.stdout) == (0, "[0, 0, 0] exiting\n"), result.stderr


@pytest.mark.parametrize("module", sorted(MODULES))
def test_ctrl_c_during_a_released_call_reaches_python_and_the_module_still_works(module, tmp_path):
    result = run_python(program(module, SIGINT_DURING_A_LONG_CALL, tmp_path), timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "KeyboardInterrupt\nusable\n", "")
