"""Jobs side by side, each a list of commands run one after another into one log, with a time
limit for the whole job (its processes killed as a group when it runs out), and one summary.

Every command runs in a session of its own, so a runner started by a job (build_wheels.py inside
the packaging check) puts its commands out of reach of the outer runner's kill. A kill is
therefore a SIGTERM first: a runner that gets it kills its own commands' groups before it
exits; whatever still runs after a grace period gets SIGKILL."""

import os
import signal
import subprocess
import threading
import time

GRACE_SECONDS = 10

_running = set()  # the commands of this process's jobs that have not ended
_running_lock = threading.Lock()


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
                with _running_lock:
                    _running.add(child)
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
                finally:
                    with _running_lock:
                        _running.discard(child)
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


def _signal_group(child, signum):
    try:
        os.killpg(child.pid, signum)
    except ProcessLookupError:
        pass


def _kill_group(child):
    """SIGTERM to the command's group, SIGKILL to what is left after the grace period."""
    _signal_group(child, signal.SIGTERM)
    try:
        child.wait(timeout=GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    _signal_group(child, signal.SIGKILL)


def _on_sigterm(signum, frame):
    with _running_lock:
        children = list(_running)
    for child in children:
        _signal_group(child, signal.SIGKILL)
    raise SystemExit(128 + signum)


def run_all(jobs):
    """Runs every job at once and waits for all; True when all passed."""
    started = time.monotonic()
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, _on_sigterm)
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
