"""to_numpy, from_numpy and shape against the element accessors, bit for bit."""

import numpy as np
import pytest
from child import run_python
from helpers import make, random, read, read_vector
from linops_tables import BASIS_CLASSES, OPERATOR_CLASSES
from linops_tables import COMPLEX_CLASSES as COMPLEX

import linops
import linops_numpy as ln

OPERATORS = list(OPERATOR_CLASSES)
BASES = list(BASIS_CLASSES)
ALL = OPERATORS + BASES


def ids(c):
    return c.__name__


# Every special double: NaN with a payload, infinities, signed zeros, subnormals, extremes.
SPECIAL = np.array(
    [
        np.nan,
        np.inf,
        -np.inf,
        -0.0,
        0.0,
        5e-324,
        -2.2250738585072009e-308,
        np.finfo(float).max,
        np.finfo(float).tiny,
        1.0 / 3.0,
        np.frombuffer(b"\x01\x00\x00\x00\x00\x00\xf8\x7f", dtype=float)[0],
    ]
)


def bits(a):
    """The bytes of an array in C order: equal bits, NaN payloads and signs of zero included."""
    return np.ascontiguousarray(a).tobytes()


def dtype_of(cls):
    return np.complex128 if issubclass(cls, COMPLEX) else np.float64


def special_matrix(cls, rows, cols):
    values = np.resize(SPECIAL, rows * cols * 2)
    if issubclass(cls, COMPLEX):
        values = values[0::2] + 0j
        values.imag = np.resize(SPECIAL[::-1], values.size)
    else:
        values = values[: rows * cols]
    return values.reshape(rows, cols) if cls in OPERATORS else values[: rows * cols]


def eigen_state(op):
    return [bits(a) for pair in (ln.eigen_symmetric(op), ln.eigen_general(op)) for a in pair]


@pytest.mark.parametrize("cls", OPERATORS, ids=ids)
@pytest.mark.parametrize("rows, cols", [(0, 0), (0, 3), (3, 0), (1, 1), (3, 5), (70, 45)])
def test_to_numpy_of_an_operator_is_its_get_loop(cls, rows, cols):
    op, expected = random(cls, rows, cols)
    got = ln.to_numpy(op)
    assert got.dtype == dtype_of(cls) and got.shape == (rows, cols)
    assert bits(got) == bits(expected)
    assert ln.shape(op) == (rows, cols)
    got[...] = 7  # a copy: the operator keeps its values
    assert bits(read(op, rows, cols)) == bits(expected)


@pytest.mark.parametrize("cls", BASES, ids=ids)
@pytest.mark.parametrize("n", [0, 1, 7, 1000])
def test_to_numpy_of_a_basis_vector_is_its_get_loop(cls, n):
    vec = cls()
    vec.randn(n)
    got = ln.to_numpy(vec)
    assert got.dtype == dtype_of(cls) and got.shape == (n,)
    assert bits(got) == bits(read_vector(vec, n))
    assert ln.shape(vec) == (n,)


@pytest.mark.parametrize("cls", ALL, ids=ids)
def test_special_values_round_trip_bit_for_bit(cls):
    a = special_matrix(cls, 4, 6)
    x = cls()
    ln.from_numpy(x, a)
    assert bits(ln.to_numpy(x)) == bits(a)
    if cls in OPERATORS:
        assert bits(read(x, 4, 6)) == bits(a)
    else:
        assert bits(read_vector(x, a.size)) == bits(a)


def layouts(a):
    """The same values in every memory layout numpy offers."""
    big_endian = a.astype(a.dtype.newbyteorder(">"))
    unaligned = np.frombuffer(b"\0" + bits(a), dtype=a.dtype, offset=1).reshape(a.shape)
    read_only = a.copy()
    read_only.flags.writeable = False
    padded = np.zeros((a.shape[0] * 2,) + a.shape[1:] * 1, dtype=a.dtype)
    padded[::2] = a
    reversed_twice = a[::-1][::-1] if a.ndim == 1 else a[::-1, ::-1][::-1, ::-1]
    cases = {
        "C": np.ascontiguousarray(a),
        "F": np.asfortranarray(a),
        "big-endian": big_endian,
        "unaligned": unaligned,
        "read-only": read_only,
        "strided": padded[::2],
        "negative strides": reversed_twice,
        "list": a.tolist(),
    }
    if a.ndim == 2:
        cases["transposed view"] = np.ascontiguousarray(a.T).T
    return cases


