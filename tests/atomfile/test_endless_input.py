"""Reads that never end by themselves: Ctrl-C ends them with KeyboardInterrupt and the
interpreter goes on, and a value without end (/dev/zero) is refused once it passes 1 MiB.
Each read runs in an interpreter of its own, in a session of its own, killed with its whole
process group on a timeout."""

import os
import signal
import time

import pytest
from xyz_support import WATER, run_python, write

# The child reads a FIFO whose writer, a process of the child's own group, keeps it open.
READ_FIFO = """
import os, subprocess, sys, tempfile
import atomfile
fifo = os.path.join(tempfile.mkdtemp(), "slow.xyz")
os.mkfifo(fifo)
writer = subprocess.Popen([sys.executable, "-c", sys.argv[1], fifo])
print("reading", flush=True)
try:
    atomfile.read_xyz(fifo)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
writer.kill()
atomfile.read_xyz(sys.argv[2])
print("read again")
"""

WRITERS = {
    # Blocks the reader in read(2): the signal interrupts it (EINTR).
    "idle": "import sys, time\nf = open(sys.argv[1], 'w')\nf.write('3\\n'); f.flush()\ntime.sleep(60)",
    # Blank lines for ever: every read(2) returns at once.
    "flood": "import sys\nf = open(sys.argv[1], 'w')\nwhile True: f.write('\\n' * 65536)",
}


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_ctrl_c_ends_a_read_that_does_not_end(writer, tmp_path):
    good = write(str(tmp_path / "water.xyz"), WATER)
    child = run_python(READ_FIFO, WRITERS[writer], good, wait=False)
    try:
        assert child.stdout.readline() == "reading\n"
        time.sleep(0.5)  # inside read_xyz by now
        os.kill(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)  # a hang, or a writer left behind
        except ProcessLookupError:
            pass
        child.wait()
    assert (child.returncode, out) == (0, "KeyboardInterrupt\nread again\n"), err


@pytest.mark.parametrize("path", ["/dev/zero", "/dev/full"])
def test_endless_value_is_refused_after_one_mebibyte(path):
    if not os.path.exists(path):
        pytest.skip("no " + path)
    result = run_python(
        """
        import atomfile, sys
        try:
            atomfile.read_xyz(sys.argv[1])
        except ValueError as e:
            print(e)
    """,
        path,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "File \"%s\", line 1, atom count: expected a value shorter than 1 MiB, found '%s...'\n" % (path, "\\x00" * 40)
    )
