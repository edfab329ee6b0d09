"""atomfile_numpy's paths (str, bytes, os.PathLike), files of several blocks (read_frames,
iter_frames) and write_xyz(..., append=True)."""

import errno
import os
import pathlib
import re

import numpy as np
import pytest
from xyz_support import CELL, WATER, run_python, write

import atomfile
import atomfile_numpy

BLOCK = "2\n" + CELL + "C 1.5 0 0\nH 0 2.5 0\n"


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def fields(s):
    return s.cell.tolist(), s.numbers.tolist(), s.symbols, s.positions.tolist()


@pytest.mark.parametrize(
    "path", ["out.xyz", b"out.xyz", pathlib.Path("out.xyz"), FsPath("out.xyz"), FsPath(b"out.xyz")], ids=repr
)
def test_every_kind_of_path_writes_and_reads_the_file(path, in_tmp):
    atomfile_numpy.write_xyz(path, np.eye(3), ["C", "H"], [[1.5, 0, 0], [0, 2.5, 0]])
    atomfile_numpy.write_xyz(path, np.eye(3) * 2, [8], [[0, 0, 0]], append=True)
    first = atomfile_numpy.read_xyz(path)
    assert fields(first) == ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [6, 1], ["C", "H"], [[1.5, 0, 0], [0, 2.5, 0]])
    frames = [fields(s) for s in atomfile_numpy.read_frames(path)]
    assert frames == [fields(s) for s in atomfile_numpy.iter_frames(path)]
    assert frames == [fields(first), ([[2, 0, 0], [0, 2, 0], [0, 0, 2]], [8], ["O"], [[0, 0, 0]])]


WRITE = (np.eye(3), ["C"], [[0, 0, 0]])


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda p: atomfile_numpy.read_xyz(p), "read_xyz"),
        (lambda p: atomfile_numpy.read_frames(p), "read_frames"),
        (lambda p: atomfile_numpy.iter_frames(p), "iter_frames"),
        (lambda p: atomfile_numpy.write_xyz(p, *WRITE), "write_xyz"),
        (lambda p: atomfile_numpy.write_xyz(p, *WRITE, append=True), "write_xyz"),
    ],
    ids=["read_xyz", "read_frames", "iter_frames", "write_xyz", "append"],
)
def test_refused_paths_name_the_parameter_and_touch_nothing(call, name, in_tmp):
    for path, exception, message in [
        (None, TypeError, name + "(): path must be str, bytes or os.PathLike, not NoneType"),
        (42, TypeError, name + "(): path must be str, bytes or os.PathLike, not int"),
        (bytearray(b"out.xyz"), TypeError, name + "(): path must be str, bytes or os.PathLike, not bytearray"),
        (FsPath(3), TypeError, "expected FsPath.__fspath__() to return str or bytes, not int"),
        ("out\0.xyz", ValueError, "embedded null byte"),
        (b"out\0.xyz", ValueError, "embedded null byte"),
    ]:
        with pytest.raises(exception) as info:
            call(path)
        assert type(info.value) is exception and str(info.value) == message
    assert os.listdir(".") == []


def test_a_missing_file_is_named_as_given_and_surrogates_are_its_bytes(in_tmp):
    for path in [pathlib.Path("missing.xyz"), b"missing.xyz", "missing.xyz"]:
        with pytest.raises(FileNotFoundError) as info:
            atomfile_numpy.read_xyz(path)
        assert info.value.filename == os.fspath(path)
    # A name that is not UTF-8, as os.listdir gives it.
    write(b"\x80.xyz", WATER)
    assert atomfile_numpy.read_xyz("\udc80.xyz").natom == 3
    assert [s.natom for s in atomfile_numpy.read_frames(os.listdir(".")[0])] == [3]


def test_blocks_are_read_until_the_file_ends_after_one(in_tmp):
    write("one.xyz", WATER)
    write("three.xyz", WATER + BLOCK + " 0\n" + CELL + "\n \n\n")
    write("no-line-end.xyz", WATER + BLOCK.rstrip("\n"))
    write("rest-of-line.xyz", WATER.rstrip("\n") + " ignored as read_xyz does\n" + BLOCK)
    assert [s.natom for s in atomfile_numpy.read_frames("one.xyz")] == [3]
    assert [s.natom for s in atomfile_numpy.read_frames("three.xyz")] == [3, 2, 0]
    assert [s.symbols for s in atomfile_numpy.read_frames("no-line-end.xyz")] == [["O", "H", "H"], ["C", "H"]]
    assert [s.natom for s in atomfile_numpy.read_frames("rest-of-line.xyz")] == [3, 2]


def test_an_empty_file_fails_as_in_read_xyz(in_tmp):
    write("empty.xyz", "\n\n")
    assert error_of(atomfile_numpy.read_frames, "empty.xyz") == error_of(atomfile.read_xyz, "empty.xyz")


def error_of(read, path):
    with pytest.raises(ValueError) as info:
        read(path)
    return str(info.value)


