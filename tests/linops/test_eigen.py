"""Eigen decomposition seen from Python: the results are read back from print_eigen's text.

The printed numbers carry four or five significant digits, so the checks here use tolerances
of that size; the precise checks on the stored members are in the native tests.
"""

import numpy as np
import pytest
from child import run_python
from helpers import EMPTY_EIGEN, PRINT_ABS, assert_same_multiset, make, parse_eigen, parse_printed, random, read

import linops

FLAVOURS = [linops.OperatorReal, linops.OperatorComplex]
NAN, INF = float("nan"), float("inf")


def eigen_text(op, capfd):
    capfd.readouterr()
    assert op.eigen() is None
    op.print_eigen()
    captured = capfd.readouterr()
    assert captured.err == ""
    return captured.out


def assert_eigenpairs(a_np, values, vectors):
    n = a_np.shape[0]
    # Each printed entry is off by at most PRINT_ABS, times the size of what it multiplies.
    scale = np.abs(a_np).sum(axis=1).max() + np.abs(values).max() + 1.0
    residual = a_np @ vectors - vectors * values
    assert np.abs(residual).max() <= 4 * PRINT_ABS * scale
    assert np.allclose(np.linalg.norm(vectors, axis=0), 1.0, atol=2 * n * PRINT_ABS)


@pytest.mark.parametrize("cls", FLAVOURS + [linops.HamiltonianReal, linops.HamiltonianComplex])
@pytest.mark.parametrize("n", [1, 2, 3, 5, 8])
def test_hermitian_matrices_take_the_symmetric_path(cls, n, capfd):
    a = cls()
    a.randn(n, n)
    # A plus its (conjugate) transpose is exactly symmetric or Hermitian.
    h = a + a.transpose()
    assert h.is_hermitian()
    h_np = read(h, n, n)
    text = eigen_text(h, capfd)
    values, vectors = parse_eigen(text, n)
    # Eigenvalues are printed as real numbers, in ascending order.
    assert all(isinstance(v, float) for v in values)
    assert list(values) == sorted(values)
    want = np.linalg.eigvalsh(h_np)
    assert np.allclose(values, want, rtol=1e-3, atol=1e-4)
    assert np.iscomplexobj(vectors) == (cls in (linops.OperatorComplex, linops.HamiltonianComplex))
    assert np.abs(vectors.conj().T @ vectors - np.eye(n)).max() <= 2 * n * PRINT_ABS
    assert_eigenpairs(h_np, values, vectors)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("n", [2, 3, 5, 8])
def test_other_matrices_take_the_general_path(cls, n, capfd):
    a, a_np = random(cls, n, n)
    assert not a.is_hermitian()
    text = eigen_text(a, capfd)
    values, vectors = parse_eigen(text, n)
    assert all(isinstance(v, complex) for v in values)
    assert all(isinstance(v, complex) for v in vectors.ravel())
    assert_same_multiset(values, np.linalg.eigvals(a_np), rel=1e-3, abs_=1e-4)
    assert_eigenpairs(a_np, values, vectors)
    assert np.array_equal(read(a, n, n), a_np)


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize(
    "matrix, values, vectors",
    [
        ([[2.5]], [2.5], [[1]]),
        ([[-7]], [-7], [[1]]),
        ([[2, 1], [1, 2]], [1, 3], None),
        ([[3, 0, 0], [0, -1, 0], [0, 0, 2]], [-1, 2, 3], None),
    ],
)
def test_small_symmetric_matrices(cls, matrix, values, vectors, capfd):
    op = make(cls, matrix)
    got_values, got_vectors = parse_eigen(eigen_text(op, capfd), len(values))
    assert list(got_values) == values
    if vectors is not None:
        assert np.array_equal(got_vectors, vectors)


def test_one_ulp_off_symmetric_goes_to_the_general_path(capfd):
    op = make(linops.OperatorReal, [[2, 1], [np.nextafter(1.0, 2.0), 2]])
    values, _ = parse_eigen(eigen_text(op, capfd), 2)
    assert all(isinstance(v, complex) and v.imag == 0 for v in values)
    assert_same_multiset(values, [1, 3], rel=1e-3, abs_=1e-4)


def test_rotation_gives_a_conjugate_pair(capfd):
    op = make(linops.OperatorReal, [[0, -1], [1, 0]])
    values, vectors = parse_eigen(eigen_text(op, capfd), 2)
    assert_same_multiset(values, [1j, -1j], rel=0, abs_=1e-12)
    assert np.array_equal(vectors[:, 0], vectors[:, 1].conj())


def test_complex_one_by_one_with_imaginary_part_takes_the_general_path(capfd):
    op = linops.OperatorComplex()
    op.randu(1, 1)
    x = op.get(0, 0)
    assert x.imag != 0
    values, vectors = parse_eigen(eigen_text(op, capfd), 1)
    assert abs(values[0] - x) <= PRINT_ABS
    assert vectors[0, 0] == 1


