"""10^5 reads and writes leave resident memory flat; eight threads read and write at once."""

import numpy as np
import pytest
from child import run_python
from soak_support import MIB, resident_growth, under_memory_checker
from threads import failures_of
from xyz_support import CELL, WATER, write

import atomfile_numpy

CALLS = 10**5 if not under_memory_checker() else 10**3
ALLOWED_GROWTH = 2 * MIB  # one 32-byte block a call would show as 3 MiB


def calls(folder):
    good = write(str(folder / "water.xyz"), WATER)
    bad = write(str(folder / "bad.xyz"), "1\n" + CELL + "6 1 two 3\n")
    out = "/dev/null"  # the whole write, without a file system's cost
    cell = np.eye(3)
    positions = np.zeros((3, 3))

    def refused(function, *args):
        try:
            function(*args)
        except (ValueError, TypeError):
            return
        raise AssertionError("not refused")

    return [
        ("read_xyz", lambda: atomfile_numpy.read_xyz(good).positions),
        ("read_xyz malformed", lambda: refused(atomfile_numpy.read_xyz, bad)),
        ("write_xyz", lambda: atomfile_numpy.write_xyz(out, cell, [8, 1, 1], positions)),
        ("write_xyz refused", lambda: refused(atomfile_numpy.write_xyz, out, cell, ["Q"], positions[:1])),
    ]


@pytest.mark.parametrize("which", range(4), ids=["read", "read malformed", "write", "write refused"])
def test_a_hundred_thousand_calls_leave_memory_flat(which, tmp_path):
    name, call = calls(tmp_path)[which]
    growth = resident_growth(call, CALLS)
    if not under_memory_checker():
        assert growth < ALLOWED_GROWTH, "%s: %.1f MiB" % (name, growth / MIB)


def test_eight_threads_read_and_write_at_once(tmp_path):
    shared = write(str(tmp_path / "shared.xyz"), WATER)

    def work(k):
        path = str(tmp_path / ("own-%d.xyz" % k))
        positions = np.full((k + 1, 3), float(k))
        for _ in range(200):
            atomfile_numpy.write_xyz(path, np.eye(3) * k, [k + 1] * (k + 1), positions)
            own = atomfile_numpy.read_xyz(path)
            assert own.positions.tolist() == positions.tolist()
            assert own.numbers.tolist() == [k + 1] * (k + 1)
            assert atomfile_numpy.read_xyz(shared).symbols == ["O", "H", "H"]

    assert failures_of(work) == []


FIRST_CALLS_AT_ONCE = """
import sys
import threading
import atomfile_numpy

start = threading.Barrier(8)


def read():
    start.wait()
    atomfile_numpy.read_xyz(sys.argv[1])


sys.setswitchinterval(1e-6)
threads = [threading.Thread(target=read) for _ in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("ok")
"""


def test_first_calls_from_eight_threads_at_once_all_return(tmp_path):
    # numpy was once set up by the first call, inside a one-time initialisation that gave the
    # interpreter lock away partway: threads making their first calls together waited for ever.
    path = write(str(tmp_path / "water.xyz"), WATER)
    for _ in range(5):
        result = run_python(FIRST_CALLS_AT_ONCE, path, timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (0, "ok\n", "")
