"""Size requests beyond what Armadillo can hold fail with its documented exception, before any
memory is taken, and leave the object usable. Each request below is refused by Armadillo's size
rules (a size above 2^32 - 1 whose product with the other exceeds 2^64, or more elements than
2^61 - 1 real or 2^60 - 1 complex); none of them makes it ask the system for memory."""

import pytest

import linops

INIT = "Mat::init(): requested size is too large"
ACQUIRE = "arma::memory::acquire(): requested size is too large"
OPERATORS = [linops.OperatorReal, linops.OperatorComplex, linops.HamiltonianReal, linops.HamiltonianComplex]
BASES = [linops.BasisReal, linops.BasisComplex]
BIG = 2**31 - 1


def assert_usable(obj):
    if isinstance(obj, tuple(BASES)):
        obj.ones(3)
        obj.set(2, 4.0)
        assert [obj.get(k) for k in range(3)] == [1.0, 1.0, 4.0]
    else:
        obj.ones(2, 3)
        obj.set(1, 2, 4.0)
        assert obj.get(1, 2) == 4.0 and obj.get(0, 0) == 1.0
        assert (obj + obj).get(1, 2) == 8.0


def holds(obj, n):
    """True when the operator is n by n with the values that filled() put in."""
    return all(obj.get(i, j) == 1 + i + n * j for i in range(n) for j in range(n))


def filled(cls, n):
    op = cls()
    op.set_size(n, n)
    for i in range(n):
        for j in range(n):
            op.set(i, j, float(1 + i + n * j))
    return op


@pytest.mark.parametrize("cls", OPERATORS)
@pytest.mark.parametrize("method", ["set_size", "zeros", "ones", "eye", "randu", "randn"])
@pytest.mark.parametrize(
    "rows, cols, message",
    [
        (BIG, BIG, ACQUIRE),  # (2^31 - 1)^2 elements, about 4.6e18
        (-1, 1, ACQUIRE),  # 2^64 - 1 rows
        (1, -2, ACQUIRE),
        (-1, 3, INIT),
        (-1, -1, INIT),
        (-(2**31), BIG, INIT),
    ],
)
def test_operator_requests_beyond_the_limits(cls, method, rows, cols, message):
    small, large = filled(cls, 3), filled(cls, 5)
    for op in (small, large):
        with pytest.raises(RuntimeError) as excinfo:
            getattr(op, method)(rows, cols)
        assert str(excinfo.value) == message
    # Elements of a small matrix live inside the object; a large one's block is released
    # before the memory request is refused, which leaves it empty, 0 by 0.
    assert holds(small, 3)
    if message == INIT:
        assert holds(large, 5)
    else:
        with pytest.raises(IndexError):
            large.get(0, 0)
        large.set_size(0, 0)  # no change for an operator that is 0 by 0 already
    for op in (small, large):
        assert_usable(op)


@pytest.mark.parametrize("cls", OPERATORS)
def test_a_negative_size_with_no_elements_is_allowed(cls):
    op = cls()
    op.set_size(-1, 0)
    with pytest.raises(IndexError):
        op.get(0, 0)
    assert_usable(op)


@pytest.mark.parametrize("cls", BASES)
@pytest.mark.parametrize("method", ["set_size", "zeros", "ones", "randu", "randn"])
@pytest.mark.parametrize("n", [-1, -(2**31)])
def test_basis_requests_beyond_the_limits(cls, method, n, capfd):
    small, large = cls(), cls()
    small.ones(5)
    large.ones(20)
    for v in (small, large):
        with pytest.raises(RuntimeError) as excinfo:
            getattr(v, method)(n)
        assert str(excinfo.value) == ACQUIRE
    assert [small.get(k) for k in range(5)] == [1.0] * 5
    capfd.readouterr()
    large.print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"
    for v in (small, large):
        assert_usable(v)
