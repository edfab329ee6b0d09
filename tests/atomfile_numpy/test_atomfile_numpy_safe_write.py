"""write_xyz loses nothing: a write that fails or is stopped leaves the old file whole and no
temporary file behind; it keeps the old file's permission bits, retries interrupted calls,
refuses a path that ends in blanks, and the interpreter exits cleanly with writes in flight."""

import os
import pathlib
import shutil
import signal
import stat
import tempfile

import numpy as np
import pytest
from xyz_support import WATER, run_python, write

import atomfile_numpy

OLD = WATER  # what the target holds before each write


def only_the_target_and_old_content(folder, name="keep.xyz"):
    with open(str(folder / name)) as f:
        return sorted(os.listdir(str(folder))), f.read()


@pytest.mark.parametrize("append", [False, True])
@pytest.mark.parametrize(
    "path, shown",
    [
        ("keep.xyz  ", "'keep.xyz  '"),
        (b"keep.xyz ", "b'keep.xyz '"),
        (pathlib.Path("keep.xyz "), "'keep.xyz '"),
    ],
)
def test_a_path_that_ends_in_blanks_is_refused(path, shown, append, in_tmp):
    write("keep.xyz", OLD)
    with pytest.raises(ValueError) as info:
        atomfile_numpy.write_xyz(path, np.eye(3), ["C"], np.zeros((1, 3)), append=append)
    assert str(info.value) == (
        "write_xyz(): path " + shown + " ends in blanks, which the native writer drops from a "
        "path, so it would write another file"
    )
    assert only_the_target_and_old_content(in_tmp) == (["keep.xyz"], OLD)


@pytest.mark.parametrize("old", [OLD, OLD[:-1]], ids=["ended", "last line without its end"])
@pytest.mark.parametrize("append", [False, True])
def test_a_file_size_limit_halfway_leaves_the_old_file_whole(append, old, tmp_path):
    # EFBIG after about 100 kB of an 820 kB file; an append may have ended the last line first.
    write(str(tmp_path / "keep.xyz"), old)
    result = run_python(
        """
        import resource, signal, sys
        import numpy as np
        import atomfile_numpy
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        try:
            atomfile_numpy.write_xyz("keep.xyz", np.eye(3), [6] * 10000, np.ones((10000, 3)),
                                     append=APPEND)
        except OSError as e:
            print(e.errno, e.filename)
    """.replace("APPEND", str(append)),
        cwd=str(tmp_path),
        timeout=60,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "27 keep.xyz\n", "")
    assert only_the_target_and_old_content(tmp_path) == (["keep.xyz"], old)


@pytest.mark.parametrize("append", [False, True])
def test_ctrl_c_stops_a_long_write_at_once_and_keeps_the_old_file(append, tmp_path):
    # Ctrl-C comes as soon as the text starts to arrive (a temporary file beside keep.xyz, or
    # keep.xyz growing), well before the three million atoms are all written.
    write(str(tmp_path / "keep.xyz"), OLD)
    result = run_python(
        """
        import os, signal, threading, time
        import numpy as np
        import atomfile_numpy
        n = 3 * 10 ** 6
        positions = np.random.default_rng(1).random((n, 3))
        old_size = os.path.getsize("keep.xyz")

        def interrupt():
            while len(os.listdir(".")) == 1 and os.path.getsize("keep.xyz") == old_size:
                time.sleep(0.001)
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt, daemon=True).start()
        start = time.monotonic()
        try:
            atomfile_numpy.write_xyz("keep.xyz", np.eye(3), [6] * n, positions, append=APPEND)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic() - start < 3)
    """.replace("APPEND", str(append)),
        cwd=str(tmp_path),
        timeout=120,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "KeyboardInterrupt True\n", "")
    assert only_the_target_and_old_content(tmp_path) == (["keep.xyz"], OLD)


KILL_RUNS = 5


