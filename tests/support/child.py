"""Every process the tests start goes through here, so that a crash or a hang of a module fails
one test, and so that no child runs BLAS or OpenMP with the machine's thread counts by accident
(on a loaded machine an example took minutes with them against half a second with one thread).

A test of what an unprivileged user may do runs its child as another user:
run_python(..., user="nobody") starts it through `setpriv` with that user's uid and primary
group and no supplementary groups (only root can do so: the caller checks os.geteuid() first).
The interpreter and the build must be readable by that user; where they sit in a directory
only root may enter (a pyenv under /root), reads_all=True keeps the one capability of reading
and entering every file and directory (CAP_DAC_READ_SEARCH) and no other: the child still
writes only where the user may."""

import contextlib
import os
import pwd
import shutil
import signal
import subprocess
import sys
import textwrap

# A run started with Ctrl-C ignored (a background job of a script, such as one suite of
# ./dev test) would hand that on to every child, and the tests that end a child's read with
# SIGINT would see no KeyboardInterrupt: a handled signal is reset to its default on exec.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# The variables the BLAS builds and OpenMP runtimes a child may load read their thread counts from.
THREAD_VARIABLES = (
    "OPENBLAS_NUM_THREADS",
    "GOTO_NUM_THREADS",
    "OMP_NUM_THREADS",
    "MKL_NUM_THREADS",
    "BLIS_NUM_THREADS",
    "VECLIB_MAXIMUM_THREADS",
    "NUMEXPR_NUM_THREADS",
)


def environment(env=None, threads=1):
    """The environment of a child: `env` (default: this process's environment) with every thread
    variable set to `threads`; with threads=None, `env` as it stands (a test about threads sets
    its own counts)."""
    env = dict(os.environ if env is None else env, PYTHONDONTWRITEBYTECODE="1")
    if threads is not None:
        env.update((name, str(threads)) for name in THREAD_VARIABLES)
    return env


def _as_user(user, reads_all):
    """The setpriv prefix that runs a command as `user`."""
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise RuntimeError("run_python(user=...) needs setpriv (util-linux), which is not on PATH")
    entry = pwd.getpwuid(user) if isinstance(user, int) else pwd.getpwnam(user)
    command = [setpriv, "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid, "--clear-groups"]
    if reads_all:
        command += ["--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search"]
    return command


def _kill_group(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_python(
    code=None,
    *args,
    script=None,
    module=None,
    python=sys.executable,
    flags=(),
    prefix=(),
    cwd=None,
    timeout=120,
    env=None,
    threads=1,
    merge_output=False,
    wait=True,
    user=None,
    reads_all=False,
    stdin=None,
):
    """Runs `prefix... python flags... -c code args...` (or `python flags... script args...`, or
    `python flags... -m module args...`; with none of the three, `python args...`: another
    program) in a session of its own, with environment(env, threads), and returns the
    CompletedProcess (text output). With `merge_output` both streams go to one pipe, in the
    order written, as stdout.
    On a timeout the child's whole process group is killed, then subprocess.TimeoutExpired is
    raised; grandchildren left behind (forked children) are killed in any case.
    With wait=False the started Popen is returned at once (text pipes, session of its own): the
    caller talks to it, and kills its process group when done (os.killpg(child.pid, SIGKILL));
    stdin=subprocess.PIPE gives it a pipe to write to.
    With `user` (a name or a uid) the child runs as that user, with reads_all as the module's
    docstring says; RuntimeError where setpriv is missing."""
    if sum(x is not None for x in (code, script, module)) > 1:
        raise TypeError("run_python(): give one of code, script and module")
    if code is not None:
        what = ["-c", textwrap.dedent(code)]
    elif script is not None:
        what = [script]
    elif module is not None:
        what = ["-m", module]
    else:
        what = []
    command = list(prefix) + [python] + list(flags) + what + list(args)
    if user is not None:
        command = _as_user(user, reads_all) + command
    child = subprocess.Popen(
        command,
        stdin=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT if merge_output else subprocess.PIPE,
        universal_newlines=True,
        cwd=cwd,
        start_new_session=True,
        env=environment(env, threads),
    )
    if not wait:
        return child
    try:
        out, err = child.communicate(timeout=timeout)
    except BaseException:
        _kill_group(child)
        child.communicate()
        raise
    _kill_group(child)
    return subprocess.CompletedProcess(command, child.returncode, out, err)


@contextlib.contextmanager
def pinned_threads(threads=1):
    """For process pools that are themselves under test (multiprocessing, concurrent.futures):
    while the block runs, this process's environment carries the pinned thread counts (which
    spawned and forkserver workers read), and, where threadpoolctl is installed, the thread
    pools already loaded here are limited to `threads` (which forked workers inherit)."""
    saved = {name: os.environ.get(name) for name in THREAD_VARIABLES}
    os.environ.update((name, str(threads)) for name in THREAD_VARIABLES)
    try:
        try:
            import threadpoolctl
        except ImportError:
            yield
        else:
            with threadpoolctl.threadpool_limits(threads):
                yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
