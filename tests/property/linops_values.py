"""Argument values of every kind for the linops property tests, and Armadillo's size rule."""

import decimal
import fractions
import operator
import os

import numpy as np
from hypothesis import strategies as st
from linops_tables import BASIS_CLASSES, CLASSES, COMPLEX_CLASSES, OUT_OF_BOUNDS  # noqa: F401

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


class Index(object):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return "Index(%r)" % self.value


class IntOnly(object):
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value

    def __repr__(self):
        return "IntOnly(%r)" % self.value


class FloatOnly(object):
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return "FloatOnly(%r)" % self.value


_TEST_PROCESS = os.getpid()


class Hostile(object):
    """Every conversion raises, and so does its repr in the forked children that make the
    calls (the test process itself must be able to print a failing example)."""

    def __index__(self):
        raise ValueError("no index")

    def __int__(self):
        raise ZeroDivisionError("no int")

    def __float__(self):
        raise KeyError("no float")

    def __repr__(self):
        if os.getpid() == _TEST_PROCESS:
            return "Hostile()"
        raise RuntimeError("no repr")


class WrongIndex(object):
    """__index__ and __float__ return objects of the wrong type."""

    def __index__(self):
        return 2.5

    def __float__(self):
        return "1.0"


ints = st.one_of(
    st.integers(-3, 6),
    st.sampled_from([INT32_MAX, INT32_MIN, INT32_MAX + 1, INT32_MIN - 1, 2**32, 2**63 - 1, -(2**63), 2**64, 10**30]),
    st.integers(),
)
floats = st.floats(allow_nan=True, allow_infinity=True)


# Small ready-made objects of the module, of every class and in a few shapes.
def _made(cls, shape):
    obj = cls()
    if issubclass(cls, BASIS_CLASSES):
        obj.ones(shape[0])
    else:
        obj.ones(*shape)
    return obj


module_objects = st.builds(
    _made, st.sampled_from(CLASSES), st.sampled_from([(0, 0), (1, 1), (2, 2), (2, 3), (3, 1), (3, 0)])
)

anything = st.one_of(
    ints,
    st.booleans(),
    floats,
    st.complex_numbers(),
    st.none(),
    st.text(max_size=4),
    st.binary(max_size=4),
    st.lists(st.integers(), max_size=3),
    st.tuples(st.integers()),
    st.dictionaries(st.text(max_size=2), st.integers(), max_size=2),
    st.builds(Index, ints),
    st.builds(IntOnly, ints),
    st.builds(FloatOnly, floats),
    st.builds(Hostile),
    st.builds(WrongIndex),
    st.builds(decimal.Decimal, st.integers()),
    st.sampled_from([decimal.Decimal("NaN"), decimal.Decimal("Infinity"), decimal.Decimal("2.5")]),
    st.builds(fractions.Fraction, st.integers(), st.integers(1, 5)),
    st.builds(np.int64, st.integers(-(2**63), 2**63 - 1)),
    st.builds(np.int32, st.integers(INT32_MIN, INT32_MAX)),
    st.builds(np.uint64, st.integers(0, 2**64 - 1)),
    st.builds(np.float64, floats),
    st.builds(np.float32, st.floats(width=32)),
    st.builds(np.bool_, st.booleans()),
    st.builds(np.complex128, st.complex_numbers()),
    st.sampled_from(CLASSES + (object(), len, type, Ellipsis, NotImplemented)),
    module_objects,
)


# Values that mostly convert, so that many calls reach the native operations.
convertible = st.one_of(
    st.integers(-2, 5),
    ints,
    st.booleans(),
    floats,
    st.builds(Index, ints),
    st.builds(IntOnly, st.integers(-2, 5)),
    st.builds(np.int64, st.integers(-2, 5)),
    st.builds(np.float32, st.floats(-4, 4, width=32)),
)
arguments = st.one_of(st.lists(anything, max_size=4), st.lists(convertible, max_size=3))


def as_index(value):
    """The int a size argument becomes, or None where it does not convert to one."""
    if isinstance(value, (float, complex, str, bytes)):
        return None
    for convert in (operator.index, int):
        try:
            return convert(value)
        except Exception:
            pass
    return None


def allocates_much(cls, sizes, limit=4096):
    """True when a resize of an object of cls to sizes would get memory for more than limit
    elements: Armadillo refuses the requests of too large a size before it allocates."""
    converted = [as_index(v) for v in sizes]
    if any(v is None or not INT32_MIN <= v <= INT32_MAX for v in converted):
        return False  # refused by argument conversion
    rows, cols = [v % 2**64 for v in converted] + ([1] if len(converted) == 1 else [])
    if (rows > 2**32 - 1 or cols > 2**32 - 1) and float(rows) * float(cols) > 2.0**64:
        return False  # "Mat::init(): requested size is too large"
    count = (rows * cols) % 2**64
    largest = 2**60 - 1 if issubclass(cls, COMPLEX_CLASSES) else 2**61 - 1
    return limit < count <= largest
