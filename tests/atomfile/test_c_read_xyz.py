import os
import re

import pytest
from xyz_support import CELL, WATER, needs_plain_allocator, run_python, write

# Calls the C entry of the module's shared library, as a C program would.
CALL = """
    import ctypes, resource, sys
    import atomfile
    if sys.argv[2] == "limit":
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    entry = ctypes.CDLL(atomfile.__file__).c_read_xyz
    entry.argtypes = [ctypes.c_char_p]
    entry.restype = None
    entry(None if sys.argv[1] == "NULL" else sys.argv[1].encode())
    print("returned")
"""

POSITION = r"At line \d+ of file /.*/read_xyz\.cpp \(unit = 101, file = '%s'\)\n"


def call(path, limit="none", cwd=None):
    return run_python(CALL, path, limit, cwd=cwd)


def test_good_file_returns(in_tmp):
    write("water.xyz", WATER)
    long_dir = "d" * 200
    (in_tmp / long_dir).mkdir()
    write(long_dir + "/" + "w" * 99, WATER)  # 300 bytes, used whole
    for path in ["water.xyz", "water.xyz  ", long_dir + "/" + "w" * 99]:
        result = call(path, cwd=str(in_tmp))
        assert (result.returncode, result.stdout, result.stderr) == (0, "returned\n", "")


@pytest.mark.parametrize(
    "path, content, reason",
    [
        ("missing.xyz", None, "Cannot open file 'missing.xyz': No such file or directory"),
        ("subdir", None, "Cannot open file 'subdir': Is a directory"),
        ("NULL", None, "Cannot open file '': No such file or directory"),
        ("bad.xyz", "1\n" + CELL + "6 1 x 3\n", "line 3, atom 1 y coordinate: expected a real number, found 'x'"),
        ("bad.xyz", "-2\n" + CELL, "line 1, atom count: expected a count of 0 or more, found '-2'"),
        (
            "bad.xyz",
            "1\n" + CELL + "6 1 \x1b2 3\n",
            "line 3, atom 1 y coordinate: expected a real number, found '\\x1b2'",
        ),
        (
            "bad.xyz",
            "1\n" + CELL + "119 1 2 3\n",
            "line 3, atom 1 element: expected an atomic number from 1 to 118 or an element symbol, found '119'",
        ),
        (
            "bad.xyz",
            "2\n" + CELL + "6 1 2 3\n",
            "line 4, atom 2 element: expected an atomic number from 1 to 118 or an element symbol, found end of file",
        ),
    ],
)
def test_failure_writes_a_diagnostic_and_exits_with_status_2(in_tmp, path, content, reason):
    (in_tmp / "subdir").mkdir()
    if content is not None:
        write(path, content)
    result = call(path, cwd=str(in_tmp))
    shown = "" if path == "NULL" else path
    assert (result.returncode, result.stdout) == (2, "")
    assert re.fullmatch(POSITION % re.escape(shown) + "Error: " + re.escape(reason) + "\n", result.stderr), (
        result.stderr
    )


def test_buffered_standard_output_comes_before_the_diagnostic(in_tmp):
    # Without PYTHONUNBUFFERED the C stdout of a child writing to a pipe is fully buffered.
    write("bad.xyz", "-2\n" + CELL)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    result = run_python(
        """
        import ctypes
        import atomfile
        ctypes.CDLL(None).printf(b"printed before the call\\n")
        ctypes.CDLL(atomfile.__file__).c_read_xyz(b"bad.xyz")
    """,
        cwd=str(in_tmp),
        env=env,
        merge_output=True,
    )
    assert result.returncode == 2, result.stdout
    assert re.fullmatch(
        "printed before the call\n" + POSITION % "bad\\.xyz" + "Error: line 1, "
        "atom count: expected a count of 0 or more, found '-2'\n",
        result.stdout,
    ), result.stdout


@needs_plain_allocator
def test_failed_allocation_exits_with_status_1(in_tmp):
    write("huge.xyz", "2147483647\n" + CELL)
    result = call("huge.xyz", "limit", cwd=str(in_tmp))
    assert (result.returncode, result.stdout) == (1, "")
    assert re.fullmatch(
        r"Cannot allocate memory\nIn file '/.*/read_xyz\.cpp', around line 58: "
        r"Error allocating 51539607528 bytes\n"
        r'Error: File "huge\.xyz", line 1, atom count: cannot allocate '
        r"51539607528 bytes for 2147483647 atoms\n",
        result.stderr,
    ), result.stderr
