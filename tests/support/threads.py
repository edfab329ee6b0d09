"""Running one function in several Python threads at once, with thread switches forced often;
exits of children whose daemon threads are inside native calls."""

import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

from child import run_python


def failures_of(work, count=8):
    """Runs work(k) for k in range(count), each in a thread of its own, all started together
    and with the interpreter switching threads as often as it can; returns the (k, repr of
    the exception) of every thread that raised (empty when none did)."""
    failures = []
    start = threading.Barrier(count)

    def run(k):
        try:
            start.wait()
            work(k)
        except BaseException as e:  # reported by the calling thread
            failures.append((k, repr(e)))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=run, args=(k,)) for k in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    return failures


def exit_failures(code, runs=20, **kwargs):
    """Runs `code` (which ends by printing "exiting") in `runs` children, four at a time, and
    returns a description of each run that did not exit cleanly: a return code other than 0
    (a signal), output on stderr (an abort's "terminate called", the OpenMP runtime's
    "OMP: Error"), or a hang."""

    def one(_):
        try:
            result = run_python(code, timeout=60, **kwargs)
        except subprocess.TimeoutExpired:
            return "hung"
        if result.returncode != 0 or result.stderr or not result.stdout.endswith("exiting\n"):
            return "return code %d: %s" % (result.returncode, result.stderr[-300:])
        return None

    with ThreadPoolExecutor(4) as pool:
        return [f for f in pool.map(one, range(runs)) if f is not None]
