"""Every example script runs to completion: each one checks its own physics with assertions
against the analytic result, so a wrong number fails it."""

import glob
import os
import re
import sys

import pytest
from child import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
HELPERS = {"linops_output.py"}
SCRIPTS = sorted(
    os.path.basename(p) for p in glob.glob(os.path.join(EXAMPLES, "*.py")) if os.path.basename(p) not in HELPERS
)


# The sweep on two Dask workers, not one a core: the same checks, whatever the machine's cores.
ARGS = {"disorder_sweep.py": ("--workers", "2")}

# A log record of Dask (or of the tornado and asyncio loops it runs on), by its first line.
DASK_RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d+ - (?:distributed|tornado|asyncio)\b")
# The exceptions of a shutdown: a connection closed under a heartbeat, a task of the scheduler
# (the progress bar's feed) cancelled as it closes.
SHUTDOWN = re.compile(r"^[\w.]*(?:StreamClosedError|CommClosedError|CancelledError)\b")
TRACEBACK = "Traceback (most recent call last):"
CHAIN = {
    "The above exception was the direct cause of the following exception:",
    "During handling of the above exception, another exception occurred:",
}


def without_dask_shutdown(stderr):
    """`stderr` without Dask's log records of its shutdown: at the end of a sweep a worker's
    heartbeat can meet the scheduler already closed, and the scheduler's progress feed be
    cancelled (on a slow build, on a busy machine), which Dask logs with a traceback although
    nothing was lost. A record goes only if its traceback's every exception is a closed stream
    or comm or a cancelled task and none of its frames is in the examples' code; anything else
    stays for the test to see."""
    lines = stderr.splitlines()
    kept, k = [], 0
    while k < len(lines):
        if DASK_RECORD.match(lines[k]):
            end, last = k + 1, None  # the last line read, None for the record's first
            # The record's traceback: its frames, the chain of exceptions, the exception lines.
            while end < len(lines):
                line = lines[end]
                if line.strip() and not (
                    line[0].isspace()
                    or line in CHAIN
                    or SHUTDOWN.match(line)
                    or (line == TRACEBACK and (last is None or last in CHAIN))
                ):
                    break
                last = line if line.strip() else last
                end += 1
            record = [line for line in lines[k:end] if line.strip()]
            if (
                TRACEBACK in record
                and SHUTDOWN.match(record[-1])
                and not any(os.path.basename(s) in line for s in SCRIPTS for line in record)
            ):
                k = end
                continue
        kept.append(lines[k])
        k += 1
    return "\n".join(kept)


def run(script, cwd, *args):
    # One BLAS and OpenMP thread: with the machine's counts a loaded machine took minutes over
    # level_statistics.py, which takes half a second on one thread.
    return run_python(None, *args, script=os.path.join(EXAMPLES, script), cwd=cwd, timeout=300)


def test_the_examples_are_there():
    assert {
        "demo.py",
        "tight_binding_ring.py",
        "heisenberg_dimer.py",
        "level_statistics.py",
        "read_structure.py",
        "band_structure.py",
        "square_lattice.py",
        "slab.py",
        "boron_nitride.py",
    } <= set(SCRIPTS)


@pytest.mark.parametrize("script", SCRIPTS)
def test_example_runs_and_its_checks_pass(script, tmp_path):
    # Run from elsewhere: an example must find its data and helper beside itself.
    result = run(script, str(tmp_path), *ARGS.get(script, ()))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Traceback" not in without_dask_shutdown(result.stderr), result.stderr


HEARTBEAT = """\
2027-01-03 21:14:05,112 - distributed.worker - ERROR - Failed to communicate with scheduler during heartbeat.
Traceback (most recent call last):
  File "/venv/lib/python3.11/site-packages/distributed/comm/tcp.py", line 225, in read
    frames_nosplit_nbytes_bytes = await stream.read_bytes(fmt_size)
                                  ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
tornado.iostream.StreamClosedError: Stream is closed

The above exception was the direct cause of the following exception:

Traceback (most recent call last):
  File "/venv/lib/python3.11/site-packages/distributed/worker.py", line 1269, in heartbeat
    response = await retry_operation(
  File "/venv/lib/python3.11/site-packages/distributed/comm/tcp.py", line 137, in convert_stream_closed_error
    raise CommClosedError(f"in {obj}: {exc}") from exc
distributed.comm.core.CommClosedError: in <TCP (closed) ConnectionPool.heartbeat_worker local=tcp://127.0.0.1:42110 \
remote=tcp://127.0.0.1:39483>: Stream is closed
"""
FEED = """\
2027-01-04 03:41:35,888 - distributed.scheduler - ERROR - \n\
Traceback (most recent call last):
  File "/venv/lib/python3.11/site-packages/distributed/utils.py", line 821, in wrapper
    return await func(*args, **kwargs)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/venv/lib/python3.11/site-packages/distributed/scheduler.py", line 7822, in feed
    await asyncio.sleep(interval)
  File "/usr/lib/python3.11/asyncio/tasks.py", line 649, in sleep
    return await future
           ^^^^^^^^^^^^
asyncio.exceptions.CancelledError
"""
OWN = """\
Traceback (most recent call last):
  File "/src/examples/disorder_sweep.py", line 101, in realisation
    h.eigen()
ValueError: eigen(): the operator is empty
"""


