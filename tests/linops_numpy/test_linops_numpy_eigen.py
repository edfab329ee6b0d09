"""The stored eigen results at full precision, and eigh of the current matrix."""

import numpy as np
import pytest
from helpers import parse_eigen

import linops
import linops_numpy as ln

EPS = np.finfo(float).eps


def operator(cls, a):
    op = cls()
    ln.from_numpy(op, a)
    return op


def rng(seed=3):
    return np.random.RandomState(seed)


def hermitian(n, complex_, seed=3):
    r = rng(seed)
    a = r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)
    return a + a.conj().T


def general(n, complex_, seed=4):
    r = rng(seed)
    return r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)


def assert_decomposes(a, values, vectors):
    """A v = w v column by column, at machine precision."""
    scale = max(np.linalg.norm(a, 2), 1.0)
    for k in range(len(values)):
        residual = np.linalg.norm(a @ vectors[:, k] - values[k] * vectors[:, k])
        assert residual < 100 * len(values) * EPS * scale, (k, residual)


def printed(op, capfd):
    capfd.readouterr()
    op.print_eigen()
    return capfd.readouterr().out


@pytest.mark.parametrize(
    "cls, complex_",
    [
        (linops.OperatorReal, False),
        (linops.HamiltonianReal, False),
        (linops.OperatorComplex, True),
        (linops.HamiltonianComplex, True),
    ],
)
def test_symmetric_path_against_numpy_eigh(cls, complex_, capfd):
    a = hermitian(60, complex_)
    op = operator(cls, a)
    assert op.is_hermitian()
    op.eigen()
    values, vectors = ln.eigen_result(op)
    assert values.dtype == np.float64 and values.shape == (60,)
    assert vectors.dtype == (np.complex128 if complex_ else np.float64)
    assert vectors.shape == (60, 60)
    reference = np.linalg.eigh(a)[0]
    assert np.max(np.abs(values - reference)) < 100 * EPS * np.max(np.abs(reference))
    assert_decomposes(a, values, vectors)
    assert np.allclose(vectors.conj().T @ vectors, np.eye(60), atol=1e-13)
    stored = ln.eigen_symmetric(op)
    assert values.tobytes() == stored[0].tobytes() and vectors.tobytes() == stored[1].tobytes()
    assert [p.shape for p in ln.eigen_general(op)] == [(0,), (0, 0)]
    # The same numbers that print_eigen shows, to its five digits.
    shown_values, _shown_vectors = parse_eigen(printed(op, capfd), 60)
    assert np.allclose(shown_values, values, rtol=1e-4, atol=6e-4)


@pytest.mark.parametrize("cls, complex_", [(linops.OperatorReal, False), (linops.HamiltonianComplex, True)])
def test_general_path_against_numpy_eig(cls, complex_):
    a = general(50, complex_)
    op = operator(cls, a)
    op.eigen()
    values, vectors = ln.eigen_result(op)
    assert values.dtype == vectors.dtype == np.complex128
    assert values.shape == (50,) and vectors.shape == (50, 50)
    assert_decomposes(a, values, vectors)
    reference = np.sort_complex(np.linalg.eigvals(a))
    assert np.max(np.abs(np.sort_complex(values) - reference)) < 1e-12 * np.max(np.abs(reference))
    assert [p.shape for p in ln.eigen_symmetric(op)] == [(0,), (0, 0)]


def test_the_pair_is_chosen_by_the_hermitian_test_of_now(capfd):
    op = operator(linops.OperatorReal, [[2.0, 1.0], [1.0, 2.0]])
    op.eigen()
    symmetric = ln.eigen_result(op)
    assert symmetric[0].tolist() == [1.0, 3.0]
    op.set(0, 1, 5.0)  # no longer symmetric: print_eigen shows the (empty) general pair
    values, vectors = ln.eigen_result(op)
    assert values.dtype == np.complex128 and values.shape == (0,) and vectors.shape == (0, 0)
    assert printed(op, capfd) == "[matrix size: 0x1]\n[matrix size: 0x0]\n"
    op.eigen()  # now both pairs are stored, each as its own solver left it
    assert ln.eigen_symmetric(op)[0].tolist() == [1.0, 3.0]
    assert sorted(ln.eigen_general(op)[0].real.tolist()) == pytest.approx(
        sorted(np.linalg.eigvals([[2.0, 5.0], [1.0, 2.0]]).real.tolist()), abs=1e-14
    )
    op.set(0, 1, 1.0)
    assert ln.eigen_result(op)[0].dtype == np.float64


@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.HamiltonianComplex])
def test_before_eigen_every_pair_is_empty(cls):
    op = cls()
    op.eye(3, 3)
    values, vectors = ln.eigen_result(op)
    assert values.shape == (0,) and vectors.shape == (0, 0)
    for function, value_type in ((ln.eigen_symmetric, np.float64), (ln.eigen_general, np.complex128)):
        values, vectors = function(op)
        assert (values.shape, vectors.shape, values.dtype) == ((0,), (0, 0), value_type)


