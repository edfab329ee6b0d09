"""atomfile_numpy.read_xyz against atomfile.read_xyz: the same verdict and message for every
file and argument, and the values the writer was given."""

import glob
import json
import os
import pathlib
import pickle
import random

import numpy as np
import pytest
from xyz_support import CELL, WATER, write

import atomfile
import atomfile_numpy

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
EXAMPLES = os.path.join(TESTS, os.pardir, "examples")
FIXTURES = sorted(glob.glob(os.path.join(EXAMPLES, "*.xyz")))
# Inputs a fuzzer failed on: most of them do not read.
REGRESSIONS = sorted(glob.glob(os.path.join(TESTS, "atomfile", "fuzz_regressions", "*")))


def verdict(read, path):
    """What a read gives: None, or the exception's type, text, errno and filename."""
    try:
        read(path)
    except Exception as e:
        return type(e), str(e), getattr(e, "errno", None), getattr(e, "filename", None)
    return None


def without_layout_hint(found):
    """The verdict with the hint that atomfile_numpy adds after the message of a file in
    another layout (a line of its own) taken off."""
    if found is None or "\n(hint) " not in found[1]:
        return found
    message, hint = found[1].split("\n(hint) ", 1)
    assert "plain XYZ" in hint or "extended XYZ" in hint, hint
    return (found[0], message) + found[2:]


def assert_same_verdict(path):
    expected = verdict(atomfile.read_xyz, path)
    assert without_layout_hint(verdict(atomfile_numpy.read_xyz, path)) == expected
    return expected


def damaged_copies(data, rng, count):
    """Copies of the file with a byte changed, a byte removed, a line dropped or doubled, or
    the end cut off: the kinds of damage the reader has to name."""
    replacements = [b"x", b",", b"\xff", b"\t", b"\n", b"-", b"D", b"\x00", b"1e999", b"  ", b"\r", b"Zz", b"+"]
    lines = data.split(b"\n")
    for _ in range(count):
        kind = rng.randrange(5)
        at = rng.randrange(len(data))
        if kind == 0:
            yield data[:at] + rng.choice(replacements) + data[at + 1 :]
        elif kind == 1:
            yield data[:at] + data[at + 1 :]
        elif kind == 2:
            yield data[:at]
        else:
            k = rng.randrange(len(lines))
            kept = lines[:k] + ([lines[k]] * 2 if kind == 3 else []) + lines[k + 1 :]
            yield b"\n".join(kept)


@pytest.mark.parametrize("fixture", FIXTURES, ids=os.path.basename)
def test_fixtures_and_their_damaged_copies_get_the_same_verdicts(fixture, in_tmp):
    with open(fixture, "rb") as f:
        data = f.read()
    assert assert_same_verdict(fixture) is None
    rng = random.Random(os.path.basename(fixture))
    verdicts = set()
    for k, copy in enumerate(damaged_copies(data, rng, 300)):
        path = "damaged-%d.xyz" % k
        write(path, copy)
        result = assert_same_verdict(path)
        verdicts.add(None if result is None else result[0])
    # Both outcomes were met, so the comparison covered the error paths and the reading.
    assert None in verdicts and ValueError in verdicts


@pytest.mark.parametrize("regression", REGRESSIONS, ids=os.path.basename)
def test_fuzz_regression_inputs_and_their_damaged_copies_get_the_same_verdicts(regression, in_tmp):
    with open(regression, "rb") as f:
        data = f.read()
    assert_same_verdict(regression)
    rng = random.Random(os.path.basename(regression))
    for k, copy in enumerate(damaged_copies(data, rng, 100)):
        path = "damaged-%d.xyz" % k
        write(path, copy)
        assert_same_verdict(path)


# Paths both take; the companion takes bytes and os.PathLike too (test_atomfile_numpy_paths).
@pytest.mark.parametrize(
    "argument",
    [
        "water.xyz",
        "water\0.xyz",
        "missing.xyz",
        "",
        "   ",
        "subdir",
        "water.xyz/inside",
        "water.xyz   ",
        "water",
    ],
    ids=repr,
)
def test_str_paths_get_the_same_verdicts(argument, in_tmp):
    os.mkdir("subdir")
    write("water.xyz", WATER)
    write("water", "rubbish")
    assert_same_verdict(argument)


def test_an_unreadable_file_gets_the_same_verdict(in_tmp):
    write("locked.xyz", WATER)
    os.chmod("locked.xyz", 0)
    try:
        expected = assert_same_verdict("locked.xyz")
    finally:
        os.chmod("locked.xyz", 0o600)
    if os.geteuid() != 0:
        assert expected[0] is PermissionError


def test_the_record_of_an_example():
    s = atomfile_numpy.read_xyz(os.path.join(EXAMPLES, "water.xyz"))
    assert s.natom == 3
    assert s.cell.dtype == np.float64 and s.cell.tolist() == [[10.0, 0, 0], [0, 10.0, 0], [0, 0, 10.0]]
    assert s.numbers.dtype == np.int64 and s.numbers.tolist() == [8, 1, 1]
    assert s.symbols == ["O", "H", "H"]
    assert s.positions.dtype == np.float64 and s.positions.shape == (3, 3)
    assert s.positions.tolist() == [[5.0, 5.0, 5.0], [5.0, 5.75695, 4.414118], [5.0, 4.24305, 4.414118]]