@pytest.mark.parametrize(
    "stderr, left",
    [
        ("100% 128/128\n" + HEARTBEAT, "100% 128/128"),
        (HEARTBEAT + FEED, ""),
        # Anything but a closed connection in Dask's record, or the example's own traceback, stays.
        (HEARTBEAT.replace("distributed.comm.core.CommClosedError", "KeyError"), None),
        (HEARTBEAT.replace("worker.py", "../../examples/disorder_sweep.py"), None),
        (HEARTBEAT + OWN, OWN.rstrip("\n")),
        ("2027-01-03 21:14:05,112 - distributed.worker - ERROR - lost\n" + OWN, None),
    ],
    ids=["heartbeat", "heartbeat and feed", "other error", "own frame", "own after", "own in a record"],
)
def test_only_dasks_shutdown_logging_is_let_through(stderr, left):
    got = without_dask_shutdown(stderr)
    assert got == (stderr.rstrip("\n") if left is None else left)


@pytest.mark.parametrize("script", SCRIPTS)
def test_importing_an_example_runs_nothing(script):
    code = "import sys; sys.path.insert(0, sys.argv[1]); import %s" % script[: -len(".py")]
    result = run_python(code, EXAMPLES, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_demo_prints_the_eigen_decomposition_and_the_comparison(tmp_path):
    out = run("demo.py", str(tmp_path)).stdout
    lines = out.splitlines()
    start = lines.index("Eigenvalues (column) and eigenvectors (matrix):")
    # Six eigenvalues in Armadillo's print format, then the 6 x 6 eigenvector matrix.
    assert lines[start + 1].split() == ["-1.8019"]
    assert len(lines[start + 7].split()) == 6
    # The comparison is at full precision: each difference is a few units of rounding.
    table = lines.index("   k   computed              exact                 diff")
    rows = [line.split() for line in lines[table + 1 : table + 7]]
    assert [row[0] for row in rows] == ["1", "2", "3", "4", "5", "6"]
    assert rows[0][1:3] == ["-1.801937735804838"] * 2
    assert all(float(row[3]) < 1e-14 for row in rows)
    assert lines[-1] == "agreement with the analytic band: yes"


@pytest.mark.parametrize("script", ["band_structure.py", "level_statistics.py"])
def test_plot_option_saves_a_figure_where_matplotlib_is_installed(script, tmp_path):
    target = tmp_path / "figure.png"
    result = run(script, str(tmp_path), "--plot", str(target))
    assert result.returncode == 0, result.stdout + result.stderr
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert "matplotlib is not installed: no plot written" in result.stdout
        assert not target.exists()
    else:
        with open(str(target), "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_band_structure_solves_every_k_point_and_matches_the_analytic_bands(tmp_path):
    lines = run("band_structure.py", str(tmp_path)).stdout.splitlines()
    assert lines[0] == "graphene: 602 k-points on Gamma-K-M-Gamma"
    assert lines[1] == "band width at Gamma: 16.2000 eV (6t = 16.2000 eV)"
    assert float(lines[-1].rsplit(":", 1)[1].split()[0]) < 1e-13


def test_the_ratio_surmise_is_a_normalised_density():
    sys.path.insert(0, EXAMPLES)
    try:
        import level_statistics
    finally:
        sys.path.remove(EXAMPLES)
    steps = 4000
    for name, mean in [("GOE", 0.5359), ("GUE", 0.6027), ("Poisson", 0.3863)]:
        grid = [(i + 0.5) / steps for i in range(steps)]
        density = [level_statistics.surmise(name, r) for r in grid]
        assert abs(sum(density) / steps - 1.0) < 1e-6, name
        assert abs(sum(p * r for p, r in zip(density, grid)) / steps - mean) < 1e-4, name
