"""pymatgen reads and writes the structure files through its own public entry points
(Structure.from_file, Structure.to), by the plugin the package registers."""

import os
import pathlib
import warnings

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


KEPT = "a structure file keeps a periodic 3 x 3 cell, the atomic numbers and the positions only; not written"


def written(what):
    """The warnings `what()` gives, every one of them recorded."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        what()
    return [(w.category, str(w.message), os.path.basename(w.filename)) for w in caught]


def rock_salt():
    """FeO in the rock-salt cell, Fe magnetic: site properties and oxidation states."""
    s = Structure.from_spacegroup("Fm-3m", pymatgen_core.Lattice.cubic(4.3), ["Fe", "O"], [[0, 0, 0], [0.5, 0.5, 0.5]])
    s.add_site_property("magmom", [4.0 if site.specie.symbol == "Fe" else 0.0 for site in s])
    s.add_oxidation_state_by_element({"Fe": 2, "O": -2})
    return s


def test_a_lossy_write_warns_once_naming_every_dropped_thing_and_keeps_the_rest(in_tmp):
    s = rock_salt()
    assert written(lambda: s.to("feo.xyz")) == [
        (
            UserWarning,
            "varsko-xyz: %s: site properties 'magmom'; oxidation states (Fe2+, O2-)" % KEPT,
            "test_pymatgen.py",
        )
    ]
    back = atomfile_numpy.read_xyz("feo.xyz")
    assert np.array_equal(back.positions, s.cart_coords) and np.array_equal(back.cell, s.lattice.matrix)
    assert back.symbols == [site.specie.symbol for site in s]


@pytest.mark.parametrize(
    "make, dropped",
    [
        (
            lambda c, p: Structure(
                c, ["Cu"] * 32, p, coords_are_cartesian=True, site_properties={"charge": [0.1] * 32}
            ),
            "site properties 'charge'",
        ),
        (lambda c, p: Structure(c, [{"Cu2+": 1}] * 32, p, coords_are_cartesian=True), "oxidation states (Cu2+)"),
        (
            lambda c, p: Structure(c, ["Cu"] * 32, p, coords_are_cartesian=True, labels=["Cu1"] + ["Cu"] * 31),
            "site labels 'Cu1'",
        ),
        (lambda c, p: Structure(c, ["Cu"] * 32, p, coords_are_cartesian=True, charge=1), "the charge (1)"),
        (
            lambda c, p: Structure(c, ["Cu"] * 32, p, coords_are_cartesian=True, properties={"source": "relaxed"}),
            "properties 'source'",
        ),
        (
            lambda c, p: Structure(
                pymatgen_core.Lattice(c, pbc=(True, True, False)), ["Cu"] * 32, p, coords_are_cartesian=True
            ),
            "non-periodic axis 3 (pbc False; read back, every axis is periodic)",
        ),
        (lambda c, p: Structure(c, [{"Cu0+": 1}] * 32, p, coords_are_cartesian=True), None),
        (lambda c, p: Structure(c, ["Cu"] * 32, p, coords_are_cartesian=True), None),
    ],
    ids=["site property", "oxidation state", "label", "charge", "properties", "pbc", "zero oxidation state", "plain"],
)
def test_each_thing_the_file_cannot_keep_is_named_and_nothing_else(make, dropped, in_tmp):
    cell, positions = rattled_copper_cell()
    s = make(cell, positions)
    expected = [] if dropped is None else ["varsko-xyz: %s: %s" % (KEPT, dropped)]
    assert [m for _, m, _ in written(lambda: s.to("cu.xyz"))] == expected
    assert np.array_equal(atomfile_numpy.read_xyz("cu.xyz").positions, s.cart_coords)


def test_with_warnings_as_errors_a_lossy_write_leaves_the_old_file(in_tmp):
    cell, positions = rattled_copper_cell()
    Structure(cell, ["Cu"] * 32, positions, coords_are_cartesian=True).to("old.xyz")
    before = pathlib.Path("old.xyz").read_bytes()
    with pytest.raises(UserWarning, match="site properties 'magmom'"):
        rock_salt().to("old.xyz")
    assert pathlib.Path("old.xyz").read_bytes() == before


@pytest.mark.parametrize(
    "cell",
    ["0 0 0 | 0 0 0 | 0 0 0", "4 0 0 | 0 4 0 | 0 0 0", "4 0 0 | 0 4 0 | 4 4 0"],
    ids=["zero", "zero vector", "coplanar"],
)
def test_a_singular_cell_is_refused_naming_the_file_and_its_cell_line(cell, in_tmp):
    for atoms in ("1\ncell: %s\nC 0 0 0\n", "0\ncell: %s\n"):
        with open("flat.xyz", "w") as f:
            f.write(atoms % cell)
        assert atomfile_numpy.read_xyz("flat.xyz").cell.shape == (3, 3)
        with pytest.raises(ValueError) as info:
            Structure.from_file("flat.xyz")
        assert str(info.value) == (
            'File "flat.xyz", line 2: the cell is singular (its vectors span no volume): a pymatgen Lattice needs '
            "three independent vectors"
        )
    # A cell that is merely thin is a cell.
    with open("thin.xyz", "w") as f:
        f.write("1\ncell: 4 0 0 | 0 4 0 | 0 0 1e-3\nC 0 0 0\n")
    assert Structure.from_file("thin.xyz").volume == pytest.approx(0.016)


PLAIN = "2\nwater, from a plain XYZ file\nO 0 0 0\nH 0 0.757 0.587\n"
EXTENDED = '2\nLattice="5 0 0 0 5 0 0 0 5" Properties=species:S:1:pos:R:3 pbc="T T T"\nO 0 0 0\nH 0 0.757 0.587\n'
HINT = "pymatgen reads an XYZ file as a Molecule, with Molecule.from_file(path) or pymatgen.io.xyz.XYZ"


@pytest.mark.parametrize(
    "text, looks", [(PLAIN, "a plain XYZ file"), (EXTENDED, "an extended XYZ file")], ids=["plain", "extended"]
)
def test_an_xyz_file_read_as_a_structure_says_what_reads_it(text, looks, in_tmp, monkeypatch):
    with open("water.xyz", "w") as f:
        f.write(text)
    with pytest.raises(ValueError) as info:
        atomfile_numpy.read_xyz("water.xyz")
    reader = str(info.value)
    assert reader.startswith('File "water.xyz", line 2')
    # The reader may say itself what the file looks like: then only what reads it is added, or
    # nothing where it names that too.
    if "Molecule" in reader:
        expected = reader
    elif "XYZ file" in reader:
        expected = "%s (%s)" % (reader, HINT)
    else:
        expected = "%s (this looks like %s: %s)" % (reader, looks, HINT)
    with pytest.raises(ValueError) as through:
        Structure.from_file("water.xyz")
    assert str(through.value) == expected
    assert len(pymatgen_core.Molecule.from_file("water.xyz")) == 2
    # A reader's message that says what reads the file comes through as it is; one that names
    # the XYZ file but not pymatgen's reader gets the word of that alone.
    plain = reader.split("\n(hint)")[0]  # the reader's message without its own hint
    for said, got in [
        (plain + "; an XYZ file, which Molecule.from_file reads", None),
        (plain + '; an XYZ file, which ase.io.read(..., format="extxyz") reads', " (%s)" % HINT),
    ]:

        def refuse(path, said=said):
            raise ValueError(said)

        monkeypatch.setattr(atomfile_numpy, "read_xyz", refuse)
        with pytest.raises(ValueError) as through:
            Structure.from_file("water.xyz")
        assert str(through.value) == said + (got or "")
