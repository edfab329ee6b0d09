"""eigh, eigvalsh, eig and eigvals of arrays, stacks and linops objects: drivers, subsets, errors."""

import numpy as np
import pytest
from child import run_python

import linops
import linops_numpy as ln

EPS = np.finfo(float).eps
DRIVERS = [None, "evd", "evr", "evx", "ev"]


def rotated(values, complex_, seed):
    """Q diag(values) Q^H for a random unitary Q."""
    r = np.random.RandomState(seed)
    n = len(values)
    z = r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)
    q, _ = np.linalg.qr(z)
    a = (q * np.asarray(values, dtype=float)) @ q.conj().T
    return (a + a.conj().T) / 2


def spectrum(kind, complex_, n=40):
    r = np.random.RandomState(7)
    if kind == "random":
        a = r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)
        return a + a.conj().T
    if kind == "degenerate":  # a periodic ring: every level but two is doubly degenerate
        a = np.zeros((n, n), dtype=complex if complex_ else float)
        k = np.arange(n)
        a[k, (k + 1) % n] = -1.0
        a[(k + 1) % n, k] = -1.0
        return a
    if kind == "clustered":
        return rotated(1.0 + 1e-10 * np.arange(n), complex_, 5)
    return rotated(10.0 ** -np.arange(n, dtype=float) * 1e3, complex_, 6)  # graded


KINDS = ["random", "degenerate", "clustered", "graded"]


def assert_pairs(a, values, vectors):
    """Residuals ||A v - v w|| and orthonormality near machine precision."""
    scale = max(np.linalg.norm(a, 2), 1.0)
    n = a.shape[0]
    assert np.linalg.norm(a @ vectors - vectors * values, axis=0).max() < 50 * n * EPS * scale
    gram = vectors.conj().T @ vectors
    assert np.abs(gram - np.eye(vectors.shape[1])).max() < 50 * n * EPS


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_eigh_and_eigvalsh_against_numpy(kind, complex_, driver):
    a = spectrum(kind, complex_)
    before = a.copy()
    reference = np.linalg.eigvalsh(a)
    values, vectors = ln.eigh(a, driver=driver)
    assert values.dtype == np.float64 and values.shape == (40,)
    assert vectors.dtype == a.dtype and vectors.shape == (40, 40)
    tolerance = 100 * 40 * EPS * np.abs(reference).max()
    assert np.abs(values - reference).max() < tolerance
    assert_pairs(a, values, vectors)
    only = ln.eigvalsh(a, driver=driver)
    assert np.abs(only - reference).max() < tolerance
    assert np.array_equal(ln.eigh(a, eigvals_only=True, driver=driver), only)
    assert np.array_equal(a, before)


# Which of evd and evr driver=None ran: each rounds differently, so the vectors' bits tell.
RAN_DRIVER = """
import numpy as np
import linops_numpy as ln
r = np.random.RandomState(3)
def hermitian(n, complex_):
    a = r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)
    return a + a.conj().T
def ran(a):
    auto = ln.eigh(a)[1]
    same = [d for d in ("evd", "evr") if np.array_equal(auto, ln.eigh(a, driver=d)[1])]
    return same[0] if len(same) == 1 else "unclear"
"""


