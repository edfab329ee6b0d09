"""Every input a fuzzer ever failed on (tools/fuzz.sh copies them to fuzz_regressions/) is read
back by read_xyz in a fresh interpreter: None or ValueError, OSError or MemoryError, never a
crash. tools/fuzz.sh also replays them through every native fuzz target. An input whose
outcome is known is listed in OUTCOMES, which pins the exception and its message."""

import os

import pytest
from xyz_support import run_python

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_regressions")
INPUTS = sorted(os.listdir(FOLDER)) if os.path.isdir(FOLDER) else []

# The path in a message is shown as PATH.
ELEMENT = (
    'ValueError: File "PATH", line 3, atom 1 element: expected an atomic number from 1 to 118 or an '
    "element symbol, found "
)
OUTCOMES = {
    # A NUL cut the message short, and an escape byte hid text on a terminal.
    "nul_in_count.xyz": "ValueError: File \"PATH\", line 1, atom count: expected an integer, found '2\\x00'",
    "escape_in_element.xyz": ELEMENT + "'\\x1b[8m'",
    # Bytes above 127 are no symbol, and index nothing.
    "high_bytes_symbol.xyz": ELEMENT + "'\\xff\\xfe'",
    "utf8_byte_order_mark.xyz": 'ValueError: File "PATH", line 1, atom count: expected an integer, found '
    "'\ufeff1' (the file starts with a UTF-8 byte-order mark)",
    # The value ends one byte into the 17th buffer: refused by the bound, not read as text.
    "count_one_byte_past_bound.xyz": 'ValueError: File "PATH", line 1, atom count: expected a value shorter '
    "than 1 MiB, found '%s...'" % ("9" * 40),
}

READ = """
import sys
import atomfile
path = sys.argv[1]
try:
    atomfile.read_xyz(path)
except (ValueError, OSError, MemoryError) as e:
    print(ascii(type(e).__name__ + ": " + str(e).replace(path, "PATH")))
else:
    print(ascii("None"))
"""


def test_the_known_inputs_are_there():
    assert sorted(set(OUTCOMES) - set(INPUTS)) == []


@pytest.mark.parametrize("name", INPUTS)
def test_fuzz_regression_input_reads_or_raises(name):
    result = run_python(READ, os.path.join(FOLDER, name))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    if name in OUTCOMES:
        assert result.stdout == ascii(OUTCOMES[name]) + "\n"
    else:
        outcome = result.stdout.strip("'\n").split(":")[0]
        assert outcome in ("None", "ValueError", "OSError", "MemoryError"), result.stdout
