import contextlib
import io
import os
import sys

import numpy as np
import pytest
from helpers import EMPTY_EIGEN, OPERATOR_CLASSES, PRINT_ABS, make, parse_printed, random
from threads import exit_failures

import linops

FLAVOURS = [linops.OperatorReal, linops.OperatorComplex]


def printed(op, capfd, method="print"):
    capfd.readouterr()
    assert getattr(op, method)() is None
    captured = capfd.readouterr()
    assert captured.err == ""
    return captured.out


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
def test_new_operator_prints_the_empty_forms(cls, capfd):
    op = cls()
    assert printed(op, capfd) == "[matrix size: 0x0]\n"
    # 0 by 0 passes the Hermitian test: the empty symmetric pair, 0x1 then 0x0.
    assert printed(op, capfd, "print_eigen") == EMPTY_EIGEN


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", [(0, 5), (3, 0), (0, 1)])
def test_empty_shapes_print_their_size(cls, rows, cols, capfd):
    op = cls()
    op.set_size(rows, cols)
    assert printed(op, capfd) == "[matrix size: %dx%d]\n" % (rows, cols)


@pytest.mark.parametrize(
    "cls, matrix, text",
    [
        (linops.OperatorReal, [[2, 1], [1, 2]], "   2.0000   1.0000\n   1.0000   2.0000\n"),
        (linops.HamiltonianReal, [[-1.5, 0.25]], "  -1.5000   0.2500\n"),
        (linops.OperatorReal, [[3], [4]], "   3.0000\n   4.0000\n"),
        (linops.OperatorReal, [[0, 1]], "        0   1.0000\n"),
        (linops.OperatorComplex, [[1, 0]], "    (+1.000e+00,+0.000e+00)                      (0,0)\n"),
        (linops.HamiltonianComplex, [[-2]], "    (-2.000e+00,+0.000e+00)\n"),
    ],
)
def test_print_writes_the_matrix_without_a_header(cls, matrix, text, capfd):
    assert printed(make(cls, matrix), capfd) == text


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", [(1, 1), (3, 4), (6, 2), (12, 12)])
def test_printed_values_are_the_elements(cls, rows, cols, capfd):
    op, a_np = random(cls, rows, cols)
    got = np.array(parse_printed(printed(op, capfd)))
    assert got.shape == (rows, cols)
    assert np.all(np.abs(got - a_np) <= PRINT_ABS * np.maximum(1.0, np.abs(a_np)))


@pytest.mark.parametrize("cls", FLAVOURS)
def test_print_eigen_of_a_symmetric_matrix_prints_real_values_then_vectors(cls, capfd):
    op = make(cls, [[2, 1], [1, 2]])
    op.eigen()
    text = printed(op, capfd, "print_eigen")
    assert text.startswith("   1.0000\n   3.0000\n")
    vectors = parse_printed(text)[2:]
    assert len(vectors) == 2 and all(len(row) == 2 for row in vectors)
    kind = complex if cls is linops.OperatorComplex else float
    for row in vectors:
        for x in row:
            assert isinstance(x, kind)
            assert abs(abs(x) - 0.7071) < 1e-4


def test_print_eigen_of_a_general_matrix_prints_complex_values_then_vectors(capfd):
    op = make(linops.OperatorReal, [[0, -1], [1, 0]])
    op.eigen()
    rows = parse_printed(printed(op, capfd, "print_eigen"))
    assert [len(r) for r in rows] == [1, 1, 2, 2]
    assert sorted((r[0] for r in rows[:2]), key=lambda z: z.imag) == [-1j, 1j]
    assert all(isinstance(x, complex) for r in rows for x in r)


@pytest.mark.parametrize("cls", FLAVOURS)
def test_print_eigen_of_a_non_square_operator_prints_the_general_pair(cls, capfd):
    op = cls()
    op.ones(2, 3)
    assert printed(op, capfd, "print_eigen") == EMPTY_EIGEN