def test_driver_none_runs_the_fastest_measured_driver():
    # One thread: real matrices and small complex ones by evd, a complex one of 600 by evr.
    result = run_python(
        RAN_DRIVER + "print(ran(hermitian(60, False)), ran(hermitian(60, True)), ran(hermitian(600, True)))",
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["evd", "evd", "evr"]
    # On more threads zheevd keeps n = 600 and zheevr takes over from 1000.
    result = run_python(
        RAN_DRIVER
        + 'blas = [p["num_threads"] for p in ln.threadpool_info() if p["user_api"] == "blas"][0]\n'
        + "print(blas > 1, ran(hermitian(600, True)), ran(hermitian(1000, True)))",
        threads=2,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    threaded, at_600, at_1000 = result.stdout.split()
    assert (at_600, at_1000) == (("evd", "evr") if threaded == "True" else ("evr", "evr"))


def test_eigh_against_scipy():
    scipy_linalg = pytest.importorskip("scipy.linalg")
    import scipy

    a = spectrum("random", True)
    # scipy 1.5 (the last for Python 3.6) crashes in its complex eigh(driver="evx")
    old = tuple(int(p) for p in scipy.__version__.split(".")[:2]) < (1, 6)
    for driver in ["evd", "evr", "ev"] if old else ["evd", "evr", "evx", "ev"]:
        ours = ln.eigvalsh(a, driver=driver)
        theirs = scipy_linalg.eigh(a, eigvals_only=True, driver=driver)
        assert np.abs(ours - theirs).max() < 1e-12


@pytest.mark.parametrize("driver", [None, "evr", "evx"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_subsets_are_the_matching_slice_of_the_full_result(kind, complex_, driver):
    a = spectrum(kind, complex_)
    full = np.linalg.eigvalsh(a)
    tolerance = 100 * 40 * EPS * np.abs(full).max()
    for lo, hi in [(0, 0), (0, 9), (17, 23), (39, 39), (0, 39)]:
        values, vectors = ln.eigh(a, subset_by_index=(lo, hi), driver=driver)
        assert values.shape == (hi - lo + 1,) and vectors.shape == (40, hi - lo + 1)
        assert np.abs(values - full[lo : hi + 1]).max() < tolerance
        assert_pairs(a, values, vectors)
        assert np.array_equal(ln.eigvalsh(a, subset_by_index=(lo, hi), driver=driver).shape, values.shape)
    # Bounds between well-separated levels, so that rounding cannot move a value across.
    gaps = np.diff(full)
    cut = [k for k in range(39) if gaps[k] > 1e-3 * (full[-1] - full[0])]
    lo_k, hi_k = cut[len(cut) // 4], cut[3 * len(cut) // 4]
    vmin, vmax = (full[lo_k] + full[lo_k + 1]) / 2, (full[hi_k] + full[hi_k + 1]) / 2
    values, vectors = ln.eigh(a, subset_by_value=(vmin, vmax), driver=driver)
    assert np.abs(values - full[lo_k + 1 : hi_k + 1]).max() < tolerance
    assert_pairs(a, values, vectors)
    only = ln.eigvalsh(a, subset_by_value=(vmin, vmax), driver=driver)
    assert np.abs(only - full[lo_k + 1 : hi_k + 1]).max() < tolerance


def test_subset_by_value_is_half_open():
    a = np.diag([1.0, 2.0, 3.0, 4.0])
    assert ln.eigvalsh(a, subset_by_value=(1.0, 3.0)).tolist() == [2.0, 3.0]
    assert ln.eigvalsh(a, subset_by_value=(4.0, 9.0)).shape == (0,)
    values, vectors = ln.eigh(a, subset_by_value=(-np.inf, np.inf))
    assert values.tolist() == [1.0, 2.0, 3.0, 4.0] and vectors.shape == (4, 4)


@pytest.mark.parametrize("cls, complex_", [(linops.OperatorReal, False), (linops.HamiltonianComplex, True)])
def test_objects_give_what_eigen_stores_and_the_array_result_otherwise(cls, complex_):
    a = spectrum("random", complex_, 30)
    op = cls()
    ln.from_numpy(op, a)
    op.eigen()
    stored = ln.eigen_symmetric(op)
    values, vectors = ln.eigh(op)
    assert values.tobytes() == stored[0].tobytes() and vectors.tobytes() == stored[1].tobytes()
    for keywords in [dict(driver="evr"), dict(subset_by_index=(2, 5)), dict(driver="ev")]:
        ours = ln.eigh(op, **keywords)
        from_array = ln.eigh(a, **keywords)
        assert all(x.tobytes() == y.tobytes() for x, y in zip(ours, from_array))
    assert ln.eigvalsh(op).tobytes() == ln.eigvalsh(a).tobytes()
    assert ln.eigvals(op).tobytes() == ln.eigvals(a).tobytes()
    assert np.array_equal(ln.to_numpy(op), a)
    assert ln.eigen_symmetric(op)[0].tobytes() == stored[0].tobytes()


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a.tolist(),
        lambda a: np.asfortranarray(a),
        lambda a: np.kron(a, np.ones((2, 2)))[::2, ::2],  # strided
        lambda a: a.astype(a.dtype.newbyteorder(">")),
        lambda a: np.array(a, order="C")[::-1, ::-1][::-1, ::-1],
    ],
    ids=["list", "fortran", "strided", "big-endian", "reversed-twice"],
)
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_any_layout_gives_the_same_bits(make, complex_):
    a = spectrum("random", complex_, 9)
    expected = ln.eigh(a)
    given = make(a)
    got = ln.eigh(given)
    assert all(x.tobytes() == y.tobytes() for x, y in zip(got, expected))


def test_bool_integer_and_single_precision_convert():
    a = np.array([[2, 1], [1, 2]])
    for x in [a, a.astype(np.int8), a.astype(np.uint16), a.astype(np.float32), a.astype(np.complex64), a > 1]:
        values = ln.eigvalsh(x)
        assert values.dtype == np.float64
        assert np.allclose(values, np.linalg.eigvalsh(x.astype(complex if x.dtype.kind == "c" else float)))
    assert ln.eigh(a.astype(np.complex64))[1].dtype == np.complex128
    assert ln.eig(a)[0].dtype == np.complex128


@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_a_stack_is_a_loop_of_single_calls_bit_for_bit(complex_):
    r = np.random.RandomState(11)
    shape = (3, 5, 8, 8)
    s = r.standard_normal(shape) + (1j * r.standard_normal(shape) if complex_ else 0)
    s = s + np.conj(np.swapaxes(s, -1, -2))
    before = s.copy()
    for keywords in [dict(), dict(driver="evr"), dict(driver="evx"), dict(subset_by_index=(1, 3))]:
        values, vectors = ln.eigh(s, **keywords)
        m = values.shape[-1]
        assert values.shape == (3, 5, m) and vectors.shape == (3, 5, 8, m)
        for i in range(3):
            for j in range(5):
                w, v = ln.eigh(s[i, j], **keywords)
                assert values[i, j].tobytes() == w.tobytes()
                assert np.ascontiguousarray(vectors[i, j]).tobytes() == np.ascontiguousarray(v).tobytes()
        only = ln.eigvalsh(s, **keywords)
        assert (
            only.tobytes()
            == np.stack([[ln.eigvalsh(s[i, j], **keywords) for j in range(5)] for i in range(3)]).tobytes()
        )
    reference_values, _ = np.linalg.eigh(s)
    assert np.abs(ln.eigvalsh(s) - reference_values).max() < 1e-13
    general = s + r.standard_normal(shape)
    values, vectors = ln.eig(general)
    for i in range(3):
        for j in range(5):
            w, v = ln.eig(general[i, j])
            assert values[i, j].tobytes() == w.tobytes() and vectors[i, j].tobytes() == v.tobytes()
            assert ln.eigvals(general[i, j]).tobytes() == w.tobytes()
    assert np.array_equal(s, before)


def test_large_stacks_match_numpys_batched_eigh():
    r = np.random.RandomState(12)
    for n, count in [(2, 20000), (64, 60)]:
        s = r.standard_normal((count, n, n))
        s = s + np.swapaxes(s, -1, -2)
        values, vectors = ln.eigh(s)
        assert np.abs(values - np.linalg.eigvalsh(s)).max() < 1e-12
        residual = np.abs(s @ vectors - vectors * values[..., None, :]).max()
        assert residual < 1e-12


@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_two_by_two_matrices_and_stacks(complex_):
    r = np.random.RandomState(13)
    s = r.standard_normal((500, 2, 2)) + (1j * r.standard_normal((500, 2, 2)) if complex_ else 0)
    s = s + np.conj(np.swapaxes(s, -1, -2))
    special = [
        [[1.0, 0.0], [0.0, 1.0]],  # degenerate
        [[3.0, 0.0], [0.0, -2.0]],  # diagonal, descending
        [[0.0, 1.0], [1.0, 0.0]],
        [[1e-300, 1e-300], [1e-300, 0.0]],
        [[1e300, -1e300], [-1e300, 1e300]],
        [[1.0, 1e-17], [1e-17, 1.0]],
    ]
    s = np.concatenate([s, np.array(special, dtype=s.dtype)])
    values, vectors = ln.eigh(s)
    reference = np.linalg.eigvalsh(s)
    scale = np.maximum(np.abs(s).max(axis=(1, 2)), 1e-300)
    assert (np.abs(values - reference).max(axis=1) <= 4 * EPS * scale).all()
    assert (np.diff(values, axis=1) >= 0).all()
    residual = np.abs(s @ vectors - vectors * values[..., None, :]).max(axis=(1, 2))
    assert (residual <= 4 * EPS * scale).all()
    gram = np.conj(np.swapaxes(vectors, -1, -2)) @ vectors
    assert np.abs(gram - np.eye(2)).max() < 4 * EPS
    assert ln.eigvalsh(s).tobytes() == values.tobytes()
    for k in (0, 7, len(s) - 1):
        w, v = ln.eigh(s[k])
        assert w.tobytes() == values[k].tobytes() and v.tobytes() == np.ascontiguousarray(vectors[k]).tobytes()
    # The upper triangle alone counts, and a diagonal element's imaginary part is not read.
    lower_and_diagonal = s.copy()
    lower_and_diagonal[:, 1, 0] = 99.0
    if complex_:
        lower_and_diagonal[:, 0, 0] += 5j
    assert ln.eigvalsh(lower_and_diagonal).tobytes() == values.tobytes()
    # A named driver still runs LAPACK's: the same pairs to rounding.
    for driver in ("evd", "evr", "evx", "ev"):
        assert (np.abs(ln.eigvalsh(s, driver=driver) - values).max(axis=1) <= 8 * EPS * scale).all()


def test_empty_matrices_and_stacks():
    values, vectors = ln.eigh(np.zeros((0, 0)))
    assert values.shape == (0,) and vectors.shape == (0, 0)
    values, vectors = ln.eigh(np.zeros((0, 3, 3)))
    assert values.shape == (0, 3) and vectors.shape == (0, 3, 3)
    values, vectors = ln.eig(np.zeros((2, 0, 0), dtype=complex))
    assert values.shape == (2, 0) and vectors.shape == (2, 0, 0)
    assert ln.eigvalsh(np.zeros((0, 0)), subset_by_value=(0.0, 1.0)).shape == (0,)


@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_eig_against_numpy(complex_):
    r = np.random.RandomState(13)
    a = r.standard_normal((30, 30)) + (1j * r.standard_normal((30, 30)) if complex_ else 0)
    before = a.copy()
    values, vectors = ln.eig(a)
    assert values.dtype == vectors.dtype == np.complex128
    reference = np.linalg.eigvals(a)
    assert np.abs(np.sort_complex(values) - np.sort_complex(reference)).max() < 1e-12
    assert np.abs(a @ vectors - vectors * values).max() < 1e-12
    assert np.allclose(np.linalg.norm(vectors, axis=0), 1.0)
    assert np.array_equal(ln.eigvals(a), values)
    assert np.array_equal(a, before)
    if not complex_:  # a rotation: one complex-conjugate pair of vectors
        w, v = ln.eig([[0.0, -1.0], [1.0, 0.0]])
        assert np.allclose(sorted(w, key=lambda x: x.imag), [-1j, 1j])
        assert np.allclose(np.array([[0.0, -1.0], [1.0, 0.0]]) @ v, v * w)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda: ln.eigh(np.ones((2, 3))),
            ValueError,
            "eigh(): a must be square in its last two dimensions, got shape (2, 3)",
        ),
        (
            lambda: ln.eig(np.ones((4, 2, 3))),
            ValueError,
            "eig(): a must be square in its last two dimensions, got shape (4, 2, 3)",
        ),
        (
            lambda: ln.eigvalsh(np.ones(3)),
            ValueError,
            "eigvalsh(): a must be a square matrix or a stack of them, of shape (..., n, n); got shape (3,)",
        ),
        (
            lambda: ln.eigvals(5.0),
            ValueError,
            "eigvals(): a must be a square matrix or a stack of them, of shape (..., n, n); got shape ()",
        ),
        (
            lambda: ln.eigh([[1.0, np.nan], [0.0, 1.0]]),
            ValueError,
            "eigh(): element (0, 1) of the upper triangle is not finite",
        ),
        (
            lambda: ln.eigvalsh(np.stack([np.eye(2), np.diag([1.0, np.inf])])),
            ValueError,
            "eigvalsh(): element (1, 1) of the upper triangle is not finite (matrix 1 of the stack)",
        ),
        (lambda: ln.eig([[1.0, 0.0], [np.inf, 1.0]]), ValueError, "eig(): element (1, 0) of the matrix is not finite"),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(2, 1)),
            ValueError,
            "eigh(): subset_by_index must satisfy 0 <= lo <= hi <= 2 for 3 x 3 matrices, got (2, 1)",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(0, 3)),
            ValueError,
            "eigh(): subset_by_index must satisfy 0 <= lo <= hi <= 2 for 3 x 3 matrices, got (0, 3)",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(-1, 1)),
            ValueError,
            "eigh(): subset_by_index must satisfy 0 <= lo <= hi <= 2 for 3 x 3 matrices, got (-1, 1)",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(0.5, 1)),
            ValueError,
            "eigh(): subset_by_index must be a pair of integers, got (0.5, 1)",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=3),
            ValueError,
            "eigh(): subset_by_index must be a pair (lo, hi), got 3",
        ),
        (
            lambda: ln.eigvalsh(np.eye(3), subset_by_value=(2.0, 1.0)),
            ValueError,
            "eigvalsh(): subset_by_value must satisfy vmin < vmax, got (2.0, 1.0)",
        ),
        (
            lambda: ln.eigvalsh(np.eye(3), subset_by_value=(float("nan"), 1.0)),
            ValueError,
            "eigvalsh(): subset_by_value must satisfy vmin < vmax, got (nan, 1.0)",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(0, 1), subset_by_value=(0, 1)),
            ValueError,
            "eigh(): give subset_by_index or subset_by_value, not both",
        ),
        (
            lambda: ln.eigh(np.eye(3), driver="evz"),
            ValueError,
            "eigh(): driver must be one of 'evd', 'evr', 'evx', 'ev' or None, got 'evz'",
        ),
        (
            lambda: ln.eigvalsh(np.eye(3), driver=1),
            ValueError,
            "eigvalsh(): driver must be one of 'evd', 'evr', 'evx', 'ev' or None, got 1",
        ),
        (
            lambda: ln.eigh(np.eye(3), subset_by_index=(0, 1), driver="evd"),
            ValueError,
            "eigh(): driver 'evd' computes every eigenvalue; subsets need 'evr', 'evx' or None",
        ),
        (
            lambda: ln.eigvalsh(np.stack([np.diag([0.0, 1.0]), np.diag([1.0, 1.0])]), subset_by_value=(0.5, 2.0)),
            ValueError,
            "eigvalsh(): subset_by_value gives 1 eigenvalues for matrix 0 of the stack but 2 for matrix 1;"
            " a stack needs the same number for every matrix",
        ),
        (
            lambda: ln.eigh([["a"]]),
            TypeError,
            "eigh(): expected numbers (bool, integer, real or complex), got 'list' (numpy.asarray gives dtype <U1)",
        ),
        (
            lambda: ln.eig(linops.BasisReal()),
            TypeError,
            "eig(): expected an operator or Hamiltonian of linops or an array, got 'linops.BasisReal'",
        ),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


