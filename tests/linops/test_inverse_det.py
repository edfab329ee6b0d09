import numpy as np
import pytest
from helpers import EMPTY_EIGEN, dtype_of, make, random, read

import linops

FLAVOURS = [linops.OperatorReal, linops.OperatorComplex]
SIZES = [1, 2, 3, 4, 5, 8, 16]


def assert_inverse(op, a_np):
    n = a_np.shape[0]
    inv = op.inverse()
    assert type(inv) is (linops.OperatorComplex if dtype_of(op) is complex else linops.OperatorReal)
    got = read(inv, n, n)
    # Allow rounding that grows with the condition number, so ill-conditioned draws cannot flake.
    tol = 1e-13 * n * np.linalg.cond(a_np)
    assert np.max(np.abs(a_np @ got - np.eye(n))) <= tol
    assert np.max(np.abs(got - np.linalg.inv(a_np))) <= tol * np.max(np.abs(got))
    assert np.array_equal(read(op, n, n), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("n", SIZES)
def test_inverse_of_random_matrices(cls, n):
    op, a_np = random(cls, n, n)
    assert_inverse(op, a_np)


def _symmetric_positive_definite(n):
    m = np.random.RandomState(n).standard_normal((n, n))
    return (m + m.T) / 2 + n * np.eye(n)


# Armadillo picks its method by the structure of the matrix; each one must give the inverse.
@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("n", [2, 5, 9])
@pytest.mark.parametrize(
    "structure",
    [
        lambda n: np.diag(np.arange(1.0, n + 1)),
        lambda n: np.triu(np.random.RandomState(n).standard_normal((n, n))) + n * np.eye(n),
        lambda n: np.tril(np.random.RandomState(n).standard_normal((n, n))) + n * np.eye(n),
        _symmetric_positive_definite,
    ],
    ids=["diagonal", "upper", "lower", "sympd"],
)
def test_inverse_of_structured_matrices(cls, n, structure):
    a_np = structure(n)
    assert_inverse(make(cls, a_np), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize(
    "matrix, expected",
    [
        ([[2]], [[0.5]]),
        ([[1, 2], [3, 4]], [[-2, 1], [1.5, -0.5]]),
        ([[4, 0], [0, -0.25]], [[0.25, 0], [0, -4]]),
    ],
)
def test_inverse_of_small_known_matrices(cls, matrix, expected):
    got = read(make(cls, matrix).inverse(), *np.shape(expected))
    assert np.allclose(got, expected, rtol=1e-15, atol=1e-15)


@pytest.mark.parametrize("cls", FLAVOURS)
def test_inverse_of_an_empty_operator_is_empty(cls, capfd):
    cls().inverse().print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize(
    "matrix, message",
    [
        ([[1, 2], [2, 4]], "inv(): matrix is singular"),
        ([[0]], "inv(): matrix is singular"),
        (np.zeros((3, 3)), "inv(): matrix is singular"),
        (
            [[1, 2, 3, 4, 5], [0, 1, 0, 2, 0], [1, 2, 3, 4, 5], [5, 4, 3, 2, 1], [1, 0, 1, 0, 1]],
            "inv(): matrix is singular",
        ),
        (np.triu(np.ones((6, 6)), 1), "inv(): matrix is singular"),
        (np.ones((2, 3)), "inv(): given matrix must be square sized"),
        (np.ones((3, 1)), "inv(): given matrix must be square sized"),
        (np.ones((0, 3)), "inv(): given matrix must be square sized"),
        (np.ones((3, 0)), "inv(): given matrix must be square sized"),
    ],
)
def test_inverse_failures(cls, matrix, message):
    op = make(cls, matrix)
    with pytest.raises(RuntimeError) as excinfo:
        op.inverse()
    assert str(excinfo.value) == message
    assert np.array_equal(read(op, *np.shape(matrix)), matrix)


@pytest.mark.parametrize("cls", [linops.HamiltonianReal, linops.HamiltonianComplex])
def test_inverse_of_a_hamiltonian_is_a_plain_operator(cls):
    h = make(cls, [[2, 0], [0, 4]])
    assert type(h.inverse()) is cls.__bases__[0]


@pytest.mark.parametrize("cls", FLAVOURS)
def test_inverse_has_empty_eigen_members_and_leaves_the_operand(cls, capfd):
    a = make(cls, [[2, 1], [1, 2]])
    a.eigen()
    inv = a.inverse()
    inv.print_eigen()
    assert capfd.readouterr().out == EMPTY_EIGEN
    a.print_eigen()
    assert capfd.readouterr().out.startswith("   1.0000\n   3.0000\n")
    assert np.array_equal(read(a, 2, 2), [[2, 1], [1, 2]])


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("n", SIZES)
def test_det_of_random_matrices(cls, n):
    op, a_np = random(cls, n, n)
    d = op.det()
    assert type(d) is dtype_of(cls)
    # Hadamard's bound scales the rounding error.
    scale = np.prod(np.linalg.norm(a_np, axis=1))
    assert abs(d - np.linalg.det(a_np)) <= 1e-12 * n * scale
    assert np.array_equal(read(op, n, n), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize(
    "matrix, expected",
    [
        (np.zeros((0, 0)), 1.0),
        ([[1, 2], [3, 4]], -2.0),
        ([[1, 2], [2, 4]], 0.0),
        ([[-3]], -3.0),
        (2 * np.eye(5), 32.0),
        (np.triu(np.ones((4, 4))) + np.eye(4), 16.0),
        (np.zeros((3, 3)), 0.0),
    ],
)
def test_det_of_known_matrices(cls, matrix, expected):
    d = make(cls, matrix).det()
    assert type(d) is dtype_of(cls)
    assert d == pytest.approx(expected, rel=1e-14, abs=1e-14)
    if expected == 0.0:
        # A singular matrix is not an error: its determinant compares equal to zero.
        assert d == 0


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("shape", [(2, 3), (3, 2), (0, 3), (1, 0)])
def test_det_of_a_non_square_operator_raises(cls, shape):
    op = make(cls, np.ones(shape))
    with pytest.raises(RuntimeError) as excinfo:
        op.det()
    assert str(excinfo.value) == "det(): given matrix must be square sized"


NAN, INF = float("nan"), float("inf")
ONE_ULP_ABOVE_2 = np.nextafter(2.0, 3.0)


@pytest.mark.parametrize("cls", FLAVOURS + [linops.HamiltonianReal])
@pytest.mark.parametrize(
    "matrix, expected",
    [
        (np.zeros((0, 0)), True),
        (np.zeros((2, 3)), False),
        (np.zeros((0, 3)), False),
        (np.zeros((3, 0)), False),
        ([[7]], True),
        ([[NAN]], True),
        ([[1, 2], [2, 1]], True),
        ([[1, 2], [ONE_ULP_ABOVE_2, 1]], False),
        ([[1, ONE_ULP_ABOVE_2], [2, 1]], False),
        ([[NAN, 2], [2, NAN]], True),
        ([[1, NAN], [NAN, 1]], False),
        ([[1, NAN], [2, 1]], False),
        ([[1, INF], [INF, 1]], True),
        ([[1, -INF], [INF, 1]], False),
        ([[1, -0.0], [0.0, 1]], True),
        ([[1, 2, 3], [2, 1, 4], [3, 4, 1]], True),
        ([[1, 2, 3], [2, 1, 4], [3, 5, 1]], False),
        ([[1, 2, 3], [2, 1, 4], [0, 4, 1]], False),
        ([[1, 2, 3], [9, 1, 4], [3, 4, 1]], False),
    ],
)
def test_symmetry_tests_of_real_valued_matrices(cls, matrix, expected):
    op = make(cls, matrix)
    assert op.is_symmetric() is expected
    assert op.is_hermitian() is expected
    got = read(op, *np.shape(matrix))
    assert np.array_equal(got, matrix, equal_nan=True)


@pytest.mark.parametrize("n", [1, 2, 5])
def test_symmetry_tests_of_complex_matrices_with_imaginary_parts(n):
    a, a_np = random(linops.OperatorComplex, n, n)
    # A plus its conjugate transpose is exactly Hermitian in IEEE arithmetic.
    h = a + a.transpose()
    # A 1 by 1 matrix is always symmetric, whatever its imaginary part.
    assert h.is_hermitian() is True
    assert h.is_symmetric() is (n == 1)
    assert a.is_hermitian() is False
    assert a.is_symmetric() is (n == 1)