@pytest.mark.parametrize(
    "cls", [linops.OperatorReal, linops.HamiltonianComplex, linops.BasisReal, linops.BasisComplex], ids=ids
)
def test_from_numpy_takes_any_layout(cls):
    shape = (67, 41) if cls in OPERATORS else (67,)
    rng = np.random.default_rng(1) if hasattr(np.random, "default_rng") else np.random
    a = rng.standard_normal(shape)
    if issubclass(cls, COMPLEX):
        a = a + 1j * rng.standard_normal(shape)
    for name, given in layouts(a).items():
        x = cls()
        ln.from_numpy(x, given)
        assert bits(ln.to_numpy(x)) == bits(a), name
        assert ln.shape(x) == shape


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex], ids=ids)
@pytest.mark.parametrize(
    "given, expected",
    [
        (np.array([[True, False]]), [[1.0, 0.0]]),
        (np.array([[-3, 2**40]], dtype=np.int64), [[-3.0, 2.0**40]]),
        (np.array([[250, 7]], dtype=np.uint8), [[250.0, 7.0]]),
        (np.array([[0.1, -2.5]], dtype=np.float32), [[float(np.float32(0.1)), -2.5]]),
        ([[1, 2.5]], [[1.0, 2.5]]),
    ],
    ids=["bool", "int64", "uint8", "float32", "list"],
)
def test_numbers_of_other_types_convert(cls, given, expected):
    x = cls()
    ln.from_numpy(x, given)
    assert bits(ln.to_numpy(x)) == bits(np.array(expected, dtype=dtype_of(cls)))


def test_complex_values_go_into_complex_classes():
    for given in (np.array([[1 + 2j, -0.0 - 1j]], dtype=np.complex64), [[1 + 2j, -1j]]):
        x = linops.OperatorComplex()
        ln.from_numpy(x, given)
        assert [x.get(0, 0), x.get(0, 1)] == [1 + 2j, -1j]


@pytest.mark.parametrize("cls", OPERATORS, ids=ids)
def test_from_numpy_of_the_same_count_in_another_shape_reshapes(cls):
    op = cls()
    op.zeros(2, 3)
    a = special_matrix(cls, 3, 2)
    ln.from_numpy(op, a)
    assert ln.shape(op) == (3, 2)
    assert bits(read(op, 3, 2)) == bits(a)


@pytest.mark.parametrize("cls", OPERATORS, ids=ids)
def test_from_numpy_keeps_the_eigen_results(cls):
    op = make(cls, [[2.0, 1.0], [1.0, 2.0]])
    op.eigen()
    before = eigen_state(op)
    ln.from_numpy(op, [[5.0, 0.0], [0.0, 6.0]])  # same size: written in place
    ln.from_numpy(op, np.ones((3, 4)))  # a new size
    assert eigen_state(op) == before
    assert bits(ln.to_numpy(op)) == bits(np.ones((3, 4), dtype=dtype_of(cls)))


def unchanged_after(x, call):
    before = bits(ln.to_numpy(x)), ln.shape(x)
    eigen = eigen_state(x) if not isinstance(x, tuple(BASES)) else None
    call()
    assert (bits(ln.to_numpy(x)), ln.shape(x)) == before
    if eigen is not None:
        assert eigen_state(x) == eigen


def real_op():
    op = make(linops.OperatorReal, [[1.0, 2.0], [2.0, 1.0]])
    op.eigen()
    return op


def real_vec():
    vec = linops.BasisReal()
    vec.ones(3)
    return vec


class Rows:
    """Not an array, and numpy.asarray makes an object array of it."""


BAD_ARRAYS = [
    (
        real_op,
        None,
        TypeError,
        (
            "from_numpy(): expected numbers (bool, integer, real or complex),"
            " got 'NoneType' (numpy.asarray gives dtype object)"
        ),
    ),
    (
        real_op,
        "12",
        TypeError,
        ("from_numpy(): expected numbers (bool, integer, real or complex), got 'str' (numpy.asarray gives dtype <U2)"),
    ),
    (
        real_op,
        np.array([["a"]]),
        TypeError,
        ("from_numpy(): expected numbers (bool, integer, real or complex), got an array of dtype <U1"),
    ),
    (
        real_op,
        np.array([[Rows()]]),
        TypeError,
        ("from_numpy(): expected numbers (bool, integer, real or complex), got an array of dtype object"),
    ),
    (
        real_op,
        np.array([[1]], dtype="M8[s]"),
        TypeError,
        ("from_numpy(): expected numbers (bool, integer, real or complex), got an array of dtype datetime64[s]"),
    ),
    (
        real_op,
        np.array([[1 + 0j]]),
        TypeError,
        (
            "from_numpy(): complex values cannot go into"
            " linops.OperatorReal, whose elements are real (got an array of dtype complex128); pass"
            " a.real to drop the imaginary parts"
        ),
    ),
    (
        real_vec,
        [1j],
        TypeError,
        (
            "from_numpy(): complex values cannot go into linops.BasisReal,"
            " whose elements are real (got 'list' (numpy.asarray gives dtype complex128)); pass a.real"
            " to drop the imaginary parts"
        ),
    ),
    (real_op, 2.0, TypeError, ("from_numpy(): expected a 2-D array for linops.OperatorReal, got a 0-d value")),
    (
        real_op,
        np.array(2.0),
        TypeError,
        ("from_numpy(): expected a 2-D array for linops.OperatorReal, got a 0-d value"),
    ),
    (real_op, [1.0, 2.0], ValueError, ("from_numpy(): expected a 2-D array for linops.OperatorReal, got a 1-D array")),
    (
        real_op,
        np.zeros((1, 1, 1)),
        ValueError,
        ("from_numpy(): expected a 2-D array for linops.OperatorReal, got a 3-D array"),
    ),
    (
        real_vec,
        np.zeros((3, 1)),
        ValueError,
        ("from_numpy(): expected a 1-D array for linops.BasisReal, got a 2-D array"),
    ),
]


