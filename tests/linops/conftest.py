import os
import signal
import subprocess
import sys

import pytest


def run_in_session(command, timeout, env=None):
    """Runs command in a session of its own and returns the CompletedProcess. On a timeout the
    whole process group is killed (forked grandchildren too) and TimeoutExpired is raised."""
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, start_new_session=True, env=env)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)  # any grandchild left behind
        except ProcessLookupError:
            pass
    return subprocess.CompletedProcess(command, child.returncode, out, err)


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter, so that a crash (or a hang) of the module fails one
    test only."""
    def run(code, *args, python=sys.executable, flags=(), timeout=120, env=None):
        return run_in_session([python] + list(flags) + ["-c", code] + list(args), timeout,
                              env=env)
    return run
