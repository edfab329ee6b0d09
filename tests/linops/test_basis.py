import operator

import numpy as np
import pytest
from helpers import (
    OUT_OF_BOUNDS,
    assert_out_of_bounds,
    assert_random_draws,
    assert_standard_normal,
    assert_uniform01,
    dtype_of,
    make_vector,
    read_vector,
)
from linops_tables import BASIS_CLASSES as CLASSES

import linops

TOO_LARGE = "arma::memory::acquire(): requested size is too large"


def printed(vec, capfd):
    capfd.readouterr()
    assert vec.print() is None
    captured = capfd.readouterr()
    assert captured.err == ""
    return captured.out


def random_vector(cls, n):
    vec = cls()
    vec.randn(n)
    return vec, read_vector(vec, n)


@pytest.mark.parametrize("cls", CLASSES)
def test_new_vector_is_an_empty_column(cls, capfd):
    vec = cls()
    assert printed(vec, capfd) == "[matrix size: 0x1]\n"
    assert_out_of_bounds(vec.get, 0)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "size, index",
    [
        (0, 0),
        (0, -1),
        (3, 3),
        (3, -1),
        (3, 2147483647),
        (3, -2147483648),
        (17, 17),
    ],
)
def test_get_and_set_outside_the_vector_raise(cls, size, index):
    vec = cls()
    vec.ones(size)
    for call in (lambda: vec.get(index), lambda: vec.set(index, 2.0)):
        with pytest.raises(IndexError) as excinfo:
            call()
        assert str(excinfo.value) == OUT_OF_BOUNDS
    assert np.array_equal(read_vector(vec, size), np.ones(size))


@pytest.mark.parametrize("cls", CLASSES)
def test_set_stores_a_real_value_and_get_reads_it(cls):
    vec = cls()
    vec.randn(3)
    before = read_vector(vec, 3)
    assert vec.set(1, 2.5) is None
    got = vec.get(1)
    assert type(got) is dtype_of(cls)
    # In the complex flavour the imaginary part becomes zero.
    assert got == 2.5 and (np.imag(got) == 0)
    after = read_vector(vec, 3)
    assert after[0] == before[0] and after[2] == before[2]


@pytest.mark.parametrize("cls", CLASSES)
def test_set_size_resizes_and_keeps_values_at_the_same_size(cls, capfd):
    vec = cls()
    assert vec.set_size(3) is None
    vec.get(2)
    assert_out_of_bounds(vec.get, 3)
    vec.randn()
    values = read_vector(vec, 3)
    vec.set_size(3)
    assert np.array_equal(read_vector(vec, 3), values)
    vec.set_size(0)
    assert printed(vec, capfd) == "[matrix size: 0x1]\n"


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("fill, value", [("zeros", 0.0), ("ones", 1.0)])
@pytest.mark.parametrize("start", [0, 2, 4, 30])
def test_fixed_fills(cls, fill, value, start):
    vec = cls()
    vec.randn(start)
    getattr(vec, fill)(4)
    got = read_vector(vec, 4)
    assert got.dtype == dtype_of(cls)
    assert np.array_equal(got, np.full(4, value))
    vec.randn(2)
    assert getattr(vec, fill)() is None
    assert np.array_equal(read_vector(vec, 2), np.full(2, value))


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("fill", ["zeros", "ones", "randu", "randn"])
def test_fill_without_size_on_an_empty_vector_changes_nothing(cls, fill, capfd):
    vec = cls()
    getattr(vec, fill)()
    assert printed(vec, capfd) == "[matrix size: 0x1]\n"


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("sized", [False, True])
def test_randu_statistics(cls, sized):
    vec = cls()
    if sized:
        vec.randu(100000)
    else:
        vec.set_size(100000)
        vec.randu()
    assert_random_draws(read_vector(vec, 100000), assert_uniform01)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("sized", [False, True])
def test_randn_statistics(cls, sized):
    vec = cls()
    if sized:
        vec.randn(100000)
    else:
        vec.set_size(100000)
        vec.randn()
    assert_random_draws(read_vector(vec, 100000), assert_standard_normal)


def test_small_complex_random_fills_set_both_parts():
    for fill in ("randu", "randn"):
        vec = linops.BasisComplex()
        getattr(vec, fill)(5)
        values = read_vector(vec, 5)
        assert np.all(values.imag != 0)
        assert np.all(values.real != values.imag)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("n", [1, 3, 17, 100])