def test_results_are_full_precision():
    # An open chain: E_k = -2 cos(k pi / (N + 1)); a 40-site ring's degenerate +k/-k pairs.
    n = 40
    chain = np.diag(-np.ones(n - 1), 1) + np.diag(-np.ones(n - 1), -1)
    op = operator(linops.HamiltonianReal, chain)
    op.eigen()
    exact = -2.0 * np.cos(np.arange(1, n + 1) * np.pi / (n + 1))
    assert np.max(np.abs(ln.eigen_result(op)[0] - exact)) < 1e-14
    ring = chain.copy()
    ring[0, -1] = ring[-1, 0] = -1.0
    op = operator(linops.HamiltonianReal, ring)
    op.eigen()
    values = ln.eigen_result(op)[0]
    assert np.max(np.abs(values[1:-1:2] - values[2::2])) < 1e-14
    assert abs(values[0] + 2.0) < 1e-14 and abs(values[-1] - 2.0) < 1e-14


@pytest.mark.parametrize(
    "cls, complex_", [(linops.OperatorReal, False), (linops.OperatorComplex, True), (linops.HamiltonianComplex, True)]
)
def test_eigh_reads_the_upper_triangle_of_a_nearly_hermitian_matrix(cls, complex_, capfd):
    a = hermitian(40, complex_)
    nearly = a + np.tril(1e-15 * general(40, complex_), -1)  # rounding below the diagonal
    if complex_:
        nearly[np.diag_indices(40)] += 1e-15j
    op = operator(cls, nearly)
    assert not op.is_hermitian()
    op.eigen()  # the general solver, so its pair is filled
    before = [x.tobytes() for pair in (ln.eigen_symmetric(op), ln.eigen_general(op)) for x in pair]
    capfd.readouterr()
    values, vectors = ln.eigh(op)
    # The matrix handed to the solver is exactly Hermitian, so Armadillo warns of nothing.
    assert capfd.readouterr() == ("", "")
    assert values.dtype == np.float64
    assert vectors.dtype == (np.complex128 if complex_ else np.float64)
    reference = np.linalg.eigh(nearly, UPLO="U")[0]
    assert np.max(np.abs(values - reference)) < 100 * EPS * np.max(np.abs(reference))
    assert np.all(np.diff(values) >= 0)
    assert_decomposes(np.triu(a) + np.triu(a, 1).conj().T, values, vectors)
    after = [x.tobytes() for pair in (ln.eigen_symmetric(op), ln.eigen_general(op)) for x in pair]
    assert after == before
    assert ln.to_numpy(op).tobytes() == np.asfortranarray(nearly).tobytes()


def test_eigh_of_an_exactly_hermitian_matrix_is_what_eigen_stores():
    op = operator(linops.OperatorComplex, hermitian(30, True))
    op.eigen()
    stored = ln.eigen_symmetric(op)
    result = ln.eigh(op)
    assert [x.tobytes() for x in result] == [x.tobytes() for x in stored]


def test_eigh_of_an_empty_matrix_is_empty():
    values, vectors = ln.eigh(linops.OperatorReal())
    assert values.shape == (0,) and vectors.shape == (0, 0)


def test_eigh_ignores_the_lower_triangle_but_not_the_upper():
    a = np.array([[1.0, 2.0], [np.nan, 1.0]])
    assert ln.eigh(operator(linops.OperatorReal, a))[0].tolist() == pytest.approx([-1.0, 3.0])
    with pytest.raises(ValueError) as info:
        ln.eigh(operator(linops.OperatorReal, a.T))
    assert str(info.value) == "eigh(): element (0, 1) of the upper triangle is not finite"
    with pytest.raises(ValueError) as info:
        ln.eigh(operator(linops.OperatorComplex, [[1.0, 0.0], [0.0, np.inf]]))
    assert str(info.value) == "eigh(): element (1, 1) of the upper triangle is not finite"


def test_eigh_of_a_non_square_matrix_raises_value_error():
    op = linops.OperatorReal()
    op.zeros(2, 3)
    with pytest.raises(ValueError) as info:
        ln.eigh(op)
    assert str(info.value) == "eigh(): a must be square, got a 2 x 3 linops.OperatorReal"
    assert ln.shape(op) == (2, 3)


@pytest.mark.parametrize("function", ["eigen_result", "eigen_symmetric", "eigen_general"])
@pytest.mark.parametrize(
    "x, name",
    [
        (None, "NoneType"),
        (linops.BasisReal(), "linops.BasisReal"),
        (linops.BasisComplex(), "linops.BasisComplex"),
        (np.eye(2), "numpy.ndarray"),
        (2.0, "float"),
    ],
    ids=["None", "BasisReal", "BasisComplex", "ndarray", "float"],
)
def test_eigen_functions_take_operators_only(function, x, name):
    with pytest.raises(TypeError) as info:
        getattr(ln, function)(x)
    assert str(info.value) == ("%s(): expected an operator or Hamiltonian of linops, got '%s'" % (function, name))
