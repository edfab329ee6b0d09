"""Each module translates its own native exceptions, whichever module was imported first.

pybind11's shared translator belongs to the first module imported; a module built with its own
copy of the C++ runtime cannot catch another's exception types, so without a translator of its
own each error would come out as "Caught an unknown exception!".
"""

import json
import os

import pytest
from child import run_python

CALLS = r"""
import json, sys
for name in sys.argv[1].split(","):
    __import__(name)
import atomfile, atomfile_numpy, linops, linops_numpy

def two_by_two():
    op = linops.OperatorReal()
    op.set_size(2, 2)
    return op

def singular():
    op = linops.OperatorReal()
    op.set_size(1, 1)
    op.set(0, 0, 0.0)
    return op

def two_by_three():
    op = linops.OperatorReal()
    op.set_size(2, 3)
    return op

calls = [
    ("linops get", lambda: two_by_two().get(5, 5)),
    ("linops set", lambda: linops.BasisReal().set(-1, 1.0)),
    ("linops inverse", lambda: singular().inverse()),
    ("linops sum", lambda: singular() + linops.OperatorReal()),
    ("linops set_size", lambda: linops.OperatorReal().set_size(-1, 3)),
    ("linops memory", lambda: linops.OperatorReal().set_size(2 ** 31 - 1, 2 ** 29)),
    ("linops_numpy eigh", lambda: linops_numpy.eigh(two_by_three())),
    ("linops_numpy spawn_seeds", lambda: linops_numpy.spawn_seeds(-1)),
    ("atomfile_numpy read_xyz", lambda: atomfile_numpy.read_xyz("out\0.xyz")),
    ("atomfile read_xyz", lambda: atomfile.read_xyz(b"x")),
]
seen = {}
for label, call in calls:
    try:
        call()
    except Exception as err:
        seen[label] = [type(err).__name__, str(err)]
    else:
        seen[label] = None
print(json.dumps(seen))
"""

EXPECTED = {
    "linops get": ["IndexError", "Mat::operator(): index out of bounds"],
    "linops set": ["IndexError", "Mat::operator(): index out of bounds"],
    "linops inverse": ["RuntimeError", "inv(): matrix is singular"],
    "linops sum": ["RuntimeError", "addition: incompatible matrix dimensions: 1x1 and 0x0"],
    "linops set_size": ["RuntimeError", "Mat::init(): requested size is too large"],
    "linops memory": ["MemoryError", "std::bad_alloc"],
    "linops_numpy eigh": ["ValueError", "eigh(): a must be square, got a 2 x 3 linops.OperatorReal"],
    "linops_numpy spawn_seeds": ["ValueError", "spawn_seeds(): expected a number of seeds from 0, got -1"],
    "atomfile_numpy read_xyz": ["ValueError", "embedded null byte"],
    "atomfile read_xyz": ["TypeError", "Argument 'xyz_file_in' has incorrect type (expected str, got bytes)"],
}


@pytest.mark.parametrize(
    "first",
    [
        "linops_numpy",
        "atomfile_numpy",
        "atomfile_numpy,linops_numpy",
        "linops",
        "atomfile",
    ],
)
def test_errors_keep_their_types_and_texts_whatever_is_imported_first(first):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = run_python(CALLS, first, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == EXPECTED
