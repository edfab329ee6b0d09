"""atomfile_numpy's wrong calls (Python's own argument errors), the hints of read_xyz for plain
and extended XYZ files, write_xyz of a Structure or an ase.Atoms, and Structure's len and
repr."""

import numpy as np
import pytest
from xyz_support import write

import atomfile
import atomfile_numpy

CELL = [[10.0, 0.0, 0.0], [0.0, 10.0, 0.0], [0.0, 0.0, 10.0]]
BIG = np.zeros((100000, 3))

CASES = [
    (lambda: atomfile_numpy.read_xyz(), "read_xyz() missing 1 required positional argument: 'path'"),
    (
        lambda: atomfile_numpy.read_xyz("a.xyz", format="extxyz"),
        "read_xyz() got an unexpected keyword argument 'format': this reader takes one layout, the cell on line 2 "
        "(see the hint of its error for other layouts)",
    ),
    (
        lambda: atomfile_numpy.read_frames("a.xyz", "b.xyz"),
        "read_frames() takes 1 positional argument but 2 were given",
    ),
    (
        lambda: atomfile_numpy.write_xyz("w.xyz", CELL),
        "write_xyz() missing 2 required arguments: 'atoms' and 'positions' "
        "(or give a Structure or an ase.Atoms in place of the cell: write_xyz(path, structure))",
    ),
    (
        lambda: atomfile_numpy.write_xyz("w.xyz", CELL, ["H"], BIG, True),
        "write_xyz() takes from 2 to 4 positional arguments but 5 were given ('append' is keyword-only)",
    ),
    (
        lambda: atomfile_numpy.write_xyz("w.xyz", CELL, ["H"], BIG, mode="a"),
        "write_xyz() got an unexpected keyword argument 'mode'",
    ),
    (
        lambda: atomfile_numpy.write_xyz("w.xyz", CELL, symbols=["H"], positions=BIG),
        "write_xyz() got an unexpected keyword argument 'symbols': "
        "the atoms (atomic numbers or symbols) are the third argument, atoms=",
    ),
    (
        lambda: atomfile_numpy.to_ase(BIG),
        "to_ase() argument 'structure' must be atomfile_numpy.Structure, not numpy.ndarray",
    ),
]


@pytest.mark.parametrize("call, message", CASES, ids=[m.split(":")[0][:60] for _, m in CASES])
def test_wrong_calls_raise_pythons_own_argument_errors(call, message, in_tmp):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


EXTENDED = (
    '2\nLattice="10 0 0 0 10 0 0 0 10" Properties=species:S:1:pos:R:3 pbc="T T T"\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n'
)
PLAIN = "2\nhydrogen molecule\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n"
PLAIN_EMPTY_COMMENT = "2\n\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n"
# Malformed files of this layout: their errors get no hint.
NO_HINT = [
    "2\ncell: 10 0 0 | 0 10 0 | 0 0 x\nH 0 0 0\nH 0 0 0.74\n",
    "2\n2\ncell: 10 0 0 | 0 10 0 | 0 0 10\nH 0 0 0\nH 0 0 0.74\n",  # the count twice
    "2\n10 0 0 0 10 0\nH 0 0 0\nH 0 0 0.74\n",  # a cell cut short
    "x\ncell: 10 0 0 | 0 10 0 | 0 0 10\n",  # not about the cell
]


@pytest.mark.parametrize(
    "text, layout, reader",
    [
        (EXTENDED, "extended XYZ", 'ase.io.read(path, format="extxyz")'),
        (PLAIN, "plain XYZ", "Molecule.from_file(path)"),
        (PLAIN_EMPTY_COMMENT, "plain XYZ", 'ase.io.read(path, format="xyz")'),
    ],
    ids=["extended", "plain", "plain-empty-comment"],
)
@pytest.mark.parametrize("read", ["read_xyz", "read_frames", "iter_frames"])
def test_a_file_of_another_layout_gets_a_hint_after_the_readers_message(text, layout, reader, read, in_tmp):
    write("other.xyz", text.encode())
    with pytest.raises(ValueError) as original:
        atomfile.read_xyz("other.xyz")
    with pytest.raises(ValueError) as info:
        list(getattr(atomfile_numpy, read)("other.xyz"))
    message, hint = str(info.value).split("\n", 1)
    # atomfile's own text first and unchanged, the hint on a line of its own.
    assert message == str(original.value) and "(hint)" not in message
    assert hint.startswith("(hint) ") and layout in hint and reader in hint