@pytest.mark.parametrize("method", ["print", "print_eigen"])
def test_printing_bypasses_python_level_stdout(method, capfd, tmp_path):
    op = make(linops.OperatorReal, [[1.25]])
    op.eigen()
    capfd.readouterr()
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        getattr(op, method)()
    with open(str(tmp_path / "out.txt"), "w") as f:
        saved, sys.stdout = sys.stdout, f
        try:
            getattr(op, method)()
        finally:
            sys.stdout = saved
    assert buffer.getvalue() == ""
    assert (tmp_path / "out.txt").read_text() == ""
    expected = "   1.2500\n" if method == "print" else "   1.2500\n   1.0000\n"
    assert capfd.readouterr().out == expected * 2


def test_output_is_flushed_before_the_call_returns(capfd):
    op = make(linops.OperatorReal, [[7]])
    os.write(1, b"before\n")
    op.print()
    os.write(1, b"between\n")
    op.eigen()
    op.print_eigen()
    os.write(1, b"after\n")
    assert capfd.readouterr().out == ("before\n   7.0000\nbetween\n   7.0000\n   1.0000\nafter\n")


# The children import examples/linops_output.py (captured_output), and run with one BLAS thread.
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
CHILD_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in [os.environ.get("PYTHONPATH"), EXAMPLES] if p))


# print() into a pipe on file descriptor 1 that a thread of the same process drains, as
# wurlitzer does: the text once went out with the interpreter lock held, so the draining
# thread never ran once the pipe was full (a 64 KiB pipe hangs at 100 x 100). Under a 5 ms
# timer whose handler does nothing, every interrupted write is retried; a handler's exception
# comes out of print.
PIPE_DRAINED_BY_A_THREAD = """
import os
import signal
import sys
import threading
import time
import linops
from linops_output import captured_output

n, timer, raising = int(sys.argv[1]), sys.argv[2] == "timer", sys.argv[3] == "raising"
op = linops.OperatorComplex() if raising else linops.OperatorReal()
op.randu(n, n)
expected = captured_output(op.print)
read_end, write_end = os.pipe()
saved = os.dup(1)
os.dup2(write_end, 1)
os.close(write_end)
chunks = []


def drain():
    while True:
        chunk = os.read(read_end, 4096)
        if not chunk:
            return
        chunks.append(chunk)
        time.sleep(0.0005 if timer else 0)


class Stop(Exception):
    pass


def handler(signum, frame):
    if raising:
        raise Stop()


drainer = threading.Thread(target=drain)
drainer.start()
if timer:
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
try:
    op.print()
    outcome = "printed"
except Stop:
    outcome = "Stop raised"
signal.setitimer(signal.ITIMER_REAL, 0)
os.dup2(saved, 1)
drainer.join()
text = b"".join(chunks).decode("ascii")
os.write(saved, ("%s %s\\n" % (outcome, text == expected if outcome == "printed" else
                              expected.startswith(text))).encode())
"""


@pytest.mark.parametrize(
    "n, timer, raising, expected",
    [
        (100, "no-timer", "quiet", "printed True\n"),
        (600, "no-timer", "quiet", "printed True\n"),
        (300, "timer", "quiet", "printed True\n"),
        (300, "timer", "raising", "Stop raised True\n"),
    ],
)
def test_print_into_a_pipe_drained_by_a_thread_of_the_process(n, timer, raising, expected, run_python):
    result = run_python(PIPE_DRAINED_BY_A_THREAD, str(n), timer, raising, timeout=60, env=CHILD_ENV)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")


