"""ASE reads and writes the structure files through its own public entry points (ase.io.read,
iread, write), by the plugin the package registers; pymatgen's are in test_pymatgen.py."""

import os
import pathlib
import warnings

import numpy as np
import pytest

import atomfile_numpy

ase_io = pytest.importorskip("ase.io", reason="ASE is installed on the default interpreter only")
from ase import Atoms  # noqa: E402
from ase.build import bulk, fcc111  # noqa: E402
from ase.calculators.emt import EMT  # noqa: E402
from ase.calculators.singlepoint import SinglePointCalculator  # noqa: E402
from ase.constraints import FixAtoms  # noqa: E402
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


def test_ase_tells_the_format_by_a_count_line_with_a_sign(in_tmp):
    with open("signed", "w") as f:
        f.write("+2\ncell: 4 0 0 | 0 4 0 | 0 0 4\nC 0 0 0\nO 0 0 1.13\n")
    assert filetype("signed") == "varsko-xyz"
    assert_same(ase_io.read("signed"), atomfile_numpy.read_xyz("signed"))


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
        (":-1", [0, 1]),
        ("1:-1", [1]),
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


def test_from_ase_refuses_an_atomic_number_past_the_table():
    atoms = Atoms(numbers=[1, 118, 119], positions=np.zeros((3, 3)), cell=np.eye(3) * 5, pbc=True)
    with pytest.raises(ValueError) as info:
        atomfile_numpy.from_ase(atoms)
    assert str(info.value) == "from_ase(): atom 2: atomic number 119 is outside 1 to 118"
    assert atomfile_numpy.from_ase(atoms[:2]).numbers.tolist() == [1, 118]


KEPT = "a structure file keeps a periodic 3 x 3 cell, the atomic numbers and the positions only; not written"


def lossy_slab():
    """A Cu(111) slab of three layers with vacuum, as a relaxation leaves it: layer tags and the
    surface sites in info (fcc111's), its bottom layer fixed, magnetic moments, momenta, custom
    masses and the calculator's energy and forces."""
    slab = fcc111("Cu", (2, 2, 3), vacuum=5.0)
    slab.rattle(stdev=0.02, seed=3)
    slab.set_constraint(FixAtoms(mask=slab.get_tags() == 3))
    slab.set_initial_magnetic_moments(np.linspace(0, 1, len(slab)))
    slab.set_momenta(np.full((len(slab), 3), 0.1))
    slab.set_masses(np.full(len(slab), 65.0))
    slab.calc = SinglePointCalculator(slab, energy=-1.5, forces=np.zeros((len(slab), 3)))
    return slab


SLAB_LOSSES = (
    "non-periodic axis 3 (pbc False; read back, every axis is periodic); info keys 'adsorbate_info'; "
    "per-atom arrays 'tags', 'initial_magmoms', 'momenta', 'masses'; constraints (FixAtoms); "
    "calculator results 'energy', 'forces'"
)