def test_a_killed_writer_never_leaves_a_damaged_file(tmp_path):
    # The child kills itself with SIGKILL while it writes the file again, after a delay that
    # grows from run to run. It may leave the temporary file; the target holds the old or the
    # new file whole.
    code = """
        import os, signal, sys, threading, time
        import numpy as np
        import atomfile_numpy
        n = 50000
        positions = np.full((n, 3), 0.25)
        atomfile_numpy.write_xyz("other.xyz", np.eye(3), [6] * n, positions)

        def kill():
            time.sleep(0.01 * int(sys.argv[1]))
            os.kill(os.getpid(), signal.SIGKILL)

        threading.Thread(target=kill).start()
        while True:
            atomfile_numpy.write_xyz("keep.xyz", np.eye(3), [6] * n, positions)
    """
    damaged = []
    for run in range(KILL_RUNS):
        folder = tmp_path / str(run)
        folder.mkdir()
        write(str(folder / "keep.xyz"), OLD)
        result = run_python(code, str(run), cwd=str(folder), timeout=60)
        assert result.returncode == -signal.SIGKILL, result.stderr
        with open(str(folder / "keep.xyz")) as f:
            content = f.read()
        with open(str(folder / "other.xyz")) as f:
            new = f.read()
        if content not in (OLD, new):
            damaged.append((run, len(content)))
    assert damaged == []


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755], ids=oct)
def test_the_old_files_permission_bits_are_kept(mode, in_tmp):
    write("keep.xyz", OLD)
    os.chmod("keep.xyz", mode)
    atomfile_numpy.write_xyz("keep.xyz", np.eye(3), ["C"], np.zeros((1, 3)))
    assert stat.S_IMODE(os.stat("keep.xyz").st_mode) == mode
    assert os.listdir(".") == ["keep.xyz"]


