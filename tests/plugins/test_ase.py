"""ASE reads and writes the structure files through its own public entry points (ase.io.read,
iread, write), by the plugin the package registers; pymatgen's are in test_pymatgen.py."""

import os
import pathlib

import numpy as np
import pytest

import atomfile_numpy

ase_io = pytest.importorskip("ase.io", reason="ASE is installed on the default interpreter only")
from ase import Atoms  # noqa: E402
from ase.build import bulk  # noqa: E402
from ase.io.formats import extension2format, filetype  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
BROKEN = "2\ncell: 1 0 0 | 0 1 0 | 0 0 1\nC 0 0 0\nH 0 0.5.1 0\n"


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def copper():
    atoms = bulk("Cu", "fcc", a=3.61, cubic=True).repeat(2)
    atoms.rattle(stdev=0.05, seed=7)
    return atoms


def assert_same(atoms, s):
    assert atoms.numbers.tolist() == s.numbers.tolist()
    assert np.array_equal(atoms.positions, s.positions) and np.array_equal(atoms.cell.array, s.cell)
    assert atoms.pbc.tolist() == [True, True, True]


@pytest.mark.parametrize("name", ["graphene.xyz", "water.xyz", "benzene.xyz"])
def test_ase_reads_the_examples_without_being_told_the_format(name):
    path = os.path.join(EXAMPLES, name)
    assert filetype(path) == "varsko-xyz"
    assert_same(ase_io.read(path), atomfile_numpy.read_xyz(path))


def test_a_rattled_copper_cell_goes_through_ase_bit_for_bit(in_tmp):
    atoms = copper()
    assert len(atoms) == 32
    ase_io.write("cu.xyz", atoms, format="varsko-xyz")
    assert filetype("cu.xyz") == "varsko-xyz"
    back = ase_io.read("cu.xyz")
    assert back.numbers.tolist() == atoms.numbers.tolist()
    assert np.array_equal(back.positions, atoms.positions)
    assert np.array_equal(back.cell.array, atoms.cell.array)


def test_images_and_append_make_a_trajectory_ase_reads_by_index(in_tmp):
    images = [copper() for _ in range(3)]
    for k, atoms in enumerate(images):
        atoms.positions += k
    ase_io.write("t.xyz", images[:2], format="varsko-xyz")
    ase_io.write("t.xyz", images[2:], format="varsko-xyz", append=True)
    frames = atomfile_numpy.read_frames("t.xyz")
    assert len(frames) == 3
    for index, picked in [
        (":", [0, 1, 2]),
        ("::2", [0, 2]),
        ("-2:", [1, 2]),
        ("1", [1]),
        (None, [2]),
        ("::-1", [2, 1, 0]),
        (slice(0, 1), [0]),
    ]:
        got = ase_io.read("t.xyz", index=index)
        got = got if isinstance(got, list) else [got]
        assert len(got) == len(picked), index
        for atoms, k in zip(got, picked):
            assert_same(atoms, frames[k])
    assert [a.positions[0, 0] for a in ase_io.iread("t.xyz")] == [a.positions[0, 0] for a in images]


@pytest.mark.parametrize(
    "image, message",
    [
        (
            Atoms("CO", positions=[[0, 0, 0], [0, 0, 1.1]]),
            "from_ase(): the atoms have no cell; a structure file holds a 3 x 3 cell",
        ),
        (
            Atoms("C", cell=[[5, 0, 0], [0, 5, 0], [0, 0, 0]], pbc=[True, True, False]),
            "from_ase(): cell vector 3 is zero; a structure file holds a 3 x 3 cell of three vectors",
        ),
        (
            Atoms("C", cell=[5, 0, 0]),
            "from_ase(): cell vector 2, 3 are zero; a structure file holds a 3 x 3 cell of three vectors",
        ),
    ],
    ids=["no cell", "2-D", "1-D"],
)
def test_ase_writes_nothing_for_an_image_the_file_cannot_hold(image, message, in_tmp):
    ase_io.write("old.xyz", copper(), format="varsko-xyz")
    before = pathlib.Path("old.xyz").read_bytes()
    for append in (False, True):
        with pytest.raises(ValueError) as info:
            ase_io.write("old.xyz", [copper(), image], format="varsko-xyz", append=append)
        assert str(info.value) == message
        assert pathlib.Path("old.xyz").read_bytes() == before


def test_the_readers_message_comes_through_ase(in_tmp):
    with open("broken.xyz", "w") as f:
        f.write(BROKEN)
    with pytest.raises(ValueError) as info:
        atomfile_numpy.read_xyz("broken.xyz")
    for read in (ase_io.read, lambda p: list(ase_io.iread(p))):
        with pytest.raises(ValueError) as through:
            read("broken.xyz")
        assert str(through.value) == str(info.value)


def test_ase_extxyz_is_untouched(in_tmp):
    atoms = copper()
    atoms.info["step"] = 4
    ase_io.write("ext.xyz", atoms)
    assert extension2format["xyz"].name == "extxyz" and filetype("ext.xyz") == "extxyz"
    back = ase_io.read("ext.xyz")
    assert back.info["step"] == 4 and np.allclose(back.positions, atoms.positions)
