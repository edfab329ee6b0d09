"""atomfile_numpy.write_xyz: the native writer's bytes, and input refused before anything is
written."""

import errno
import os
import pathlib

import numpy as np
import pytest
from xyz_support import WATER, WRITTEN, write

import atomfile
import atomfile_numpy

# The structure of WRITTEN.
CELL = [[12.0, 0.0, 0.0], [0.0, 12.0, 0.0], [0.0, 0.0, 1e17]]
POSITIONS = [[1.397, 0.0, 0.0], [-2.483, 1e-5, -0.0]]


@pytest.mark.parametrize(
    "atoms",
    [["C", "H"], [6, 1], ("C", 1), np.array([6, 1], np.int8), np.array(["C", "H"]), np.array([6, 1], np.uint64)],
    ids=["symbols", "numbers", "mixed tuple", "int8", "str array", "uint64"],
)
def test_the_file_is_the_writers_layout(atoms, in_tmp):
    atomfile_numpy.write_xyz("out.xyz", CELL, atoms, POSITIONS)
    assert pathlib.Path("out.xyz").read_text() == WRITTEN
    assert atomfile.read_xyz("out.xyz") is None


def test_any_layout_of_the_arrays_and_an_existing_file_is_replaced(in_tmp):
    write("out.xyz", "old content that is longer than the new file " * 100)
    cell = np.asfortranarray(CELL)
    positions = np.array(POSITIONS).T.copy().T  # column-major
    atomfile_numpy.write_xyz("out.xyz", cell, ["C", "H"], positions[::1])
    assert pathlib.Path("out.xyz").read_text() == WRITTEN
    atomfile_numpy.write_xyz("none.xyz", np.eye(3, dtype=int), [], np.zeros((0, 3)))
    atomfile_numpy.write_xyz("none2.xyz", np.eye(3, dtype=bool), [], [])
    assert atomfile_numpy.read_xyz("none2.xyz").natom == 0
    assert pathlib.Path("none.xyz").read_bytes() == pathlib.Path("none2.xyz").read_bytes()


BAD = [
    (np.eye(2), ["H"], [[0, 0, 0]], ValueError, "write_xyz(): cell must be 3 x 3, got shape (2, 2)"),
    (np.zeros(9), ["H"], [[0, 0, 0]], ValueError, "write_xyz(): cell must be 3 x 3, got shape (9,)"),
    (np.eye(3) * 1j, ["H"], [[0, 0, 0]], TypeError, "write_xyz(): cell must hold real numbers, got dtype complex128"),
    ([["a"] * 3] * 3, ["H"], [[0, 0, 0]], TypeError, "write_xyz(): cell must hold real numbers, got dtype <U1"),
    (np.eye(3), ["H"], [[0, 0]], ValueError, "write_xyz(): positions must be 1 x 3 for 1 atoms, got shape (1, 2)"),
    (
        np.eye(3),
        ["H", "O"],
        [[0, 0, 0]],
        ValueError,
        "write_xyz(): positions must be 2 x 3 for 2 atoms, got shape (1, 3)",
    ),
    (np.eye(3), ["H"], [0, 0, 0], ValueError, "write_xyz(): positions must be 1 x 3 for 1 atoms, got shape (3,)"),
    (np.eye(3), [], [[0, 0, 0]] * 2, ValueError, "write_xyz(): positions must be 0 x 3 for 0 atoms, got shape (2, 3)"),
    (np.eye(3), ["H"], [[0, 0, 1j]], TypeError, "write_xyz(): positions must hold real numbers, got dtype complex128"),
    (np.eye(3), ["H"], None, TypeError, "write_xyz(): positions must hold real numbers, got dtype object"),
    (np.eye(3), [0], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: atomic number 0 is outside 1 to 118"),
    (np.eye(3), [1, 119], [[0, 0, 0]] * 2, ValueError, "write_xyz(): atoms[1]: atomic number 119 is outside 1 to 118"),
    (np.eye(3), np.array([-5]), [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: atomic number -5 is outside 1 to 118"),
    (np.eye(3), [2**70], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: atomic number 119 is outside 1 to 118"),
    (np.eye(3), ["Xx"], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: unknown element symbol 'Xx'"),
    (np.eye(3), ["H", "fe"], [[0, 0, 0]] * 2, ValueError, "write_xyz(): atoms[1]: unknown element symbol 'fe'"),
    (np.eye(3), ["H "], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: unknown element symbol 'H '"),
    (np.eye(3), [""], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: unknown element symbol ''"),
    (np.eye(3), ["Heh"], [[0, 0, 0]], ValueError, "write_xyz(): atoms[0]: unknown element symbol 'Heh'"),
    (
        np.eye(3),
        [1.0],
        [[0, 0, 0]],
        TypeError,
        "write_xyz(): atoms[0]: expected an atomic number or an element symbol, got 'float'",
    ),
    (
        np.eye(3),
        [True],
        [[0, 0, 0]],
        TypeError,
        "write_xyz(): atoms[0]: expected an atomic number or an element symbol, got 'bool'",
    ),
    (
        np.eye(3),
        [None],
        [[0, 0, 0]],
        TypeError,
        "write_xyz(): atoms[0]: expected an atomic number or an element symbol, got 'NoneType'",
    ),
    (
        np.eye(3),
        "HH",
        [[0, 0, 0]] * 2,
        TypeError,
        ("write_xyz(): atoms must be a sequence of atomic numbers or element symbols, not a single str"),
    ),
    (np.eye(3), 8, [[0, 0, 0]], TypeError, "write_xyz(): atoms must be a sequence"),
    (np.eye(3), np.array([[1]]), [[0, 0, 0]], ValueError, "write_xyz(): atoms must be 1-D, got shape (1, 1)"),
]


@pytest.mark.parametrize("cell, atoms, positions, exception, message", BAD)
def test_refused_input_writes_nothing(cell, atoms, positions, exception, message, in_tmp):
    write("existing.xyz", WATER)
    for path in ("new.xyz", "existing.xyz"):
        with pytest.raises(exception) as info:
            atomfile_numpy.write_xyz(path, cell, atoms, positions)
        assert type(info.value) is exception
        assert str(info.value) == message
    assert not os.path.exists("new.xyz")
    assert pathlib.Path("existing.xyz").read_text() == WATER


@pytest.mark.parametrize(
    "path, exception, code",
    [
        ("missing/out.xyz", FileNotFoundError, errno.ENOENT),
        ("", FileNotFoundError, errno.ENOENT),
        ("subdir", IsADirectoryError, errno.EISDIR),
        ("water.xyz/inside", NotADirectoryError, errno.ENOTDIR),
    ],
)
def test_a_file_that_cannot_be_written_raises_its_os_error(path, exception, code, in_tmp):
    os.mkdir("subdir")
    write("water.xyz", WATER)
    with pytest.raises(OSError) as info:
        atomfile_numpy.write_xyz(path, CELL, ["C", "H"], POSITIONS)
    assert type(info.value) is exception
    assert (info.value.errno, info.value.filename) == (code, path)
    assert str(info.value) == "[Errno %d] %s: %r" % (code, os.strerror(code), path)


# 5000 atoms fill the stream's buffer, so a write fails; one atom fails only as the file closes.
@pytest.mark.parametrize("n", [5000, 1])
def test_a_full_device_raises_its_os_error(n):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with pytest.raises(OSError) as info:
        atomfile_numpy.write_xyz("/dev/full", CELL, ["C"] * n, np.zeros((n, 3)))
    assert (type(info.value), info.value.errno, info.value.filename) == (OSError, errno.ENOSPC, "/dev/full")