@pytest.mark.parametrize("umask", [0o022, 0o077], ids=oct)
def test_a_new_file_gets_the_mode_the_umask_gives(umask, tmp_path):
    result = run_python(
        """
        import os, stat, sys
        import numpy as np
        import atomfile_numpy
        os.umask(int(sys.argv[1]))
        atomfile_numpy.write_xyz("new.xyz", np.eye(3), ["C"], np.zeros((1, 3)))
        with open("plain", "w"):
            pass
        print(oct(stat.S_IMODE(os.stat("new.xyz").st_mode)),
              oct(stat.S_IMODE(os.stat("plain").st_mode)))
    """,
        str(umask),
        cwd=str(tmp_path),
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    written, plain = result.stdout.split()
    assert written == plain == oct(0o666 & ~umask)


def test_a_symbolic_link_stays_and_its_file_is_replaced(in_tmp):
    os.mkdir("data")
    write("data/keep.xyz", OLD)
    os.symlink("data/keep.xyz", "link.xyz")
    atomfile_numpy.write_xyz("link.xyz", np.eye(3), ["C"], np.zeros((1, 3)))
    assert os.readlink("link.xyz") == "data/keep.xyz"
    with open("data/keep.xyz") as f:
        assert f.read().splitlines()[0] == "           1"
    assert sorted(os.listdir("data")) == ["keep.xyz"]


@pytest.mark.parametrize("append", [False, True])
def test_a_signal_handler_that_returns_does_not_end_a_write_into_a_fifo(append, tmp_path):
    # A 5 ms timer interrupts the writes into a FIFO whose reader is slow.
    result = run_python(
        """
        import os, signal, threading, time
        import numpy as np
        import atomfile_numpy
        os.mkfifo("out.fifo")
        got = []

        def drain():
            with open("out.fifo", "rb") as f:
                while True:
                    time.sleep(0.002)
                    block = f.read(4096)
                    if not block:
                        break
                    got.append(block)

        reader = threading.Thread(target=drain)
        reader.start()
        ticks = []
        signal.signal(signal.SIGALRM, lambda *a: ticks.append(1))
        signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
        n = 4000
        atomfile_numpy.write_xyz("out.fifo", np.eye(3), [6] * n, np.zeros((n, 3)), append=APPEND)
        signal.setitimer(signal.ITIMER_REAL, 0)
        reader.join()
        print(len(ticks) > 0, len(b"".join(got)) == 12 + 1 + 261 + 1 + 82 * n)
    """.replace("APPEND", str(append)),
        cwd=str(tmp_path),
        timeout=60,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "True True\n", "")


@pytest.mark.parametrize("append", [False, True])
@pytest.mark.parametrize("reader", ["none", "stalled"])
def test_ctrl_c_ends_a_write_into_a_fifo_that_no_one_drains(reader, append, tmp_path):
    result = run_python(
        """
        import os, signal, sys, threading, time
        import numpy as np
        import atomfile_numpy
        os.mkfifo("out.fifo")
        if sys.argv[1] == "stalled":
            held = os.open("out.fifo", os.O_RDONLY | os.O_NONBLOCK)  # opened, never read

        def interrupt():
            time.sleep(0.3)
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt).start()
        n = 10000  # more than the FIFO holds
        start = time.monotonic()
        try:
            atomfile_numpy.write_xyz("out.fifo", np.eye(3), [6] * n, np.zeros((n, 3)), append=APPEND)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic() - start < 3)
    """.replace("APPEND", str(append)),
        reader,
        cwd=str(tmp_path),
        timeout=30,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "KeyboardInterrupt True\n", "")


EXIT_RUNS = 20


@pytest.mark.parametrize("append", [False, True])
def test_exit_with_daemon_threads_inside_writes_is_clean(append, tmp_path):
    code = """
        import os, threading, time
        import numpy as np
        import atomfile_numpy
        positions = np.zeros((2000, 3))
        atomfile_numpy.write_xyz("first.xyz", np.eye(3), [1] * 2000, positions)

        def loop(k):
            while True:
                try:
                    atomfile_numpy.write_xyz("t%d.xyz" % k, np.eye(3), [1] * 2000, positions,
                                             append=APPEND)
                except Exception:
                    pass

        for k in range(4):
            threading.Thread(target=loop, args=(k,), daemon=True).start()
        time.sleep(0.05)
    """.replace("APPEND", str(append))
    failed = []
    for run in range(EXIT_RUNS):
        folder = tmp_path / str(run)
        folder.mkdir()
        result = run_python(code, cwd=str(folder), timeout=30)
        if result.returncode != 0 or result.stderr:
            failed.append((run, result.returncode, result.stderr[-300:]))
    assert failed == []


NEW_FIRST_LINE = "           1"  # of the one-atom structure written below


def write_one_atom(path):
    atomfile_numpy.write_xyz(path, np.eye(3), ["C"], np.zeros((1, 3)))


def first_line(path):
    with open(path) as f:
        return f.readline().rstrip("\n")


@pytest.mark.parametrize(
    "name",
    ["x" * 251 + ".xyz", "\u00e9" * 125 + "x.xyz", "x" * 255],
    ids=["255 bytes", "255 bytes of two-byte letters", "255 bytes without a suffix"],
)
def test_every_name_open_takes_is_written_and_replaced(name, in_tmp):
    # The temporary name is short, whatever the target's (a longer one would pass NAME_MAX).
    assert len(os.fsencode(name)) == 255
    write_one_atom(name)  # created
    write(name, OLD)
    write_one_atom(name)  # replaced
    assert os.listdir(".") == [name]
    assert first_line(name) == NEW_FIRST_LINE


@pytest.mark.parametrize("kind", ["dangling", "chain", "absolute dangling"])
def test_a_symbolic_link_stays_and_the_file_it_names_is_written(kind, in_tmp):
    # A live link: test_a_symbolic_link_stays_and_its_file_is_replaced.
    os.mkdir("data")
    target = os.path.join("data", "keep.xyz")
    if kind == "dangling":
        os.symlink(target, "link.xyz")
    elif kind == "chain":  # a relative link to a link in another directory
        write(target, OLD)
        os.symlink("keep.xyz", os.path.join("data", "inner.xyz"))
        os.symlink(os.path.join("data", "inner.xyz"), "link.xyz")
    else:
        os.symlink(str(in_tmp / target), "link.xyz")
    links = {p: os.readlink(p) for p in ("link.xyz", "data/inner.xyz") if os.path.islink(p)}
    write_one_atom("link.xyz")
    assert {p: os.readlink(p) for p in links} == links
    assert first_line(target) == NEW_FIRST_LINE
    assert sorted(os.listdir("data")) == sorted(["keep.xyz"] + (["inner.xyz"] if kind == "chain" else []))
    assert sorted(os.listdir(".")) == ["data", "link.xyz"]


def test_a_link_to_itself_fails_as_open_does(in_tmp):
    os.symlink("loop.xyz", "loop.xyz")
    with pytest.raises(OSError) as info:
        write_one_atom("loop.xyz")
    with pytest.raises(OSError) as by_open:
        open("loop.xyz", "w")
    assert (info.value.errno, info.value.filename) == (by_open.value.errno, "loop.xyz")
    assert os.listdir(".") == ["loop.xyz"]


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
@pytest.mark.parametrize("mode", [0o640, 0o4750, 0o2755], ids=oct)
def test_the_old_files_owner_and_group_are_kept(mode, in_tmp):
    # Set-ID bits too: a change of owner clears them, so the mode comes after it.
    write("keep.xyz", OLD)
    os.chown("keep.xyz", 65534, 65534)
    os.chmod("keep.xyz", mode)
    write_one_atom("keep.xyz")
    st = os.stat("keep.xyz")
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, mode)
    assert first_line("keep.xyz") == NEW_FIRST_LINE