def test_objects_are_checked_as_arrays_are_and_stay_unchanged():
    op = linops.OperatorComplex()
    op.zeros(2, 3)
    with pytest.raises(ValueError, match=r"^eigvalsh\(\): a must be square, got a 2 x 3 "):
        ln.eigvalsh(op)
    h = linops.HamiltonianReal()
    ln.from_numpy(h, [[1.0, np.nan], [0.0, 1.0]])
    for call in [lambda: ln.eigh(h, driver="evr"), lambda: ln.eigvalsh(h)]:
        with pytest.raises(ValueError, match="element \\(0, 1\\) of the upper triangle"):
            call()
    assert ln.shape(op) == (2, 3) and np.isnan(ln.to_numpy(h)[0, 1])


def test_eight_threads_at_once_give_the_serial_results():
    result = run_python(
        """
        import threading
        import numpy as np
        import linops_numpy as ln
        r = np.random.RandomState(1)
        s = r.standard_normal((200, 8, 8)); s = s + np.swapaxes(s, -1, -2)
        big = r.standard_normal((120, 120)); big = big + big.T
        expected = [ln.eigh(s), ln.eigvalsh(big, subset_by_index=(0, 9)), ln.eig(s[:20])]
        failures = []
        def work():
            for _ in range(5):
                got = [ln.eigh(s), ln.eigvalsh(big, subset_by_index=(0, 9)), ln.eig(s[:20])]
                for g, e in zip(got, expected):
                    g = g if isinstance(g, tuple) else (g,)
                    e = e if isinstance(e, tuple) else (e,)
                    if any(x.tobytes() != y.tobytes() for x, y in zip(g, e)):
                        failures.append(1)
        for _ in range(10):
            threads = [threading.Thread(target=work) for _ in range(8)]
            for t in threads: t.start()
            for t in threads: t.join()
        print(len(failures))
    """,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0"]


def test_the_lock_is_released_while_lapack_runs_on_arrays():
    result = run_python("""
        import threading, time
        import numpy as np
        import linops_numpy as ln
        a = np.random.RandomState(2).standard_normal((700, 700)); a = a + a.T
        ticks = []
        done = threading.Event()
        def tick():
            while not done.is_set():
                ticks.append(time.perf_counter()); time.sleep(0.001)
        t = threading.Thread(target=tick); t.start()
        time.sleep(0.05)
        start = len(ticks)
        for _ in range(3):
            ln.eigh(a)
        done.set(); t.join()
        print(len(ticks) - start)
    """)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) > 20