def test_empty_operator_leaves_the_symmetric_pair_empty_and_the_general_pair_alone(capfd):
    op = make(linops.OperatorReal, [[0, -1], [1, 0]])
    general = eigen_text(op, capfd)
    op.set_size(0, 0)
    assert eigen_text(op, capfd) == EMPTY_EIGEN
    op.set_size(1, 2)
    op.print_eigen()
    assert capfd.readouterr().out == general


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("shape", [(2, 3), (3, 2), (0, 3), (3, 0), (1, 2)])
def test_non_square_raises_and_keeps_both_pairs(cls, shape, capfd):
    op = make(cls, [[2, 1], [1, 2]])
    symmetric = eigen_text(op, capfd)
    op.set(1, 0, 5.0)
    general = eigen_text(op, capfd)
    op.zeros(*shape)
    with pytest.raises(RuntimeError) as excinfo:
        op.eigen()
    assert str(excinfo.value) == "eig_gen(): given matrix must be square sized"
    op.print_eigen()
    assert capfd.readouterr().out == general
    op.eye(2, 2)
    op.print_eigen()
    assert capfd.readouterr().out == symmetric


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("bad", [NAN, INF, -INF])
@pytest.mark.parametrize("where", [(1, 0), (0, 2), (1, 1)])
def test_non_finite_on_the_general_path_empties_the_general_pair(cls, bad, where, capfd):
    op = make(cls, [[2, 1, 0], [1, 2, 0], [0, 0, 1]])
    symmetric = eigen_text(op, capfd)
    op.set(0, 1, 4.0)
    assert eigen_text(op, capfd) != EMPTY_EIGEN
    op.set(where[0], where[1], bad)
    # No exception and no message; only the general pair is emptied.
    assert eigen_text(op, capfd) == EMPTY_EIGEN
    op.eye(3, 3)
    op.print_eigen()
    assert capfd.readouterr().out == symmetric


def test_both_pairs_hold_results_and_print_eigen_picks_by_the_current_matrix(capfd):
    op = make(linops.OperatorReal, [[2, 1], [1, 2]])
    symmetric = eigen_text(op, capfd)
    # No longer symmetric: print_eigen now shows the general pair, still empty.
    op.set(1, 0, 0.0)
    op.print_eigen()
    assert capfd.readouterr().out == EMPTY_EIGEN
    general = eigen_text(op, capfd)
    values, _ = parse_eigen(general, 2)
    assert_same_multiset(values, [2, 2], rel=0, abs_=1e-6)
    # Back to symmetric: the first call's result shows again, though this matrix differs.
    op.set(0, 1, 0.0)
    op.print_eigen()
    assert capfd.readouterr().out == symmetric
    op.set(0, 1, 1.0)
    op.print_eigen()
    assert capfd.readouterr().out == general


@pytest.mark.parametrize(
    "change",
    [
        lambda op: op.set(0, 0, 10.0),
        lambda op: op.set_size(2, 2),
        lambda op: op.eye(),
        lambda op: op.zeros(2, 2),
        lambda op: op.ones(),
    ],
    ids=["set", "set_size", "eye", "zeros", "ones"],
)
def test_results_are_stale_after_the_matrix_changes(change, capfd):
    op = make(linops.OperatorReal, [[2, 1], [1, 2]])
    before = eigen_text(op, capfd)
    change(op)
    assert op.is_hermitian()
    op.print_eigen()
    assert capfd.readouterr().out == before
    assert [r[0] for r in parse_printed(before)[:2]] == [1.0, 3.0]


@pytest.mark.parametrize(
    "cls, matrix, message",
    [
        (linops.OperatorReal, [[NAN, 1], [1, 2]], "not symmetric"),
        (linops.OperatorReal, [[INF, 1], [1, 2]], "not symmetric"),
        (linops.OperatorReal, [[1, 0, INF], [0, 1, 0], [INF, 0, 1]], "not symmetric"),
        (linops.OperatorReal, [[1, INF, 0], [INF, 1, 0], [0, 0, 1]], "not symmetric"),
        (linops.OperatorComplex, [[INF]], "not hermitian"),
        (linops.OperatorComplex, [[1, 0, -INF], [0, 1, 0], [-INF, 0, 1]], "not hermitian"),
    ],
)
def test_eig_sym_warns_on_non_finite_corners(cls, matrix, message, capfd):
    op = make(cls, matrix)
    assert op.is_hermitian()
    op.eigen()
    assert capfd.readouterr().err == "\nwarning: eig_sym(): given matrix is %s\n" % message


@pytest.mark.parametrize(
    "cls, matrix",
    [
        (linops.OperatorReal, [[1, 0, 0], [0, NAN, 0], [0, 0, 1]]),
        (linops.OperatorComplex, [[NAN, 1], [1, 2]]),
        (linops.OperatorReal, [[2, 1], [1, 2]]),
    ],
)
def test_eig_sym_is_silent_when_its_corners_agree(cls, matrix, capfd):
    op = make(cls, matrix)
    op.eigen()
    assert capfd.readouterr().err == ""


# eigen decomposes without the interpreter lock: another thread runs Python code meanwhile.
# The switch interval keeps the lock with the main thread wherever it does not release it, so
# the other thread's count can grow during the call only if eigen lets the lock go.
def test_other_threads_run_while_eigen_decomposes():
    result = run_python("""
        import sys, threading, time
        import linops
        sys.setswitchinterval(100.0)
        for cls in (linops.HamiltonianReal, linops.OperatorComplex):
            h = cls()
            h.randn(400, 400)
            h = h + h.transpose()
            h.eigen()  # warm
            ticks = [0]
            done = threading.Event()
            def tick():
                while not done.is_set():
                    ticks[0] += 1
                    time.sleep(0)
            t = threading.Thread(target=tick)
            t.start()
            before = ticks[0]
            h.eigen()
            after = ticks[0]
            done.set()
            t.join()
            print(after > before, h.is_hermitian())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"] * 2