@pytest.fixture
def shared_dir():
    """A directory that another user can reach (pytest's own are the owner's alone)."""
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    folder = tempfile.mkdtemp(prefix="varsko-shared-")
    os.chmod(folder, 0o755)
    try:
        yield pathlib.Path(folder)
    finally:
        shutil.rmtree(folder)


# Root ignores permission bits: the child becomes user 65534 once the modules are imported, so
# that it runs the interpreter and the modules under test whatever that user may read (an
# interpreter under /root cannot even start as another user).
UNPRIVILEGED_WRITE = """
import os, sys
import numpy as np
import atomfile_numpy
os.setgroups([])
os.setgid(65534)
os.setuid(65534)
path = sys.argv[1].encode() if sys.argv[2] == "bytes" else sys.argv[1]
try:
    atomfile_numpy.write_xyz(path, np.eye(3), ["C"], np.zeros((1, 3)))
except OSError as e:
    print(type(e).__name__, e.errno, e.strerror, repr(e.filename))
"""


@pytest.mark.parametrize(
    "case, path, kind, expected",
    [
        ("read-only", "locked/keep.xyz", "str", "PermissionError 13 Permission denied 'locked'"),
        ("read-only", "locked/keep.xyz", "bytes", "PermissionError 13 Permission denied b'locked'"),
        ("read-only", "locked/new.xyz", "str", "PermissionError 13 Permission denied 'locked'"),
        ("read-only, in it", "keep.xyz", "str", "PermissionError 13 Permission denied '.'"),
        ("sticky", "locked/keep.xyz", "str", "PermissionError 1 Operation not permitted 'locked'"),
    ],
)
def test_a_directory_that_refuses_the_write_is_named_and_the_old_file_stays(case, path, kind, expected, shared_dir):
    # A file the writer may write, in a directory where it may not create one (read-only), or
    # may not replace another user's file (sticky, as /tmp).
    locked = shared_dir / "locked"
    locked.mkdir()
    write(str(locked / "keep.xyz"), OLD)
    os.chmod(str(locked / "keep.xyz"), 0o666)
    os.chmod(str(locked), 0o1777 if case == "sticky" else 0o555)
    cwd = str(locked) if case == "read-only, in it" else str(shared_dir)
    result = run_python(UNPRIVILEGED_WRITE, path, kind, cwd=cwd, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected + "\n", "")
    assert only_the_target_and_old_content(locked) == (["keep.xyz"], OLD)
