"""Shared helpers of the structure-file tests."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

CELL = "cell: 10 0 0 | 0 10 0 | 0 0 10\n"
WATER = "3\n" + CELL + "8 0.0 0.0 0.119\n1 0.0 0.763 -0.477\n1 0.0 -0.763 -0.477\n"


def write(path, content):
    """Writes str or bytes content to path (str, bytes or pathlib) and returns path."""
    data = content.encode() if isinstance(content, str) else content
    with open(path, "wb") as f:
        f.write(data)
    return path


def run_python(code, *args, cwd=None, prefix=(), timeout=120):
    """Runs code in a fresh interpreter of the one under test, in a session of its own;
    returns the CompletedProcess. On a timeout the whole process group is killed and
    TimeoutExpired is raised."""
    command = list(prefix) + [sys.executable, "-c", textwrap.dedent(code)] + list(args)
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, cwd=cwd, start_new_session=True,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise
    return subprocess.CompletedProcess(command, child.returncode, out, err)


# An address-space limit leaves AddressSanitizer no room for its shadow memory.
needs_plain_allocator = pytest.mark.skipif(
    "VARSKO_SANITIZER_LOGS" in os.environ,
    reason="address-space limits do not work under AddressSanitizer")
