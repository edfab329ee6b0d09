import operator

import numpy as np
import pytest
from helpers import EMPTY_EIGEN, dtype_of, make, random, read

import linops

FLAVOURS = [linops.OperatorReal, linops.OperatorComplex]
SHAPES = [(1, 1), (2, 3), (5, 5), (8, 3)]


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", SHAPES)
@pytest.mark.parametrize("op", [operator.add, operator.sub])
def test_sum_and_difference_match_numpy_exactly(cls, rows, cols, op):
    a, a_np = random(cls, rows, cols)
    b, b_np = random(cls, rows, cols)
    result = op(a, b)
    assert type(result) is cls
    # Element-wise IEEE arithmetic, part by part for complex numbers: bit-for-bit equal.
    assert np.array_equal(read(result, rows, cols), op(a_np, b_np))
    assert np.array_equal(read(a, rows, cols), a_np)
    assert np.array_equal(read(b, rows, cols), b_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("m, k, n", [(1, 1, 1), (2, 3, 4), (4, 1, 3), (5, 5, 5), (3, 7, 1), (16, 9, 12)])
def test_product_matches_numpy(cls, m, k, n):
    a, a_np = random(cls, m, k)
    b, b_np = random(cls, k, n)
    product = a * b
    assert type(product) is cls
    got = read(product, m, n)
    # No factor is conjugated; rounding is bounded by the product of magnitudes.
    bound = 1e-13 * (np.abs(a_np) @ np.abs(b_np))
    assert np.all(np.abs(got - a_np @ b_np) <= bound)
    assert np.array_equal(read(a, m, k), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
def test_product_of_empty_inner_dimension_is_zeros(cls):
    a, b = cls(), cls()
    a.set_size(3, 0)
    b.set_size(0, 4)
    assert np.array_equal(read(a * b, 3, 4), np.zeros((3, 4)))


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("op", [operator.add, operator.sub, operator.mul])
def test_empty_operators_combine_to_an_empty_operator(cls, op, capfd):
    op(cls(), cls()).print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"


@pytest.mark.parametrize("cls", FLAVOURS)
def test_left_operand_is_the_minuend(cls):
    a = make(cls, [[5]])
    b = make(cls, [[2]])
    assert (a - b).get(0, 0) == 3
    assert (b - a).get(0, 0) == -3


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize(
    "op, left, right, message",
    [
        (operator.add, (2, 3), (3, 2), "addition: incompatible matrix dimensions: 2x3 and 3x2"),
        (operator.add, (0, 0), (1, 1), "addition: incompatible matrix dimensions: 0x0 and 1x1"),
        (operator.add, (2, 0), (0, 2), "addition: incompatible matrix dimensions: 2x0 and 0x2"),
        (operator.sub, (2, 3), (3, 2), "subtraction: incompatible matrix dimensions: 2x3 and 3x2"),
        (operator.sub, (4, 1), (1, 4), "subtraction: incompatible matrix dimensions: 4x1 and 1x4"),
        (operator.mul, (2, 3), (2, 3), "matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3"),
        (operator.mul, (3, 0), (3, 0), "matrix multiplication: incompatible matrix dimensions: 3x0 and 3x0"),
        (operator.mul, (1, 2), (1, 2), "matrix multiplication: incompatible matrix dimensions: 1x2 and 1x2"),
    ],
)
def test_incompatible_shapes_raise_and_leave_operands_alone(cls, op, left, right, message):
    a, a_np = random(cls, *left)
    b, b_np = random(cls, *right)
    with pytest.raises(RuntimeError) as excinfo:
        op(a, b)
    assert str(excinfo.value) == message
    assert np.array_equal(read(a, *left), a_np)
    assert np.array_equal(read(b, *right), b_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", SHAPES + [(1, 6), (6, 1)])
def test_transpose_is_the_conjugate_transpose_for_complex(cls, rows, cols):
    a, a_np = random(cls, rows, cols)
    t = a.transpose()
    assert type(t) is cls
    want = a_np.T.conj() if dtype_of(cls) is complex else a_np.T
    assert np.array_equal(read(t, cols, rows), want)
    assert np.array_equal(read(a, rows, cols), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", SHAPES + [(1, 6), (6, 1), (7, 7)])
def test_inplace_transpose_and_back_again(cls, rows, cols):
    a, a_np = random(cls, rows, cols)
    assert a.inplace_transpose() is None
    want = a_np.T.conj() if dtype_of(cls) is complex else a_np.T
    assert np.array_equal(read(a, cols, rows), want)
    a.inplace_transpose()
    got = read(a, rows, cols)
    # Bit for bit: compare the raw bytes, which also distinguishes -0.0 from 0.0.
    assert got.tobytes() == a_np.tobytes()


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", [(0, 0), (0, 3), (3, 0)])
def test_transposing_empty_shapes(cls, rows, cols, capfd):
    a = cls()
    a.set_size(rows, cols)
    a.transpose().print()
    a.inplace_transpose()
    a.print()
    expected = "[matrix size: %dx%d]\n" % (cols, rows)
    assert capfd.readouterr().out == expected * 2


@pytest.mark.parametrize("cls", ["OperatorReal", "OperatorComplex"])
@pytest.mark.parametrize("rows, cols", [(-1, 0), (0, -1), (-2147483648, 0)])
def test_transposing_empty_shapes_of_huge_extent_finishes(cls, rows, cols, run_python):
    # A dimension of 2^64 + v rows with no columns: the transpose is the shape alone, and
    # must not walk the rows one by one. A fresh interpreter, so that a hang fails this test.
    code = (
        "import linops\n"
        "a = linops.%s()\n"
        "a.set_size(%d, %d)\n"
        "a.transpose().print()\n"
        "a.inplace_transpose()\n"
        "a.print()\n" % (cls, rows, cols)
    )
    result = run_python(code, timeout=60)
    expected = "[matrix size: %dx%d]\n" % (cols % 2**64, rows % 2**64)
    assert (result.returncode, result.stdout) == (0, expected * 2), result.stderr


@pytest.mark.parametrize("cls", [linops.HamiltonianReal, linops.HamiltonianComplex])
def test_results_from_hamiltonians_are_plain_operators(cls):
    base = cls.__bases__[0]
    h, g = cls(), cls()
    h.eye(2, 2)
    g.ones(2, 2)
    for result in (h + g, h - g, h * g, h.transpose()):
        assert type(result) is base
    assert np.array_equal(read(h * g, 2, 2), np.ones((2, 2)))


@pytest.mark.parametrize("cls", FLAVOURS)
def test_results_start_with_empty_eigen_members(cls, capfd):
    a = make(cls, [[2, 1], [1, 2]])
    b = make(cls, [[1, 0], [0, 1]])
    a.eigen()
    b.eigen()
    for result in (a + b, a - b, a * b, a.transpose()):
        capfd.readouterr()
        result.print_eigen()
        assert capfd.readouterr().out == EMPTY_EIGEN
    # The operands keep their own results.
    a.print_eigen()
    assert capfd.readouterr().out.startswith("   1.0000\n   3.0000\n")


@pytest.mark.parametrize("cls", FLAVOURS)
def test_inplace_transpose_keeps_the_eigen_members(cls, capfd):
    a = make(cls, [[2, 1], [1, 2]])
    a.eigen()
    a.print_eigen()
    before = capfd.readouterr().out
    a.randu(2, 3)
    a.inplace_transpose()
    read(a, 3, 2)
    a.eye(2, 2)
    a.print_eigen()
    assert capfd.readouterr().out == before


def test_augmented_assignment_rebinds_and_leaves_the_old_object():
    a = make(linops.OperatorReal, [[1, 2]])
    b = make(linops.OperatorReal, [[10, 20]])
    old = a
    a += b
    assert a is not old
    assert np.array_equal(read(a, 1, 2), [[11, 22]])
    assert np.array_equal(read(old, 1, 2), [[1, 2]])
