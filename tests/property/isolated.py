"""Running one generated example in a forked child, so that a crash of the native code fails
that example (and hypothesis can shrink it) instead of ending the whole test run."""

import os
import sys
import traceback


def run_isolated(function, *args):
    """Calls function(*args) in a child process; re-raises its failure here as an
    AssertionError with the child's traceback, or names the signal that killed it."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        status = 0
        try:
            function(*args)
        except BaseException:
            os.write(write_end, traceback.format_exc().encode("utf-8", "replace"))
            status = 1
        finally:
            os._exit(status)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    report = b"".join(chunks).decode("utf-8", "replace")
    if os.WIFSIGNALED(status):
        raise AssertionError("the child was killed by signal %d" % os.WTERMSIG(status))
    if os.WEXITSTATUS(status) != 0:
        raise AssertionError(report or "the child exited with status %d" % os.WEXITSTATUS(status))
