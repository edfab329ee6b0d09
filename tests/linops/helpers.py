"""Small shared helpers: moving data between operators and numpy, reading printed output."""

import numpy as np
from linops_output import parse_matrix
from linops_tables import COMPLEX_CLASSES, OPERATOR_CLASSES, OUT_OF_BOUNDS  # noqa: F401


def is_complex(obj_or_cls):
    cls = obj_or_cls if isinstance(obj_or_cls, type) else type(obj_or_cls)
    return issubclass(cls, COMPLEX_CLASSES)


def dtype_of(obj_or_cls):
    return complex if is_complex(obj_or_cls) else float


def make(cls, array):
    """An operator of class cls holding the real 2-d array."""
    array = np.asarray(array, dtype=float)
    op = cls()
    rows, cols = array.shape
    op.set_size(rows, cols)
    for i in range(rows):
        for j in range(cols):
            op.set(i, j, float(array[i, j]))
    return op


def read(op, rows, cols):
    """The matrix of op as a numpy array; checks that op is exactly rows by cols."""
    out = np.empty((rows, cols), dtype=dtype_of(op))
    for i in range(rows):
        for j in range(cols):
            out[i, j] = op.get(i, j)
    if cols > 0:
        assert_out_of_bounds(op.get, rows, 0)
    if rows > 0:
        assert_out_of_bounds(op.get, 0, cols)
    return out


def random(cls, rows, cols, fill="randn"):
    """A randomly filled operator and its matrix as a numpy array."""
    op = cls()
    getattr(op, fill)(rows, cols)
    return op, read(op, rows, cols)


def make_vector(cls, values):
    vec = cls()
    vec.set_size(len(values))
    for k, x in enumerate(values):
        vec.set(k, float(x))
    return vec


def read_vector(vec, n):
    """The elements of a basis vector; checks that it has exactly n of them."""
    out = np.array([vec.get(k) for k in range(n)], dtype=dtype_of(vec))
    assert_out_of_bounds(vec.get, n)
    return out


def assert_out_of_bounds(method, *args):
    try:
        method(*args)
    except IndexError as e:
        assert str(e) == OUT_OF_BOUNDS
    else:
        raise AssertionError("%s%r did not raise IndexError" % (method.__name__, args))


def parse_printed(text):
    """The rows of numbers in printed output, one list per line."""
    return parse_matrix(text.splitlines())


def parse_eigen(text, n):
    """Eigenvalues (length n) and eigenvectors (n by n) from print_eigen output."""
    rows = parse_printed(text)
    assert len(rows) == 2 * n, text
    assert all(len(r) == 1 for r in rows[:n]), text
    assert all(len(r) == n for r in rows[n:]), text
    values = np.array([r[0] for r in rows[:n]])
    vectors = np.array(rows[n:])
    return values, vectors


# Printed numbers carry four or five significant digits.
PRINT_ABS = 6e-4


def assert_same_multiset(got, want, rel, abs_):
    """Every wanted value is matched by a distinct got value within the tolerance."""
    got = list(np.asarray(got).ravel())
    want = np.asarray(want).ravel()
    assert len(got) == len(want), (got, want)
    for w in want:
        distances = [abs(g - w) for g in got]
        k = int(np.argmin(distances))
        assert distances[k] <= abs_ + rel * abs(w), (got, want)
        got.pop(k)


# Tolerances far beyond sampling noise for n of about 10^5 draws (each at least 9 sigma).
def assert_uniform01(values):
    values = np.asarray(values, dtype=float)
    assert values.min() >= 0.0
    assert values.max() < 1.0
    assert abs(values.mean() - 0.5) < 0.01
    assert abs(values.var() - 1.0 / 12.0) < 0.005
    assert abs(np.mean(values < 0.25) - 0.25) < 0.015


def assert_standard_normal(values):
    values = np.asarray(values, dtype=float)
    assert abs(values.mean()) < 0.03
    assert abs(values.var() - 1.0) < 0.05
    assert abs(np.mean(np.abs(values) < 1.0) - 0.6827) < 0.015
    assert values.min() < -3.0 and values.max() > 3.0


def assert_uncorrelated(a, b):
    assert abs(np.corrcoef(a, b)[0, 1]) < 0.03


def assert_random_draws(values, assert_distribution):
    """Each part of every value follows the distribution, the real and imaginary parts are
    independent, and so are neighbouring draws."""
    values = np.asarray(values).ravel()
    if np.iscomplexobj(values):
        assert_distribution(values.real)
        assert_distribution(values.imag)
        assert_uncorrelated(values.real, values.imag)
    else:
        assert_distribution(values)
    assert_uncorrelated(values.real[:-1], values.real[1:])


EMPTY_EIGEN = "[matrix size: 0x1]\n[matrix size: 0x0]\n"