def written(what):
    """The warnings `what()` gives, every one of them recorded."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        what()
    return [(w.category, str(w.message), os.path.basename(w.filename)) for w in caught]


def test_a_lossy_write_warns_once_naming_every_dropped_thing_and_keeps_the_rest(in_tmp):
    slab = lossy_slab()
    here = os.path.basename(__file__)
    assert written(lambda: ase_io.write("slab.xyz", slab, format="varsko-xyz")) == [
        (UserWarning, "varsko-xyz: %s: %s" % (KEPT, SLAB_LOSSES), here)
    ]
    back = ase_io.read("slab.xyz")
    assert back.numbers.tolist() == slab.numbers.tolist()
    assert np.array_equal(back.positions, slab.positions) and np.array_equal(back.cell.array, slab.cell.array)
    assert back.pbc.tolist() == [True, True, True]
    # Several images: still one warning for the write, with what each image drops.
    plain = copper()
    other = copper()
    other.info["step"] = 7
    assert written(lambda: ase_io.write("t.xyz", [plain, slab, other, plain], format="varsko-xyz")) == [
        (
            UserWarning,
            "varsko-xyz: %s (in 2 of the 4 images): non-periodic axis 3 (pbc False; read back, every axis is "
            "periodic); info keys 'adsorbate_info', 'step'; per-atom arrays 'tags', 'initial_magmoms', 'momenta', "
            "'masses'; constraints (FixAtoms); calculator results 'energy', 'forces'" % KEPT,
            here,
        )
    ]
    assert len(atomfile_numpy.read_frames("t.xyz")) == 4
    # from_ase itself says the same, once.
    assert written(lambda: atomfile_numpy.from_ase(slab)) == [
        (UserWarning, "from_ase(): %s: %s" % (KEPT, SLAB_LOSSES), here)
    ]


@pytest.mark.parametrize(
    "change, dropped",
    [
        (
            lambda a: a.set_pbc([True, False, True]),
            "non-periodic axis 2 (pbc False; read back, every axis is periodic)",
        ),
        (lambda a: a.set_pbc(False), "non-periodic axes 1, 2, 3 (pbc False; read back, every axis is periodic)"),
        (lambda a: a.set_celldisp([0, 0, 1.5]), "the cell displacement (celldisp)"),
        (lambda a: a.info.update(step=4, time=2.0), "info keys 'step', 'time'"),
        (lambda a: a.set_tags(range(len(a))), "per-atom arrays 'tags'"),
        (lambda a: a.set_momenta(np.eye(len(a), 3)), "per-atom arrays 'momenta'"),
        (lambda a: a.set_initial_magnetic_moments([0.5] + [0] * (len(a) - 1)), "per-atom arrays 'initial_magmoms'"),
        (lambda a: a.set_initial_charges([0] * (len(a) - 1) + [1]), "per-atom arrays 'initial_charges'"),
        (lambda a: a.set_masses([63.5] * len(a)), "per-atom arrays 'masses'"),
        (lambda a: a.set_array("forces_ref", np.ones((len(a), 3))), "per-atom arrays 'forces_ref'"),
        (lambda a: a.set_constraint(FixAtoms(indices=[0])), "constraints (FixAtoms)"),
        (
            lambda a: setattr(a, "calc", SinglePointCalculator(a, energy=-3.5, stress=np.zeros(6))),
            "calculator results 'energy', 'stress'",
        ),
        # What reads back the same is no loss: zero tags, momenta and moments, the elements'
        # own masses, a calculator that has computed nothing.
        (lambda a: a.set_tags(0), None),
        (lambda a: a.set_momenta(np.zeros((len(a), 3))), None),
        (lambda a: a.set_initial_magnetic_moments([0] * len(a)), None),
        (lambda a: a.set_masses(a.get_masses()), None),
        (lambda a: setattr(a, "calc", EMT()), None),
    ],
    ids=[
        "pbc one axis",
        "pbc none",
        "celldisp",
        "info",
        "tags",
        "momenta",
        "magmoms",
        "charges",
        "masses",
        "own array",
        "constraint",
        "results",
        "zero tags",
        "zero momenta",
        "zero magmoms",
        "own masses",
        "no results",
    ],
)
def test_each_thing_the_file_cannot_keep_is_named_and_nothing_else(change, dropped, in_tmp):
    atoms = copper()
    change(atoms)
    expected = [] if dropped is None else ["%s: %s" % (KEPT, dropped)]
    for prefix, write in [
        ("varsko-xyz: ", lambda: ase_io.write("one.xyz", atoms, format="varsko-xyz")),
        ("from_ase(): ", lambda: atomfile_numpy.from_ase(atoms)),
    ]:
        assert [m for _, m, _ in written(write)] == [prefix + e for e in expected]
    assert_same(ase_io.read("one.xyz"), atomfile_numpy.read_xyz("one.xyz"))
    assert np.array_equal(ase_io.read("one.xyz").positions, atoms.positions)


def test_with_warnings_as_errors_a_lossy_write_leaves_the_old_file(in_tmp):
    ase_io.write("old.xyz", copper(), format="varsko-xyz")
    before = pathlib.Path("old.xyz").read_bytes()
    for append in (False, True):
        with pytest.raises(UserWarning, match="non-periodic axis 3"):
            ase_io.write("old.xyz", lossy_slab(), format="varsko-xyz", append=append)
        assert pathlib.Path("old.xyz").read_bytes() == before


PLAIN = "2\nwater, from a plain XYZ file\nO 0 0 0\nH 0 0.757 0.587\n"
EXTENDED = '2\nLattice="5 0 0 0 5 0 0 0 5" Properties=species:S:1:pos:R:3 pbc="T T T"\nO 0 0 0\nH 0 0.757 0.587\n'
HINT = 'ase.io.read(..., format="extxyz") reads it'


@pytest.mark.parametrize(
    "text, looks", [(PLAIN, "a plain XYZ file"), (EXTENDED, "an extended XYZ file")], ids=["plain", "extended"]
)
def test_an_xyz_file_read_as_a_structure_file_says_what_reads_it(text, looks, in_tmp):
    with open("water.xyz", "w") as f:
        f.write(text)
    with pytest.raises(ValueError) as info:
        atomfile_numpy.read_xyz("water.xyz")
    reader = str(info.value)
    assert reader.startswith('File "water.xyz", line 2')
    # The reader may say itself what the file looks like: then only what reads it is added, or
    # nothing where it names that too.
    if "extxyz" in reader:
        expected = reader
    elif "XYZ file" in reader:
        expected = "%s (%s)" % (reader, HINT)
    else:
        expected = "%s (this looks like %s: %s)" % (reader, looks, HINT)
    for read in (ase_io.read, lambda p, **kw: list(ase_io.iread(p, **kw))):
        with pytest.raises(ValueError) as through:
            read("water.xyz", format="varsko-xyz")
        assert str(through.value) == expected
    assert len(ase_io.read("water.xyz", format="extxyz")) == 2


def test_a_hint_the_reader_gives_already_is_not_repeated(in_tmp, monkeypatch):
    with open("water.xyz", "w") as f:
        f.write(EXTENDED)
    said = 'File "water.xyz", line 2: an extended XYZ file; ase.io.read(..., format="extxyz") reads it'

    def refuse(path):
        raise ValueError(said)

    monkeypatch.setattr(atomfile_numpy, "iter_frames", refuse)
    with pytest.raises(ValueError) as info:
        ase_io.read("water.xyz", format="varsko-xyz")
    assert str(info.value) == said