@pytest.mark.parametrize("make_x, given, exception, message", BAD_ARRAYS)
def test_refused_arrays_leave_the_object_unchanged(make_x, given, exception, message):
    x = make_x()

    def call():
        with pytest.raises(exception) as info:
            ln.from_numpy(x, given)
        assert str(info.value) == message

    unchanged_after(x, call)


def set_size_error(x, *sizes):
    try:
        x.set_size(*sizes)
    except Exception as e:
        return type(e), str(e)
    raise AssertionError("set_size%r did not fail" % (sizes,))


@pytest.mark.parametrize(
    "make_x, shape, reference",
    [
        # Beyond Armadillo's largest element count; numpy holds them as broadcast bytes.
        (real_vec, (2**62,), (-1,)),
        (real_op, (2**31 - 1, 2**31 - 1), (2**31 - 1, 2**31 - 1)),
    ],
)
def test_sizes_beyond_the_limits_fail_as_set_size_does(make_x, shape, reference):
    x = make_x()
    expected = set_size_error(make_x(), *reference)
    huge = np.broadcast_to(np.uint8(1), shape)  # no memory behind it

    def call():
        with pytest.raises(Exception) as info:
            ln.from_numpy(x, huge)
        assert (type(info.value), str(info.value)) == expected

    unchanged_after(x, call)


def test_a_size_without_the_memory_raises_memory_error():
    # 2^49 bytes: more than a 47-bit address space holds, so no allocator can grant it.
    x = real_op()
    unchanged_after(x, lambda: pytest.raises(MemoryError, ln.from_numpy, x, np.broadcast_to(1.0, (2**23, 2**23))))


def test_a_shape_numpy_cannot_hold_is_refused():
    op = linops.OperatorReal()
    op.set_size(-1, 0)  # an 18446744073709551615 x 0 matrix
    assert ln.shape(op) == (2**64 - 1, 0)
    with pytest.raises(ValueError) as info:
        ln.to_numpy(op)
    assert str(info.value) == ("to_numpy(): a dimension of 18446744073709551615 does not fit in a numpy array")


NOT_LINOPS = [
    (None, "NoneType"),
    (1, "int"),
    ("x", "str"),
    (np.zeros((2, 2)), "numpy.ndarray"),
    ([[1.0]], "list"),
    (linops, "module"),
]


@pytest.mark.parametrize("function", ["to_numpy", "shape"])
@pytest.mark.parametrize("x, name", NOT_LINOPS, ids=[n for _, n in NOT_LINOPS])
def test_other_objects_are_refused(function, x, name):
    with pytest.raises(TypeError) as info:
        getattr(ln, function)(x)
    assert str(info.value) == (
        "%s(): expected an operator, Hamiltonian or basis vector of linops, got '%s'" % (function, name)
    )
    with pytest.raises(TypeError) as info:
        ln.from_numpy(x, [[1.0]])
    assert str(info.value).startswith("from_numpy(): expected an operator, Hamiltonian or basis")


def test_objects_whose_init_never_ran_are_refused_without_a_crash():
    code = """
import linops, linops_numpy as ln
for cls in (linops.OperatorReal, linops.HamiltonianComplex, linops.BasisComplex):
    x = cls.__new__(cls)
    for call in (lambda: ln.to_numpy(x), lambda: ln.shape(x), lambda: ln.from_numpy(x, [1.0])):
        try:
            call()
        except TypeError as e:
            print(e)
"""
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 9
    assert lines[0] == ("to_numpy(): linops.OperatorReal object is not initialised: its __init__() was never called")
    assert lines[8] == ("from_numpy(): linops.BasisComplex object is not initialised: its __init__() was never called")
