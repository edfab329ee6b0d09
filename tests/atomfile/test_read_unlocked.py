"""Both readers, and the companion's trajectory readers, run without the interpreter lock: a
read of a FIFO in one thread leaves the others running, a signal handler that returns does not
end it, Ctrl-C does, and the interpreter exits cleanly with daemon threads inside a read."""

import textwrap

import pytest
from xyz_support import WATER, run_python, write

READERS = ["atomfile", "atomfile_numpy", "atomfile_numpy.read_frames", "atomfile_numpy.iter_frames"]

# The child's preamble: `read(path)` with the module (and the trajectory reader, which gives
# the last block) named by argv[1], and a FIFO in argv[2].
PREAMBLE = (
    """
    import os, signal, sys, threading, time
    name, _, frames = sys.argv[1].partition(".")
    module = __import__(name)
    read = module.read_xyz
    if frames == "read_frames":
        read = lambda p: module.read_frames(p)[-1]
    elif frames == "iter_frames":
        read = lambda p: list(module.iter_frames(p))[-1]
    fifo = os.path.join(sys.argv[2], "in.fifo")
    os.mkfifo(fifo)
    WATER = %r

    def feed(delay, pieces=1):
        time.sleep(delay)
        with open(fifo, "w") as f:
            step = len(WATER) // pieces + 1
            for k in range(0, len(WATER), step):
                f.write(WATER[k:k + step])
                f.flush()
                time.sleep(0.05)
"""
    % WATER
)


def child(code, module, folder, timeout=30):
    return run_python(textwrap.dedent(PREAMBLE) + textwrap.dedent(code), module, str(folder), timeout=timeout)


@pytest.mark.parametrize("module", READERS)
def test_a_read_of_a_fifo_in_a_worker_leaves_the_other_threads_running(module, tmp_path):
    result = child(
        """
        done = []
        worker = threading.Thread(target=lambda: done.append(read(fifo)), daemon=True)
        worker.start()
        time.sleep(0.1)
        start = time.monotonic()
        for _ in range(20):
            time.sleep(0.005)
        ran = time.monotonic() - start
        feed(0)
        worker.join(10)
        print(ran < 5, len(done), worker.is_alive())
    """,
        module,
        tmp_path,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "True 1 False\n", "")


@pytest.mark.parametrize("module", READERS)
def test_a_signal_handler_that_returns_does_not_end_a_read(module, tmp_path):
    # A 5 ms timer interrupts open(), poll() and read() of the FIFO again and again.
    result = child(
        """
        ticks = []
        signal.signal(signal.SIGALRM, lambda *a: ticks.append(1))
        signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
        threading.Thread(target=feed, args=(0.3, 4)).start()
        s = read(fifo)
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(len(ticks) > 10, getattr(s, "natom", None))
    """,
        module,
        tmp_path,
    )
    expected = "True 3\n" if module.startswith("atomfile_numpy") else "True None\n"
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")


@pytest.mark.parametrize("module", READERS)
@pytest.mark.parametrize("where", ["main thread", "worker thread"])
def test_ctrl_c_ends_a_read_of_a_fifo_that_no_one_writes(module, where, tmp_path):
    # In a worker, the main thread takes the KeyboardInterrupt and leaves; the read the worker
    # is blocked in ends once the interpreter closes, and the process exits at once.
    result = child(
        """
        def interrupt():
            time.sleep(0.3)
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt, daemon=True).start()
        def read_until_the_end():
            try:
                read(fifo)
            except RuntimeError as e:  # at exit, in a thread no one waits for
                assert str(e) == "the interpreter is shutting down"

        if sys.argv[3] == "worker thread":
            threading.Thread(target=read_until_the_end, daemon=True).start()
        start = time.monotonic()
        try:
            if sys.argv[3] == "main thread":
                read(fifo)
            else:
                time.sleep(20)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic() - start < 2)
    """.replace("sys.argv[3]", repr(where)),
        module,
        tmp_path,
        timeout=15,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "KeyboardInterrupt True\n", "")


EXIT_RUNS = 20


@pytest.mark.parametrize("module", READERS)
def test_exit_with_daemon_threads_inside_reads_is_clean(module, tmp_path):
    # Threads loop reads of a regular file and of a FIFO no one writes while the main thread
    # ends: the interpreter waits for the calls without the lock, and none outlives it.
    big = "2000\n" + WATER.splitlines()[1] + "\n" + "6 1.5 2.5 3.5\n" * 2000
    path = write(str(tmp_path / "big.xyz"), big)
    code = """
        def loop(p):
            while True:
                try:
                    read(p)
                except Exception:
                    pass

        # The first call, which imports numpy into the companion, is the main thread's.
        read(%r)
        for p in [%r] * 4 + [fifo]:
            threading.Thread(target=loop, args=(p,), daemon=True).start()
        time.sleep(0.05)
    """ % (path, path)
    failed = []
    for run in range(EXIT_RUNS):
        folder = tmp_path / str(run)
        folder.mkdir()
        result = child(code, module, folder)
        if result.returncode != 0 or result.stderr:
            failed.append((run, result.returncode, result.stderr[-300:]))
    assert failed == []


@pytest.mark.parametrize("module", READERS)
def test_a_child_forked_during_a_read_in_another_thread_exits(module, tmp_path):
    # The child has only the forking thread: its exit must not wait for the parent's read.
    result = child(
        """
        worker = threading.Thread(target=lambda: read(fifo), daemon=True)
        worker.start()
        time.sleep(0.2)
        pid = os.fork()
        if pid == 0:
            sys.exit(3)  # a normal exit: the atexit handlers run
        deadline = time.monotonic() + 10
        status = None
        while status is None and time.monotonic() < deadline:
            done, code = os.waitpid(pid, os.WNOHANG)
            status = os.WEXITSTATUS(code) if done else None
            time.sleep(0.01)
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        feed(0)
        worker.join(10)
        print(status, worker.is_alive())
    """,
        module,
        tmp_path,
    )
    assert (result.returncode, result.stdout) == (0, "3 False\n"), result.stderr


def test_a_second_next_or_a_close_while_a_block_of_a_fifo_is_read(tmp_path):
    # The worker waits in next() for the FIFO's writer; the main thread asks for the next block
    # of the same iterator, then closes it: the block being read still comes, and then the end.
    result = child(
        """
        frames = module.iter_frames(fifo)
        got = []
        worker = threading.Thread(target=lambda: got.append(next(frames)), daemon=True)
        worker.start()
        time.sleep(0.2)
        try:
            next(frames)
        except ValueError as e:
            print(e)
        frames.close()
        with open(fifo, "w") as f:
            f.write(WATER + WATER)  # a second block, which the closed iterator never gives
        worker.join(10)
        print(len(got), got[0].natom if got else None, list(frames))
    """,
        "atomfile_numpy",
        tmp_path,
    )
    assert (result.returncode, result.stdout, result.stderr) == (
        0,
        "iter_frames(): the next block is already being read\n1 3 []\n",
        "",
    )
