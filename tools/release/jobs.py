"""Jobs side by side, each a list of commands run one after another into one log, with a time
limit for the whole job (its processes killed as a group when it runs out), and one summary."""

import os
import signal
import subprocess
import threading
import time


class Timeout(Exception):
    pass


class Job:
    """`steps` is a callable that gets a `run(argv, **popen_kwargs)` function and makes its
    commands through it; a command that fails ends the job (CalledProcessError). `run.note(text)`
    writes a line into the job's log, `run.remaining()` gives the seconds left of its limit."""

    def __init__(self, key, label, steps, timeout, log):
        self.key, self.label, self.steps, self.timeout, self.log = key, label, steps, timeout, log
        self.result = None  # "ok", "FAIL (N)" or "FAIL (timeout)"
        self.ok = False
        self.seconds = None

    def _run(self, started):
        deadline = time.monotonic() + self.timeout
        os.makedirs(os.path.dirname(self.log), exist_ok=True)
        with open(self.log, "a") as log:

            def run(argv, check=True, **kwargs):
                log.write("+ %s\n" % " ".join(str(a) for a in argv))
                log.flush()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Timeout()
                if "stdout" in kwargs:
                    kwargs.setdefault("stderr", log)
                else:
                    kwargs.update(stdout=log, stderr=kwargs.get("stderr", subprocess.STDOUT))
                child = subprocess.Popen([str(a) for a in argv], start_new_session=True, **kwargs)
                try:
                    out, _ = child.communicate(timeout=left)
                except subprocess.TimeoutExpired:
                    _kill_group(child)
                    child.wait()
                    raise Timeout() from None
                except BaseException:
                    _kill_group(child)
                    child.wait()
                    raise
                if check and child.returncode != 0:
                    raise subprocess.CalledProcessError(child.returncode, argv)
                return out if out is not None else child.returncode

            def note(text):
                log.write(text + "\n")
                log.flush()

            run.note = note
            run.remaining = lambda: max(0.0, deadline - time.monotonic())
            try:
                self.steps(run)
                self.result, self.ok = "ok", True
            except Timeout:
                self.result = "FAIL (timeout)"
            except subprocess.CalledProcessError as err:
                self.result = "FAIL (%d)" % err.returncode
            except Exception as err:  # a check of the job's own code failed: say so in its log
                log.write("\n%s: %s\n" % (type(err).__name__, err))
                self.result = "FAIL (%s)" % type(err).__name__
        self.seconds = int(time.monotonic() - started)


def _kill_group(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_all(jobs):
    """Runs every job at once and waits for all; True when all passed."""
    started = time.monotonic()
    threads = [threading.Thread(target=job._run, args=(started,), daemon=True) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return all(job.ok for job in jobs)


def tail(path, lines, skip=None):
    """The last `lines` lines of a log, without those that contain `skip`."""
    try:
        with open(path, errors="replace") as f:
            kept = [line for line in f if skip is None or skip not in line]
    except OSError:
        return ""
    return "".join(kept[-lines:])
