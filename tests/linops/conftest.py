import subprocess
import sys

import pytest


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter, so that a crash (or a hang) of the module fails one
    test only."""
    def run(code, *args, python=sys.executable, flags=(), timeout=120):
        return subprocess.run([python] + list(flags) + ["-c", code] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=timeout)
    return run