@pytest.mark.parametrize("n", [2, 3, 40])
@pytest.mark.parametrize("driver", DRIVERS)
def test_a_diagonal_elements_imaginary_part_is_not_read_even_when_not_finite(n, driver):
    a = spectrum("random", True, n)
    a[np.diag_indices(n)] = a.diagonal().real
    expected_values, expected_vectors = ln.eigh(a, driver=driver)
    expected_only = ln.eigvalsh(a, driver=driver)
    for bad in (np.nan, np.inf, -np.inf):
        damaged = a.copy()
        damaged[1, 1] = complex(damaged[1, 1].real, bad)
        damaged[n - 1, n - 1] = complex(damaged[n - 1, n - 1].real, bad)
        values, vectors = ln.eigh(damaged, driver=driver)
        assert values.tobytes() == expected_values.tobytes()
        assert vectors.tobytes() == expected_vectors.tobytes()
        assert ln.eigvalsh(damaged, driver=driver).tobytes() == expected_only.tobytes()


@pytest.mark.parametrize("n", [3, 4, 40])
@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_the_upper_triangle_alone_is_read(n, driver, complex_):
    r = np.random.RandomState(n)
    a = r.standard_normal((n, n)) + (1j * r.standard_normal((n, n)) if complex_ else 0)
    a[np.diag_indices(n)] = a.diagonal().real  # unlike numpy, eigh ignores this part too
    reference_values, reference_vectors = np.linalg.eigh(a, UPLO="U")
    assert np.abs(reference_values - np.linalg.eigvalsh(a, UPLO="L")).max() > 1e-3  # the triangles disagree
    values, vectors = ln.eigh(a, driver=driver)
    tolerance = 100 * n * EPS * np.abs(reference_values).max()
    assert np.abs(values - reference_values).max() < tolerance
    assert_pairs(np.triu(a) + np.triu(a, 1).conj().T, values, vectors)
    assert np.abs(ln.eigvalsh(a, driver=driver) - reference_values).max() < tolerance


