"""Running one function in several Python threads at once, with thread switches forced often."""
import sys
import threading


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