# print() into a pipe on file descriptor 1 that nobody reads: the write blocks for good once
# the pipe is full, so a handler's exception can only come out of print itself (a print that
# held it back until the text was out would never return). A thread sends the signal to the
# main thread, again and again until the handler ran, once the pipe is full.
PIPE_NEVER_READ = """
import fcntl
import os
import signal
import threading
import time
import linops
from linops_output import captured_output

op = linops.OperatorReal()
op.randu(400, 400)
expected = captured_output(op.print)
read_end, write_end = os.pipe()
capacity = fcntl.fcntl(read_end, getattr(fcntl, "F_GETPIPE_SZ", 1032))
saved = os.dup(1)
os.dup2(write_end, 1)
os.close(write_end)
raised = threading.Event()
main = threading.main_thread().ident


class Stop(Exception):
    pass


def handler(signum, frame):
    if not raised.is_set():
        raised.set()
        raise Stop()


def interrupt():
    buffered = bytearray(4)
    while not raised.is_set():
        fcntl.ioctl(read_end, 0x541B, buffered)  # FIONREAD: the bytes the pipe holds
        if int.from_bytes(bytes(buffered), "little") >= capacity:
            signal.pthread_kill(main, signal.SIGUSR1)
        time.sleep(0.02)


signal.signal(signal.SIGUSR1, handler)
threading.Thread(target=interrupt, daemon=True).start()
try:
    op.print()
    outcome = "printed"
except Stop:
    outcome = "Stop raised"
os.dup2(saved, 1)
os.set_blocking(read_end, False)
chunks = []
while True:
    try:
        chunk = os.read(read_end, 1 << 16)
    except BlockingIOError:
        break
    if not chunk:
        break
    chunks.append(chunk)
text = b"".join(chunks).decode("ascii")
os.write(saved, ("%s %s %s\\n" % (outcome, len(text) == capacity, expected.startswith(text))).encode())
"""


def test_print_into_a_pipe_nobody_reads_ends_with_the_handlers_exception(run_python):
    result = run_python(PIPE_NEVER_READ, timeout=60, env=CHILD_ENV)
    assert (result.returncode, result.stdout, result.stderr) == (0, "Stop raised True True\n", "")


WURLITZER = """
import linops
import wurlitzer
from linops_output import captured_output

op = linops.OperatorReal()
op.randu(1000, 1000)
with wurlitzer.pipes() as (out, err):
    op.print()
    op.print_eigen()
text = out.read()
print(text == captured_output(op.print) + captured_output(op.print_eigen), len(text) > 9 * 10 ** 6)
"""


def test_wurlitzer_captures_a_thousand_by_thousand_print(run_python):
    pytest.importorskip("wurlitzer", reason="wurlitzer does not install on this interpreter")
    result = run_python(WURLITZER, timeout=60, env=CHILD_ENV)
    assert (result.returncode, result.stdout, result.stderr) == (0, "True True\n", "")


EXIT_DURING_PRINT = """
import os
import tempfile
import threading
import linops

saved = os.dup(1)
sink = tempfile.TemporaryFile()
os.dup2(sink.fileno(), 1)  # a file: the writes take their time
op = linops.OperatorReal()
op.randu(300, 300)
running = threading.Semaphore(0)


def loop(method):
    method()
    running.release()
    while True:
        method()  # writing without the lock most of the time


for method in (op.print, op.print_eigen, op.print, linops.BasisComplex().print):
    threading.Thread(target=loop, args=(method,), daemon=True).start()
for _ in range(4):
    running.acquire()
os.write(saved, b"exiting\\n")
"""


def test_exit_waits_for_daemon_threads_inside_print():
    # The writes run without the interpreter lock, so exit must wait for them to take it back.
    assert exit_failures(EXIT_DURING_PRINT, env=CHILD_ENV) == []


# An exit handler registered before linops was imported runs after linops's own: on the thread
# that finalises, calls still print (holding the lock), while the daemon threads print nothing
# more, whether their call was writing when linops's handler ran or started later.
PRINT_AFTER_THE_EXIT_HANDLER = """
import atexit
import os
import tempfile
import threading


def last():
    os.dup2(saved, 1)
    single.print()
    os.write(1, b"exiting\\n")


atexit.register(last)
import linops

saved = os.dup(1)
sink = tempfile.TemporaryFile()
os.dup2(sink.fileno(), 1)
single = linops.OperatorReal()
single.set_size(1, 1)
single.set(0, 0, 7.0)
op = linops.OperatorReal()
op.randu(300, 300)
running = threading.Semaphore(0)


def loop():
    op.print()
    running.release()
    while True:
        op.print()


for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
for _ in range(4):
    running.acquire()
"""


def test_after_the_exit_handler_only_the_finalising_thread_prints(run_python):
    for _ in range(10):
        result = run_python(PRINT_AFTER_THE_EXIT_HANDLER, timeout=60, env=CHILD_ENV)
        assert (result.returncode, result.stdout, result.stderr) == (0, "   7.0000\nexiting\n", "")
