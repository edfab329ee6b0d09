"""Objects of atomfile_numpy made without their native value, and the states a pickle may give
a Structure: each is refused with TypeError or ValueError, never read as garbage."""

import pickle

import numpy as np
import pytest
from xyz_support import WATER, run_python, write

import atomfile_numpy

NOT_INITIALISED = "atomfile_numpy.Structure object is not initialised: its __init__() was never called"

# A Structure without its native value, made by __new__ or by a pickle of five opcodes (PROTO,
# GLOBAL, EMPTY_TUPLE, NEWOBJ, STOP) that never gives it a state; then every use of it.
EMPTY_STRUCTURE = """
import copy, pickle, sys
import atomfile_numpy

if sys.argv[1] == "new":
    s = atomfile_numpy.Structure.__new__(atomfile_numpy.Structure)
else:
    s = pickle.loads(b"\\x80\\x02catomfile_numpy\\nStructure\\n)\\x81.")
uses = [
    ("repr", lambda: repr(s)),
    ("natom", lambda: s.natom),
    ("cell", lambda: s.cell),
    ("numbers", lambda: s.numbers),
    ("symbols", lambda: s.symbols),
    ("positions", lambda: s.positions),
    ("__getstate__", lambda: s.__getstate__()),
    ("to_ase", lambda: atomfile_numpy.to_ase(s)),
    ("copy", lambda: copy.copy(s)),
    ("deepcopy", lambda: copy.deepcopy(s)),
] + [("pickle %d" % p, lambda p=p: pickle.dumps(s, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
for name, use in uses:
    try:
        print(name, "->", use(), flush=True)
    except TypeError as e:
        print(name, "TypeError", e, flush=True)
"""


@pytest.mark.parametrize("made_by", ["new", "pickle"])
def test_a_structure_without_its_value_refuses_every_use(made_by):
    result = run_python(EMPTY_STRUCTURE, made_by, timeout=60)
    uses = ["natom", "cell", "numbers", "symbols", "positions", "__getstate__", "to_ase", "copy", "deepcopy"]
    uses += ["pickle %d" % p for p in range(pickle.HIGHEST_PROTOCOL + 1)]
    expected = ["repr -> <atomfile_numpy.Structure, not initialised>"]
    expected += [name + " TypeError " + NOT_INITIALISED for name in uses]
    assert (result.returncode, result.stdout.splitlines(), result.stderr) == (0, expected, "")


# Frames are made by iter_frames alone, with their file: every other way is refused, so no
# next() or close() ever meets one without its reader.
MAKE_FRAMES = """
import pickle, sys
import atomfile_numpy
Frames = atomfile_numpy.Frames


class Sub(Frames):
    pass


ways = {
    "call": lambda: Frames(),
    "__new__": lambda: Frames.__new__(Frames),
    "base __new__": lambda: Frames.__mro__[1].__new__(Frames),
    "pickle": lambda: pickle.loads(b"\\x80\\x02catomfile_numpy\\nFrames\\n)\\x81."),
    "subclass": lambda: Sub.__new__(Sub),
}
try:
    frames = ways[sys.argv[1]]()
except TypeError as e:
    print("TypeError", e)
else:
    print("made", type(frames), flush=True)
    print(next(frames, None), frames.close())
"""


@pytest.mark.parametrize(
    "way, message",
    [
        ("call", "cannot create 'atomfile_numpy.Frames' instances"),
        ("__new__", "cannot create 'atomfile_numpy.Frames' instances"),
        (
            "base __new__",
            "pybind11_object.__new__(atomfile_numpy.Frames) is not safe, use atomfile_numpy.Frames.__new__()",
        ),
        ("pickle", "cannot create 'atomfile_numpy.Frames' instances"),
        ("subclass", "cannot create 'Sub' instances"),
    ],
)
def test_frames_cannot_be_made_without_their_file(way, message):
    result = run_python(MAKE_FRAMES, way, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "TypeError " + message + "\n", "")


@pytest.fixture(scope="module")
def water(tmp_path_factory):
    return atomfile_numpy.read_xyz(write(str(tmp_path_factory.mktemp("state") / "water.xyz"), WATER))


