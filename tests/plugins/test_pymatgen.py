"""pymatgen reads and writes the structure files through its own public entry points
(Structure.from_file, Structure.to), by the plugin the package registers."""

import os

import numpy as np
import pytest

import atomfile_numpy

pymatgen_core = pytest.importorskip("pymatgen.core", reason="pymatgen is installed on the default interpreter only")
Structure = pymatgen_core.Structure
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
BROKEN = "2\ncell: 1 0 0 | 0 1 0 | 0 0 1\nC 0 0 0\nH 0 0.5.1 0\n"


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def rattled_copper_cell():
    """A cubic Cu32 cell (fcc, a = 3.61), each atom moved by up to 0.1 in each direction."""
    rng = np.random.RandomState(7)
    base = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    frac = np.array([(b + [i, j, k]) / 2 for i in range(2) for j in range(2) for k in range(2) for b in base])
    cell = np.eye(3) * 7.22
    return cell, frac @ cell + rng.uniform(-0.1, 0.1, (32, 3))


def test_pymatgen_reads_graphene_with_its_lattice_and_fractional_coordinates():
    s = Structure.from_file(os.path.join(EXAMPLES, "graphene.xyz"))
    assert np.array_equal(s.lattice.matrix, [[2.46, 0, 0], [1.23, 2.130422493310, 0], [0, 0, 10]])
    assert [str(e) for e in s.species] == ["C", "C"]
    assert np.allclose(s.frac_coords, [[0, 0, 0], [1 / 3, 1 / 3, 0]], atol=1e-12)


def test_pymatgen_writes_what_it_reads_back_exactly(in_tmp):
    cell, positions = rattled_copper_cell()
    s = Structure(cell, ["Cu"] * 32, positions, coords_are_cartesian=True)
    s.to("cu.xyz")
    s.to(filename="named", fmt="varsko-xyz")
    # pymatgen keeps fractional coordinates: the file holds its Cartesian ones, exactly.
    for path in ("cu.xyz", "named"):
        written = atomfile_numpy.read_xyz(path)
        assert np.array_equal(written.positions, s.cart_coords) and np.array_equal(written.cell, s.lattice.matrix)
    back = Structure.from_file("cu.xyz")
    # Read back, the Cartesian coordinates go through pymatgen's fractional ones once more.
    assert np.allclose(back.cart_coords, s.cart_coords, rtol=0, atol=1e-13)
    assert np.array_equal(back.lattice.matrix, s.lattice.matrix) and back.species == s.species


def test_pymatgen_passes_the_readers_message_and_refuses_partial_sites(in_tmp):
    with open("broken.xyz", "w") as f:
        f.write(BROKEN)
    with pytest.raises(ValueError) as info:
        Structure.from_file("broken.xyz")
    assert str(info.value).startswith('File "broken.xyz", line 4, atom 2 y coordinate')
    mixed = Structure(np.eye(3) * 4, [{"Cu": 0.5, "Au": 0.5}], [[0, 0, 0]])
    with pytest.raises(ValueError) as info:
        mixed.to("mixed.xyz")
    assert "partly occupied" in str(info.value) and not os.path.exists("mixed.xyz")