@pytest.mark.parametrize(
    "broken",
    [
        "x\n",
        ",\n",
        "2\n",
        "2\ncell: 1 2 3 | 4 5 6 | 7 8\n",
        BLOCK.replace("2.5", "2.5.1"),
        BLOCK.replace("H", "Xx"),
        "-1\n" + CELL,
        "\ufeff" + BLOCK,
        BLOCK.replace("C", "119"),
    ],
    ids=repr,
)
def test_a_broken_block_fails_with_read_xyz_message_and_its_line_in_the_file(broken, in_tmp):
    write("alone.xyz", broken)
    expected = error_of(atomfile.read_xyz, "alone.xyz")
    # Behind two good blocks of 5 and 4 lines the same failure is 9 lines further down.
    write("frames.xyz", WATER + BLOCK + broken)
    line = int(re.search(r", line (\d+),", expected).group(1))
    shifted = expected.replace('"alone.xyz", line %d,' % line, '"frames.xyz", line %d,' % (line + 9))
    if broken.startswith("\ufeff"):  # the note on a byte-order mark is for the file's start only
        shifted = shifted.replace(" (the file starts with a UTF-8 byte-order mark)", "")
    assert error_of(atomfile_numpy.read_frames, "frames.xyz") == shifted
    frames = atomfile_numpy.iter_frames("frames.xyz")
    assert [next(frames).natom, next(frames).natom] == [3, 2]
    assert error_of(next, frames) == shifted
    with pytest.raises(StopIteration):
        next(frames)
    # Alone, the block fails in read_frames just as in read_xyz.
    assert error_of(atomfile_numpy.read_frames, "alone.xyz") == expected


def test_iteration_ends_closes_the_file_and_can_be_closed_early(in_tmp):
    write("frames.xyz", WATER + BLOCK)
    fd_dir = "/proc/self/fd"
    before = len(os.listdir(fd_dir))
    frames = atomfile_numpy.iter_frames("frames.xyz")
    assert len(os.listdir(fd_dir)) == before + 1
    assert [s.natom for s in frames] == [3, 2]
    assert len(os.listdir(fd_dir)) == before
    with pytest.raises(StopIteration):
        next(frames)
    with atomfile_numpy.iter_frames("frames.xyz") as frames:
        assert next(frames).natom == 3
    assert len(os.listdir(fd_dir)) == before
    assert list(frames) == []


def test_append_adds_a_block_and_creates_a_missing_file(in_tmp):
    atomfile_numpy.write_xyz("t.xyz", np.eye(3), [6, 1], [[1.5, 0, 0], [0, 2.5, 0]], append=True)
    first = pathlib.Path("t.xyz").read_bytes()
    atomfile_numpy.write_xyz("t.xyz", np.eye(3), [6, 1], [[1.5, 0, 0], [0, 2.5, 0]], append=True)
    assert pathlib.Path("t.xyz").read_bytes() == first * 2
    atomfile_numpy.write_xyz("t.xyz", np.eye(3), [6, 1], [[1.5, 0, 0], [0, 2.5, 0]])
    assert pathlib.Path("t.xyz").read_bytes() == first


@pytest.mark.parametrize(
    "old, added",
    [
        (BLOCK[:-1], "\n"),
        (BLOCK, ""),
        (BLOCK.replace("\n", "\r\n")[:-2], "\r\n"),
        (BLOCK.replace("\n", "\r\n"), ""),
        (BLOCK.replace("\n", "\r\n")[:-1], "\n"),
        (BLOCK + "   ", "\n"),
    ],
    ids=["LF, last line unended", "LF", "CRLF, last line unended", "CRLF", "CRLF, a CR last", "LF, blanks last"],
)
def test_an_append_starts_its_block_on_a_line_of_its_own(old, added, in_tmp):
    # A last line without its line end reads; the block appended after it must not join it.
    write("t.xyz", old)
    atomfile_numpy.write_xyz("new.xyz", np.eye(3), ["O"], [[0, 0, 1.5]])
    atomfile_numpy.write_xyz("t.xyz", np.eye(3), ["O"], [[0, 0, 1.5]], append=True)
    new = pathlib.Path("new.xyz").read_bytes()
    assert pathlib.Path("t.xyz").read_bytes() == old.encode() + added.encode() + new
    assert [s.symbols for s in atomfile_numpy.read_frames("t.xyz")] == [["C", "H"], ["O"]]


def test_a_failed_append_leaves_the_file_as_it_was(in_tmp):
    # The file-size limit stops the write part way (EFBIG); the file is cut back, and a file
    # the append created is removed.
    write("old.xyz", WATER)
    code = """
        import errno, resource, signal, sys
        import numpy as np
        import atomfile_numpy
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        for path in ("old.xyz", "new.xyz"):
            try:
                atomfile_numpy.write_xyz(path, np.eye(3), ["C"] * 5000, np.zeros((5000, 3)), append=True)
            except OSError as e:
                print(e.errno == errno.EFBIG, e.filename)
    """
    done = run_python(code, cwd=str(in_tmp), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True old.xyz\nTrue new.xyz\n"
    assert pathlib.Path("old.xyz").read_text() == WATER
    assert not os.path.exists("new.xyz")


def test_appending_to_a_full_device_raises_its_os_error():
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with pytest.raises(OSError) as info:
        atomfile_numpy.write_xyz("/dev/full", np.eye(3), ["C"] * 5000, np.zeros((5000, 3)), append=True)
    assert (info.value.errno, info.value.filename) == (errno.ENOSPC, "/dev/full")