def changed(state, index, value):
    state = list(state)
    state[index] = value
    return tuple(state)


class Cell(np.ndarray):
    pass


CELL, NUMBERS, SYMBOLS, POSITIONS, NATOM = range(5)
S = "Structure.__setstate__(): "
BAD_STATES = [
    # (name, change to the state of a water molecule, exception, message)
    (
        "a list",
        list,
        TypeError,
        S + "expected a tuple of 5 items (cell, numbers, symbols, positions, natom), got a 'list'",
    ),
    (
        "4 items",
        lambda s: s[:4],
        TypeError,
        S + "expected a tuple of 5 items (cell, numbers, symbols, positions, natom), got 4",
    ),
    ("natom -5", lambda s: changed(s, NATOM, -5), ValueError, S + "natom is -5, expected 0 to 2147483647"),
    (
        "natom 2**31",
        lambda s: changed(s, NATOM, 2**31),
        ValueError,
        S + "natom is 2147483648, expected 0 to 2147483647",
    ),
    (
        "natom 2**70",
        lambda s: changed(s, NATOM, 2**70),
        ValueError,
        S + "natom is 1180591620717411303424, expected 0 to 2147483647",
    ),
    ("natom a str", lambda s: changed(s, NATOM, "3"), TypeError, S + "natom is a 'str', expected an int"),
    ("natom a float", lambda s: changed(s, NATOM, 3.0), TypeError, S + "natom is a 'float', expected an int"),
    ("natom a bool", lambda s: changed(s, NATOM, True), TypeError, S + "natom is a 'bool', expected an int"),
    ("natom 7", lambda s: changed(s, NATOM, 7), ValueError, S + "numbers has shape (3,), expected (7,) (natom is 7)"),
    ("natom 2", lambda s: changed(s, NATOM, 2), ValueError, S + "numbers has shape (3,), expected (2,) (natom is 2)"),
    (
        "cell a str",
        lambda s: changed(s, CELL, "cell"),
        TypeError,
        S + "cell is a 'str', expected a numpy.ndarray of float64",
    ),
    (
        "cell a list",
        lambda s: changed(s, CELL, np.eye(3).tolist()),
        TypeError,
        S + "cell is a 'list', expected a numpy.ndarray of float64",
    ),
    (
        "cell a subclass",
        lambda s: changed(s, CELL, np.eye(3).view(Cell)),
        TypeError,
        S + "cell is a 'Cell', expected a numpy.ndarray of float64",
    ),
    (
        "cell of ints",
        lambda s: changed(s, CELL, np.eye(3, dtype=np.int64)),
        TypeError,
        S + "cell has dtype int64, expected float64",
    ),
    (
        "cell byte-swapped",
        lambda s: changed(s, CELL, np.eye(3).astype(">f8")),
        TypeError,
        S + "cell has dtype >f8, expected float64",
    ),
    ("cell 3", lambda s: changed(s, CELL, np.ones(3)), ValueError, S + "cell has shape (3,), expected (3, 3)"),
    (
        "cell 3 x 2",
        lambda s: changed(s, CELL, np.ones((3, 2))),
        ValueError,
        S + "cell has shape (3, 2), expected (3, 3)",
    ),
    (
        "numbers None",
        lambda s: changed(s, NUMBERS, None),
        TypeError,
        S + "numbers is a 'NoneType', expected a numpy.ndarray of int64",
    ),
    (
        "numbers of floats",
        lambda s: changed(s, NUMBERS, s[NUMBERS].astype(float)),
        TypeError,
        S + "numbers has dtype float64, expected int64",
    ),
    (
        "numbers 3 x 1",
        lambda s: changed(s, NUMBERS, s[NUMBERS].reshape(3, 1)),
        ValueError,
        S + "numbers has shape (3, 1), expected (3,) (natom is 3)",
    ),
    (
        "number 119",
        lambda s: changed(s, NUMBERS, np.array([8, 119, 1])),
        ValueError,
        S + "numbers[1] is 119, expected an atomic number from 1 to 118",
    ),
    (
        "number 0",
        lambda s: changed(s, NUMBERS, np.array([8, 1, 0])),
        ValueError,
        S + "numbers[2] is 0, expected an atomic number from 1 to 118",
    ),
    (
        "symbols a tuple",
        lambda s: changed(s, SYMBOLS, ("O", "H", "H")),
        TypeError,
        S + "symbols is a 'tuple', expected a list of str",
    ),
    (
        "symbols short",
        lambda s: changed(s, SYMBOLS, ["O", "H"]),
        ValueError,
        S + "symbols has 2 items, expected 3 (natom is 3)",
    ),
    (
        "symbol an int",
        lambda s: changed(s, SYMBOLS, [8, "H", "H"]),
        TypeError,
        S + "symbols[0] is a 'int', expected a str",
    ),
    (
        "symbol of another number",
        lambda s: changed(s, SYMBOLS, ["O", "He", "H"]),
        ValueError,
        S + "symbols[1] is 'He', expected 'H' for atomic number 1",
    ),
    (
        "symbol padded",
        lambda s: changed(s, SYMBOLS, ["O", "H ", "H"]),
        ValueError,
        S + "symbols[1] is 'H ', expected 'H' for atomic number 1",
    ),
    (
        "positions None",
        lambda s: changed(s, POSITIONS, None),
        TypeError,
        S + "positions is a 'NoneType', expected a numpy.ndarray of float64",
    ),
    (
        "positions of float32",
        lambda s: changed(s, POSITIONS, s[POSITIONS].astype(np.float32)),
        TypeError,
        S + "positions has dtype float32, expected float64",
    ),
    (
        "positions 3 x 2",
        lambda s: changed(s, POSITIONS, np.zeros((3, 2))),
        ValueError,
        S + "positions has shape (3, 2), expected (3, 3) (natom is 3)",
    ),
    (
        "positions 9",
        lambda s: changed(s, POSITIONS, np.zeros(9)),
        ValueError,
        S + "positions has shape (9,), expected (3, 3) (natom is 3)",
    ),
]