@pytest.mark.parametrize("text", NO_HINT)
def test_malformed_files_of_this_layout_get_the_readers_message_alone(text, in_tmp):
    write("bad.xyz", text.encode())
    with pytest.raises(ValueError) as original:
        atomfile.read_xyz("bad.xyz")
    with pytest.raises(ValueError) as info:
        atomfile_numpy.read_xyz("bad.xyz")
    assert str(info.value) == str(original.value)


def test_structure_has_len_and_a_short_repr(in_tmp):
    atomfile_numpy.write_xyz("w.xyz", [[2.46, 0, 0], [-1.23, 2.1304, 0], [0, 0, 1 / 3]], ["C", "C"], [[0, 0, 0]] * 2)
    s = atomfile_numpy.read_xyz("w.xyz")
    assert len(s) == s.natom == 2
    assert repr(s) == "Structure(natom=2, cell=[[2.46, 0, 0], [-1.23, 2.1304, 0], [0, 0, 0.333333]])"
    empty = atomfile_numpy.read_xyz(write("e.xyz", b"0\ncell: 1 0 0 | 0 1 0 | 0 0 1\n"))
    assert len(empty) == 0 and repr(empty) == "Structure(natom=0, cell=[[1, 0, 0], [0, 1, 0], [0, 0, 1]])"


def test_write_xyz_takes_a_structure_alone(in_tmp):
    atomfile_numpy.write_xyz("w.xyz", CELL, ["O", "H"], [[0, 0, 0.1], [0, 0.76, -0.47]])
    s = atomfile_numpy.read_xyz("w.xyz")
    atomfile_numpy.write_xyz("again.xyz", s)
    atomfile_numpy.write_xyz("again.xyz", cell=s, append=True)
    frames = atomfile_numpy.read_frames("again.xyz")
    assert [f.symbols for f in frames] == [["O", "H"]] * 2
    assert all((f.positions == s.positions).all() and (f.cell == s.cell).all() for f in frames)
    with pytest.raises(TypeError) as info:
        atomfile_numpy.write_xyz("w.xyz", s, ["O", "H"])
    assert str(info.value) == (
        "write_xyz(): a Structure carries its own atoms and positions: give it alone, write_xyz(path, structure)"
    )
    with pytest.raises(TypeError) as info:
        atomfile_numpy.write_xyz(s, "w.xyz")
    assert (
        str(info.value)
        == "write_xyz(): the path comes first: write_xyz(path, structure), not write_xyz(structure, path)"
    )


class FakeAtoms:
    """What write_xyz reads of an ase.Atoms, without ASE."""

    def __init__(self, cell, numbers, positions):
        self.cell, self.numbers, self.positions = np.array(cell), np.array(numbers), np.array(positions)

    def get_atomic_numbers(self):
        return self.numbers

    def get_positions(self):
        return self.positions


def test_write_xyz_takes_an_atoms_object_duck_typed(in_tmp):
    atomfile_numpy.write_xyz("w.xyz", FakeAtoms(CELL, [8, 1], [[0, 0, 0.1], [0, 0.76, -0.47]]))
    s = atomfile_numpy.read_xyz("w.xyz")
    assert s.symbols == ["O", "H"] and s.positions.tolist() == [[0, 0, 0.1], [0, 0.76, -0.47]]
    with pytest.raises(ValueError) as info:
        atomfile_numpy.write_xyz("none.xyz", FakeAtoms(np.zeros((3, 3)), [1], [[0, 0, 0]]))
    assert str(info.value) == "write_xyz(): the atoms have no cell; a structure file holds a 3 x 3 cell"


def test_write_xyz_takes_an_ase_atoms(in_tmp):
    ase = pytest.importorskip("ase")
    atomfile_numpy.write_xyz(
        "w.xyz", ase.Atoms("H2O", positions=[[0, 0, 0], [0, 0, 1], [0, 1, 0]], cell=[5, 6, 7], pbc=True)
    )
    s = atomfile_numpy.read_xyz("w.xyz")
    assert s.symbols == ["H", "H", "O"] and np.diag(s.cell).tolist() == [5, 6, 7]
