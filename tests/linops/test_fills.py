import numpy as np
import pytest
from helpers import (
    EMPTY_EIGEN,
    OPERATOR_CLASSES,
    assert_random_draws,
    assert_standard_normal,
    assert_uniform01,
    dtype_of,
    make,
    read,
)

import linops

FILLS = ("zeros", "ones", "eye", "randu", "randn")


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
@pytest.mark.parametrize("fill", FILLS)
def test_fill_without_sizes_on_an_empty_operator_changes_nothing(cls, fill, capfd):
    op = cls()
    assert getattr(op, fill)() is None
    op.print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
@pytest.mark.parametrize(
    "fill, expected",
    [
        ("zeros", np.zeros((2, 3))),
        ("ones", np.ones((2, 3))),
        ("eye", np.eye(2, 3)),
    ],
)
def test_fixed_fills_at_current_size_and_sized(cls, fill, expected):
    op = cls()
    op.randn(2, 3)
    getattr(op, fill)()
    got = read(op, 2, 3)
    assert got.dtype == dtype_of(cls)
    assert np.array_equal(got, expected)

    # The sized form resizes first: from 4 by 4 down to 2 by 3.
    op = cls()
    op.randn(4, 4)
    getattr(op, fill)(2, 3)
    assert np.array_equal(read(op, 2, 3), expected)


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex])
@pytest.mark.parametrize("rows, cols", [(2, 3), (3, 2), (1, 1), (4, 4), (1, 5)])
def test_eye_runs_down_the_diagonal_from_the_top_left(cls, rows, cols):
    op = cls()
    op.eye(rows, cols)
    assert np.array_equal(read(op, rows, cols), np.eye(rows, cols))


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex])
@pytest.mark.parametrize("fill", FILLS)
@pytest.mark.parametrize("rows, cols", [(0, 4), (3, 0), (0, 0)])
def test_sized_fill_to_an_empty_shape(cls, fill, rows, cols, capfd):
    op = cls()
    op.ones(2, 2)
    getattr(op, fill)(rows, cols)
    op.print()
    assert capfd.readouterr().out == "[matrix size: %dx%d]\n" % (rows, cols)


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex])
@pytest.mark.parametrize("fill", FILLS)
@pytest.mark.parametrize(
    "rows, cols, message",
    [
        (-1, 3, "Mat::init(): requested size is too large"),
        (3, -1, "Mat::init(): requested size is too large"),
        (-1, -1, "Mat::init(): requested size is too large"),
        (-1, 1, "arma::memory::acquire(): requested size is too large"),
        (1, -1, "arma::memory::acquire(): requested size is too large"),
    ],
)
def test_sized_fill_with_impossible_size_fails_like_set_size(cls, fill, rows, cols, message):
    # A 2 by 2 matrix keeps its elements inside the object, so it survives both failures.
    op = make(cls, [[1, 2], [3, 4]])
    with pytest.raises(RuntimeError) as excinfo:
        getattr(op, fill)(rows, cols)
    assert str(excinfo.value) == message
    assert np.array_equal(read(op, 2, 2), [[1, 2], [3, 4]])


@pytest.mark.parametrize("fill", FILLS)
def test_failed_allocation_leaves_a_large_matrix_empty_and_unfilled(fill, capfd):
    op = linops.OperatorReal()
    op.ones(5, 5)
    with pytest.raises(RuntimeError) as excinfo:
        getattr(op, fill)(-1, 1)
    assert str(excinfo.value) == "arma::memory::acquire(): requested size is too large"
    op.print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
@pytest.mark.parametrize("sized", [False, True])
def test_randu_values_lie_in_the_unit_interval_with_uniform_statistics(cls, sized):
    op = cls()
    if sized:
        op.randu(400, 250)
    else:
        op.set_size(400, 250)
        op.randu()
    assert_random_draws(read(op, 400, 250), assert_uniform01)


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
@pytest.mark.parametrize("sized", [False, True])
def test_randn_values_are_standard_normal(cls, sized):
    op = cls()
    if sized:
        op.randn(250, 400)
    else:
        op.set_size(250, 400)
        op.randn()
    values = read(op, 250, 400)
    assert_random_draws(values, assert_standard_normal)
    if dtype_of(cls) is complex:
        # No scale factor: each part has variance 1.
        assert abs(np.mean(np.abs(values) ** 2) - 2.0) < 0.1


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex])
@pytest.mark.parametrize("fill", ["randu", "randn"])
def test_random_fills_continue_the_sequence(cls, fill):
    a, b = cls(), cls()
    getattr(a, fill)(3, 3)
    getattr(b, fill)(3, 3)
    first, second = read(a, 3, 3), read(b, 3, 3)
    assert not np.any(first == second)
    if dtype_of(cls) is complex:
        assert np.all(first.imag != 0)
        assert not np.any(first.real == first.imag)


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.OperatorComplex])
@pytest.mark.parametrize(
    "fill, sizes",
    [
        ("zeros", ()),
        ("ones", ()),
        ("eye", ()),
        ("randu", ()),
        ("randn", ()),
        ("zeros", (2, 2)),
        ("ones", (2, 2)),
        ("eye", (2, 2)),
        ("randu", (2, 2)),
        ("randn", (2, 2)),
    ],
)
def test_fills_leave_the_eigen_members_alone(cls, fill, sizes, capfd):
    op = make(cls, [[2, 1], [1, 2]])
    op.eigen()
    capfd.readouterr()
    op.print_eigen()
    before = capfd.readouterr().out
    getattr(op, fill)(*sizes)
    # Back to a symmetric 2 by 2 matrix, so print_eigen reads the symmetric pair again.
    op.eye(2, 2)
    op.print_eigen()
    assert capfd.readouterr().out == before
    assert before.startswith("   1.0000\n   3.0000\n")


def test_random_fill_selects_the_general_pair_which_is_still_empty(capfd):
    op = make(linops.OperatorReal, [[2, 1], [1, 2]])
    op.eigen()
    op.randu()
    op.print_eigen()
    assert capfd.readouterr().out == EMPTY_EIGEN