def test_values_read_are_the_writers_input(in_tmp):
    rng = np.random.RandomState(8)
    n = 500
    numbers = rng.randint(1, 119, n)
    positions = rng.standard_normal((n, 3)) * 10.0 ** rng.randint(-300, 300, (n, 3))
    positions[:6, 0] = [np.inf, -np.inf, -0.0, 5e-324, np.finfo(float).max, 0.1]
    cell = rng.standard_normal((3, 3))
    atomfile_numpy.write_xyz("random.xyz", cell, numbers, positions)
    assert atomfile.read_xyz("random.xyz") is None
    s = atomfile_numpy.read_xyz("random.xyz")
    assert s.natom == n
    assert s.cell.tobytes() == cell.tobytes()
    assert np.ascontiguousarray(s.positions).tobytes() == positions.tobytes()
    assert s.numbers.tolist() == numbers.tolist()
    # Symbols and numbers belong together, through the whole table.
    atomfile_numpy.write_xyz("table.xyz", cell, list(range(1, 119)), np.zeros((118, 3)))
    table = atomfile_numpy.read_xyz("table.xyz")
    assert table.numbers.tolist() == list(range(1, 119))
    assert table.symbols[:3] == ["H", "He", "Li"] and table.symbols[-1] == "Og"
    atomfile_numpy.write_xyz("by-symbol.xyz", cell, table.symbols, np.zeros((118, 3)))
    assert pathlib.Path("by-symbol.xyz").read_bytes() == pathlib.Path("table.xyz").read_bytes()


def test_nan_and_an_empty_structure_read_back(in_tmp):
    atomfile_numpy.write_xyz("nan.xyz", np.eye(3), ["C"], [[np.nan, 1.0, 2.0]])
    s = atomfile_numpy.read_xyz("nan.xyz")
    assert np.isnan(s.positions[0, 0]) and s.positions[0, 1:].tolist() == [1.0, 2.0]
    write("empty.xyz", "0\n" + CELL)
    s = atomfile_numpy.read_xyz("empty.xyz")
    assert (s.natom, s.numbers.shape, s.symbols, s.positions.shape) == (0, (0,), [], (0, 3))


def test_the_record_keeps_its_arrays_and_they_are_its_own(in_tmp):
    write("water.xyz", WATER)
    s = atomfile_numpy.read_xyz("water.xyz")
    positions = s.positions
    del s
    assert positions.tolist()[2] == [0.0, -0.763, -0.477]  # the array outlives the record
    with pytest.raises(AttributeError):
        atomfile_numpy.read_xyz("water.xyz").natom = 4


PICKLE_ROUND_TRIPS = """
import copy, json, pickle, sys
import numpy as np
import atomfile_numpy

path = sys.argv[1]
cell = [[5.0, 0.0, 0.0], [0.1, 6.0, 0.0], [0.0, 0.2, 7.123456789]]
positions = [[0.0, 0.0, 0.1173], [0.0, 0.7572, -0.4692], [1e-300, -0.7572, 1.0 / 3.0]]
atomfile_numpy.write_xyz(path, cell, ["O", "H", 1], positions)
s = atomfile_numpy.read_xyz(path)


def same(a, b):
    return (type(a) is type(b) and repr(a) == repr(b) and a.natom == b.natom
            and a.symbols == b.symbols and all(
                x.dtype == y.dtype and x.shape == y.shape and np.array_equal(x, y)
                for x, y in [(a.cell, b.cell), (a.numbers, b.numbers), (a.positions, b.positions)]))


results = {}
for p in range(pickle.HIGHEST_PROTOCOL + 1):
    results["protocol %d" % p] = same(s, pickle.loads(pickle.dumps(s, p)))
results["copy"] = same(s, copy.copy(s)) and copy.copy(s).cell is s.cell
deep = copy.deepcopy(s)
results["deepcopy"] = same(s, deep) and deep.cell is not s.cell
base = type(s).__mro__[1]
try:
    base()
    results["base()"] = "no error"
except TypeError as e:
    results["base()"] = str(e)
try:
    atomfile_numpy.Structure.__new__(atomfile_numpy.Structure).__setstate__((1, 2))
except TypeError as e:
    results["bad state"] = str(e)
with atomfile_numpy.iter_frames(path) as frames:
    refused = set()
    for p in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            pickle.dumps(frames, p)
        except TypeError as e:
            refused.add(str(e))
    results["frames"] = sorted(refused)
print(json.dumps(results, sort_keys=True))
"""


def test_structures_pickle_and_copy_exactly(tmp_path):
    from child import run_python

    result = run_python(PICKLE_ROUND_TRIPS, str(tmp_path / "s.xyz"), timeout=60)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    results = json.loads(result.stdout)
    assert results.pop("base()") == "cannot create 'pybind11_object' instances"
    assert results.pop("bad state").startswith("Structure.__setstate__(): expected a tuple of 5 items")
    # An open file does not travel, by any protocol (0 and 1 once ended the process).
    assert results.pop("frames") == ["cannot pickle 'atomfile_numpy.Frames' object"]
    assert results == dict(
        {"protocol %d" % p: True for p in range(pickle.HIGHEST_PROTOCOL + 1)}, copy=True, deepcopy=True
    )