@pytest.mark.parametrize("op", [operator.add, operator.sub])
def test_sum_and_difference_match_numpy_exactly(cls, n, op):
    a, a_np = random_vector(cls, n)
    b, b_np = random_vector(cls, n)
    result = op(a, b)
    assert type(result) is cls
    assert np.array_equal(read_vector(result, n), op(a_np, b_np))
    # The result shares nothing with its operands.
    result.set(0, 123.0)
    assert np.array_equal(read_vector(a, n), a_np)
    assert np.array_equal(read_vector(b, n), b_np)


@pytest.mark.parametrize("cls", CLASSES)
def test_small_sum_and_difference(cls):
    a = make_vector(cls, [1.0, 2.0])
    b = make_vector(cls, [0.5, 4.0])
    assert np.array_equal(read_vector(a + b, 2), [1.5, 6.0])
    assert np.array_equal(read_vector(a - b, 2), [0.5, -2.0])
    assert np.array_equal(read_vector(b - a, 2), [-0.5, 2.0])
    assert np.array_equal(read_vector(a, 2), [1.0, 2.0])
    assert np.array_equal(read_vector(b, 2), [0.5, 4.0])


@pytest.mark.parametrize("cls", CLASSES)
def test_sum_of_new_vectors_is_an_empty_column(cls, capfd):
    assert printed(cls() + cls(), capfd) == "[matrix size: 0x1]\n"
    assert printed(cls() - cls(), capfd) == "[matrix size: 0x1]\n"


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "op, left, right, message",
    [
        (operator.add, 3, 2, "addition: incompatible matrix dimensions: 3x1 and 2x1"),
        (operator.sub, 3, 2, "subtraction: incompatible matrix dimensions: 3x1 and 2x1"),
        (operator.add, 0, 1, "addition: incompatible matrix dimensions: 0x1 and 1x1"),
        (operator.sub, 20, 21, "subtraction: incompatible matrix dimensions: 20x1 and 21x1"),
    ],
)
def test_sum_and_difference_of_different_lengths_raise(cls, op, left, right, message):
    a, a_np = random_vector(cls, left)
    b, b_np = random_vector(cls, right)
    with pytest.raises(RuntimeError) as excinfo:
        op(a, b)
    assert str(excinfo.value) == message
    assert np.array_equal(read_vector(a, left), a_np)
    assert np.array_equal(read_vector(b, right), b_np)


RESIZES = [
    ("set_size", -1),
    ("set_size", -5),
    ("set_size", -2147483648),
    ("zeros", -1),
    ("ones", -1),
    ("randu", -1),
    ("randn", -1),
]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("method, n", RESIZES)
@pytest.mark.parametrize("size", [17, 20, 100])
def test_failed_resize_empties_a_vector_of_more_than_16_elements(cls, method, n, size, capfd):
    vec = cls()
    vec.ones(size)
    with pytest.raises(RuntimeError) as excinfo:
        getattr(vec, method)(n)
    assert str(excinfo.value) == TOO_LARGE
    assert printed(vec, capfd) == "[matrix size: 0x0]\n"
    assert_out_of_bounds(vec.get, 0)
    # With no columns its length is still 0, and the next resize makes it a column again.
    assert printed(vec + cls(), capfd) == "[matrix size: 0x1]\n"
    with pytest.raises(RuntimeError) as excinfo:
        vec + make_vector(cls, [1, 2])
    assert str(excinfo.value) == "addition: incompatible matrix dimensions: 0x1 and 2x1"
    vec.ones(3)
    assert np.array_equal(read_vector(vec, 3), np.ones(3))
    assert printed(vec, capfd).count("\n") == 3
    vec.set_size(0)
    assert printed(vec, capfd) == "[matrix size: 0x1]\n"


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("method, n", RESIZES)
@pytest.mark.parametrize("size", [0, 1, 5, 16])
def test_failed_resize_leaves_a_vector_of_at_most_16_elements_unchanged(cls, method, n, size):
    vec, values = random_vector(cls, size)
    with pytest.raises(RuntimeError) as excinfo:
        getattr(vec, method)(n)
    assert str(excinfo.value) == TOO_LARGE
    assert np.array_equal(read_vector(vec, size), values)


@pytest.mark.parametrize("cls", CLASSES)
def test_print_writes_one_element_per_line(cls, capfd):
    vec = make_vector(cls, [1.5, -2.0, 0.0])
    text = printed(vec, capfd)
    if cls is linops.BasisReal:
        assert text == "   1.5000\n  -2.0000\n        0\n"
    else:
        assert text == ("    (+1.500e+00,+0.000e+00)\n    (-2.000e+00,+0.000e+00)\n                      (0,0)\n")
