"""Every input a fuzzer ever failed on (tools/fuzz.sh copies them to fuzz_regressions/) is read
back by read_xyz in a fresh interpreter: None or ValueError, OSError or MemoryError, never a
crash. tools/fuzz.sh also replays them through every native fuzz target."""
import os

import pytest

from xyz_support import run_python

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_regressions")
INPUTS = sorted(os.listdir(FOLDER)) if os.path.isdir(FOLDER) else []

READ = """
import sys
import atomfile
try:
    atomfile.read_xyz(sys.argv[1])
except ValueError:
    print("ValueError")
except OSError:
    print("OSError")
except MemoryError:
    print("MemoryError")
else:
    print("None")
"""


@pytest.mark.parametrize("name", INPUTS)
def test_fuzz_regression_input_reads_or_raises(name):
    result = run_python(READ, os.path.join(FOLDER, name))
    assert result.returncode == 0, result.stderr
    assert result.stdout in ("None\n", "ValueError\n", "OSError\n", "MemoryError\n")
    assert result.stderr == ""
