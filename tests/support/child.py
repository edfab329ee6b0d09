"""Running code in a fresh interpreter, so that a crash or a hang of a module fails one test."""
import os
import signal
import subprocess
import sys
import textwrap


def run_python(code, *args, python=sys.executable, flags=(), prefix=(), cwd=None, timeout=120,
               env=None, merge_output=False):
    """Runs `prefix... python flags... -c code args...` in a session of its own, with `env`
    (default: this process's environment), and returns the CompletedProcess (text output).
    With `merge_output` both streams go to one pipe, in the order written, as stdout.
    On a timeout the child's whole process group is killed, then subprocess.TimeoutExpired is
    raised; grandchildren left behind (forked children) are killed in any case."""
    command = list(prefix) + [python] + list(flags) + ["-c", textwrap.dedent(code)] + list(args)
    child = subprocess.Popen(command, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if merge_output else subprocess.PIPE,
                             universal_newlines=True, cwd=cwd, start_new_session=True,
                             env=dict(os.environ if env is None else env, PYTHONDONTWRITEBYTECODE="1"))
    try:
        out, err = child.communicate(timeout=timeout)
    except BaseException:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.communicate()
        raise
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return subprocess.CompletedProcess(command, child.returncode, out, err)