def test_a_stack_spread_over_four_threads_unevenly_gives_each_matrixs_own_result():
    # 7 matrices on 4 threads: blocks of 2, 2, 2 and 1. OpenBLAS's thread count is set through
    # its own call, which (unlike OPENBLAS_NUM_THREADS) is not cut down to the machine's cores.
    result = run_python(
        """
        import ctypes
        import numpy as np
        import linops_numpy as ln
        blas = [p for p in ln.threadpool_info() if p["user_api"] == "blas"][0]
        library = ctypes.CDLL(blas["filepath"])
        names = [blas["prefix"].replace("lib", "", 1) + "_set_num_threads", "openblas_set_num_threads"]
        getattr(library, [name for name in names if hasattr(library, name)][0])(4)
        print([p["num_threads"] for p in ln.threadpool_info() if p["user_api"] == "blas"][0])
        r = np.random.RandomState(3)
        for complex_ in (False, True):
            s = r.standard_normal((7, 64, 64)) + (1j * r.standard_normal((7, 64, 64)) if complex_ else 0)
            s = s + np.conj(np.swapaxes(s, -1, -2))
            for keywords in (dict(), dict(driver="evr"), dict(subset_by_index=(3, 9))):
                values, vectors = ln.eigh(s, **keywords)
                only = ln.eigvalsh(s, **keywords)
                for k in range(7):
                    w, v = ln.eigh(s[k], **keywords)
                    same = values[k].tobytes() == w.tobytes()
                    same = same and only[k].tobytes() == ln.eigvalsh(s[k], **keywords).tobytes()
                    same = same and np.ascontiguousarray(vectors[k]).tobytes() == v.tobytes()
                    print(complex_, sorted(keywords.items()), k, same)
        """,
        threads=1,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "4"
    assert len(lines) == 1 + 2 * 3 * 7
    assert [line for line in lines[1:] if not line.endswith(" True")] == []


# Converting an argument runs Python code (__index__, __float__, __iter__, a str subclass's
# __str__, __array__), which may resize the object the call reads: the object is read only
# once every argument is converted, so each call gives the result of the 3 x 3 identity that
# the conversion left (before, it read the freed storage of the 600 x 600 matrix).
RESIZING = """
import numpy as np
import linops, linops_numpy as ln
h = linops.HamiltonianReal()
h.randn(600, 600)
def resize():
    h.eye(3, 3)
class Index:
    def __init__(self, value): self.value = value
    def __index__(self): resize(); return self.value
class Number:
    def __init__(self, value): self.value = value
    def __float__(self): resize(); return self.value
class Pair:
    def __init__(self, lo, hi): self.items = (lo, hi)
    def __iter__(self): resize(); return iter(self.items)
class Driver(str):
    def __str__(self): resize(); return str.__str__(self)
class Values:
    def __array__(self, dtype=None): resize(); return np.full((2, 2), 5.0)
"""


@pytest.mark.parametrize(
    "call, expected",
    [
        ("ln.eigvalsh(h, subset_by_index=(Index(0), 2))", [1.0, 1.0, 1.0]),
        ("ln.eigh(h, subset_by_index=(0, Index(1)))[0]", [1.0, 1.0]),
        ("ln.eigh(h, eigvals_only=True, subset_by_value=(Number(0.5), 1.5))", [1.0, 1.0, 1.0]),
        ("ln.eigvalsh(h, subset_by_value=Pair(0.5, 1.5))", [1.0, 1.0, 1.0]),
        ("ln.eigh(h, subset_by_index=Pair(0, 0))[1].shape", [3, 1]),
        ("ln.eigh(h, driver=Driver('evr'))[0]", [1.0, 1.0, 1.0]),
        ("ln.eigvalsh(h, driver=Driver('evx'))", [1.0, 1.0, 1.0]),
        ("ln.from_numpy(h, Values()) or ln.to_numpy(h).ravel()", [5.0, 5.0, 5.0, 5.0]),
    ],
)
def test_arguments_that_resize_the_object_are_converted_before_it_is_read(call, expected):
    result = run_python(RESIZING + "print(list(np.ravel(%s)))" % call, timeout=60)
    assert result.returncode == 0, result.stderr
    assert np.allclose(eval(result.stdout), expected), result.stdout


# Ctrl-C during a stack: the workers stop between matrices and the call raises
# KeyboardInterrupt; the solve of 10**7 matrices would take minutes (5 on one thread here),
# far past the hang guard.
# The signal is sent by a thread once the solve is under way (with the switch interval, that
# thread runs only once the call releases the lock), and the process solves again afterwards.
INTERRUPTED_STACK = """
import os, signal, sys, threading
import numpy as np
import linops_numpy as ln
sys.setswitchinterval(100.0)
m = np.random.RandomState(0).standard_normal((48, 48)); m = m + m.T
stack = np.broadcast_to(m, (10**7, 48, 48))
started = threading.Event()
def interrupt():
    started.wait()
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
started.set()
try:
    %s
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
print(np.allclose(ln.eigvalsh(stack[:2000]), np.linalg.eigvalsh(m)))
"""


@pytest.mark.parametrize(
    "call",
    ["ln.eigvalsh(stack, subset_by_index=(0, 0))", "ln.eigvals(stack[:, :16, :16])"],
)
def test_ctrl_c_stops_a_long_stack(call):
    result = run_python(INTERRUPTED_STACK % call, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["interrupted", "True"]


# One large matrix: the lock is released while LAPACK runs (an object's matrix is copied
# first), so the thread that sends SIGINT runs during the solve, and KeyboardInterrupt comes
# from the call when LAPACK returns. The switch interval keeps the main thread holding the
# lock wherever it does not release it: held through the solve, the signal would come only
# after the call had returned.
INTERRUPTED_MATRIX = """
import os, signal, sys, threading
import numpy as np
import linops, linops_numpy as ln
sys.setswitchinterval(100.0)
h = linops.%s()
h.randn(500, 500)
h = h + h.transpose()
ready = threading.Event()
def interrupt():
    ready.wait()
    os.kill(os.getpid(), signal.SIGINT)
t = threading.Thread(target=interrupt)
t.start()
ready.set()
try:
    %s
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
t.join()
print(np.allclose(ln.eigvalsh(np.diag([2.0, 1.0])), [1.0, 2.0]))
"""


@pytest.mark.parametrize(
    "cls, call",
    [
        ("HamiltonianReal", "h.eigen()"),
        ("HamiltonianComplex", "h.eigen()"),
        ("OperatorReal", "ln.eigh(h, driver='evr')"),
        ("OperatorComplex", "ln.eigvalsh(h)"),
        ("OperatorReal", "ln.eig(h)"),
    ],
)
def test_ctrl_c_reaches_a_large_solve_of_an_object(cls, call):
    result = run_python(INTERRUPTED_MATRIX % (cls, call), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["interrupted", "True"]


# Calls on OpenBLAS's thread pool and parallel normal fills take turns: with them at once
# (three threads solving, one filling, with two threads in each pool), every thread spun for
# threads the others kept busy, and calls of milliseconds took seconds. A bounded number of
# calls must end well within the hang guard, each with the result it gives alone.
def test_solving_and_filling_threads_take_turns_on_the_pools():
    result = run_python(
        """
        import threading
        import numpy as np
        import linops, linops_numpy as ln
        shared = linops.HamiltonianComplex(); shared.randn(45, 45)
        h = linops.HamiltonianComplex(); h.randn(45, 45); h = h + h.transpose()
        a = ln.to_numpy(h)
        expected = ln.eigvalsh(a)
        stop = threading.Event()
        wrong = []
        def fill():
            while not stop.is_set():
                shared.randn(220, 220)
                shared.randn(45, 45)
        def solve():
            own = h.transpose().transpose()
            for i in range(40):
                if i % 4 == 0:
                    own.eigen()
                    values = ln.eigen_symmetric(own)[0]
                elif i % 4 == 1:
                    shared.eigen()
                    continue
                elif i % 4 == 2:
                    values = ln.eigh(a)[0]
                else:
                    values = np.sort(ln.eigvals(a).real)
                if not np.allclose(values, expected):
                    wrong.append(i)
        filler = threading.Thread(target=fill)
        filler.start()
        solvers = [threading.Thread(target=solve) for _ in range(3)]
        for t in solvers: t.start()
        for t in solvers: t.join()
        stop.set(); filler.join()
        print(len(wrong))
    """,
        timeout=240,
        threads=2,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0"]