@pytest.mark.parametrize("name, change, error, message", BAD_STATES, ids=[c[0] for c in BAD_STATES])
def test_a_bad_state_is_refused_and_the_object_stays_empty(name, change, error, message, water):
    s = atomfile_numpy.Structure.__new__(atomfile_numpy.Structure)
    with pytest.raises(error) as info:
        s.__setstate__(change(water.__getstate__()))
    assert str(info.value) == message
    with pytest.raises(TypeError, match="not initialised"):
        s.__getstate__()


def test_a_pickle_with_a_bad_state_is_refused(water):
    # Structure.__new__ (NEWOBJ), the state, then BUILD, which calls __setstate__.
    state = changed(water.__getstate__(), POSITIONS, None)
    data = b"\x80\x02catomfile_numpy\nStructure\n)\x81" + pickle.dumps(state, 2)[2:-1] + b"b."
    with pytest.raises(TypeError) as info:
        pickle.loads(data)
    assert str(info.value) == S + "positions is a 'NoneType', expected a numpy.ndarray of float64"


def test_every_state_the_module_makes_is_taken(in_tmp):
    # An empty structure, every element of the table (symbols of one and two letters), the
    # reader's column-major positions and from_ase's row-major ones.
    write("empty.xyz", "0\ncell: 1 0 0 | 0 1 0 | 0 0 1\n")
    atomfile_numpy.write_xyz("table.xyz", np.eye(3), list(range(1, 119)), np.ones((118, 3)))
    made = [atomfile_numpy.read_xyz("empty.xyz"), atomfile_numpy.read_xyz("table.xyz")]
    made.append(
        atomfile_numpy.from_ase(type("Atoms", (), dict(cell=np.eye(3), numbers=[26, 8], positions=np.ones((2, 3)))))
    )
    for s in made:
        again = atomfile_numpy.Structure.__new__(atomfile_numpy.Structure)
        again.__setstate__(s.__getstate__())
        assert (again.natom, again.symbols, again.positions.tolist()) == (s.natom, s.symbols, s.positions.tolist())
