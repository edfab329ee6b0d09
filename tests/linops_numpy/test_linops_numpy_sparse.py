"""eigsh against scipy.sparse.linalg.eigsh on the same matrices (real, and complex with Peierls
phases; every `which`; CSR, CSC and COO; operators), its errors, its Ctrl-C, and the kernel
polynomial moments against a numpy run of the same recursion."""

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla
from child import run_python
from threadpoolctl import threadpool_limits

import linops_numpy


def anderson(L, W=4.0, seed=0, peierls=False):
    """The 3D Anderson model on an L^3 periodic lattice: hopping -1 between neighbours (times a
    random Peierls phase per bond when `peierls`), on-site energies uniform in [-W/2, W/2]."""
    rng = np.random.default_rng(seed)
    n = L**3
    site = np.arange(n).reshape(L, L, L)
    rows, cols, vals = [], [], []
    for axis in range(3):
        rows.append(site.ravel())
        cols.append(np.roll(site, -1, axis=axis).ravel())
        hop = -np.ones(n)
        if peierls:
            hop = hop * np.exp(2j * np.pi * rng.random(n))
        vals.append(hop)
    t = sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n))
    return (t + t.conj().T + sp.diags(rng.uniform(-W / 2, W / 2, n))).tocsr()


@pytest.fixture(scope="module", params=["real", "complex"])
def matrix(request):
    return anderson(6, seed=3, peierls=request.param == "complex")


def residuals(a, w, v):
    return np.linalg.norm(a @ v - v * w, axis=0)


@pytest.mark.parametrize("fmt", ["csr", "csc", "coo"])
@pytest.mark.parametrize("which", ["LM", "SM", "LA", "SA", "BE"])
def test_eigsh_gives_scipys_pairs(matrix, which, fmt):
    a = matrix.asformat(fmt)
    k = 5
    w, v = linops_numpy.eigsh(a, k, which=which)
    every = np.linalg.eigvalsh(matrix.toarray())
    if which == "BE" and np.iscomplexobj(matrix.data):
        # scipy's eigsh has no BE for complex matrices: both ends of the dense spectrum.
        ref = np.concatenate([every[: k // 2], every[len(every) - (k + 1) // 2 :]])
    elif which == "SM":
        # ARPACK's SM without a shift starts from a random vector and, for this matrix, now and
        # then returns the sixth smallest magnitude in place of the fourth: the dense spectrum.
        ref = every[np.argsort(np.abs(every))[:k]]
    else:
        ref = spla.eigsh(matrix, k, which=which, return_eigenvectors=False)
    assert w.shape == (k,) and v.shape == (matrix.shape[0], k)
    assert v.dtype == (np.complex128 if np.iscomplexobj(matrix.data) else np.float64)
    scale = np.abs(ref).max()
    assert np.allclose(w, np.sort(ref), rtol=1e-10, atol=1e-10 * scale)
    assert np.all(np.diff(w) >= 0)
    assert residuals(matrix, w, v).max() < 1e-10 * scale
    assert np.allclose(v.conj().T @ v, np.eye(k), atol=1e-10)


def test_eigenvalues_alone_come_in_scipys_order(matrix):
    # scipy's real eigsh gives the values alone least wanted first (BE: ascending); the same
    # order for complex matrices.
    complex_ = np.iscomplexobj(matrix.data)
    for which in ("LA", "SA", "LM", "BE")[: 3 if complex_ else 4]:
        ours = linops_numpy.eigsh(matrix, 4, which=which, return_eigenvectors=False)
        ref = spla.eigsh(matrix, 4, which=which, return_eigenvectors=False)
        if complex_:
            key = {"LA": lambda w: w, "SA": lambda w: -w, "LM": np.abs}[which]
            ref = ref[np.argsort(key(ref))]
        assert ours.shape == ref.shape == (4,)
        assert np.allclose(ours, ref, rtol=1e-10, atol=1e-12)


def test_tolerance_bounds_the_residuals(matrix):
    w, v = linops_numpy.eigsh(matrix, 6, which="SA", tol=1e-6)
    assert (residuals(matrix, w, v) <= 1e-6 * np.abs(w) * 10).all()


def test_start_vector_and_ncv_are_used():
    a = anderson(5, seed=1)
    v0 = np.ones(a.shape[0])
    w1 = linops_numpy.eigsh(a, 3, which="SA", v0=v0, ncv=8, return_eigenvectors=False)
    w2 = linops_numpy.eigsh(a, 3, which="SA", ncv=30, return_eigenvectors=False)
    assert np.allclose(w1, w2, rtol=1e-10)
    # The same call twice gives the same bits: the start is a fixed pseudo-random vector.
    assert np.array_equal(linops_numpy.eigsh(a, 3, which="SA")[1], linops_numpy.eigsh(a, 3, which="SA")[1])


class Matvec:
    """A bare operator: shape, dtype and matvec, counting its calls."""

    def __init__(self, a):
        self.a = a
        self.shape = a.shape
        self.dtype = a.dtype
        self.calls = 0

    def matvec(self, x):
        self.calls += 1
        return self.a @ x


def test_operators_call_back_into_python(matrix):
    ref = linops_numpy.eigsh(matrix, 4, which="SA", return_eigenvectors=False)
    op = Matvec(matrix)
    assert np.allclose(linops_numpy.eigsh(op, 4, which="SA", return_eigenvectors=False), ref, rtol=1e-10)
    assert op.calls > 4
    lin = spla.LinearOperator(matrix.shape, matvec=lambda x: matrix @ x, dtype=matrix.dtype)
    assert np.allclose(linops_numpy.eigsh(lin, 4, which="SA", return_eigenvectors=False), ref, rtol=1e-10)


def test_an_exception_in_matvec_comes_through():
    a = anderson(3)

    class Broken(Matvec):
        def matvec(self, x):
            raise ZeroDivisionError("inside matvec")

    with pytest.raises(ZeroDivisionError, match="inside matvec"):
        linops_numpy.eigsh(Broken(a), 2)


class Huge:
    """An operator of 10^12 rows that must never be applied."""

    shape = (10**12, 10**12)
    dtype = np.float64

    def matvec(self, x):
        raise AssertionError("applied")


def nonsymmetric():
    a = anderson(3).tolil()
    a[0, 1] += 0.5
    return a.tocsr()


def imaginary_diagonal():
    return (anderson(3, peierls=True) + 1e-3j * sp.eye(27)).tocsr()


ERRORS = [
    (lambda: linops_numpy.eigsh(anderson(3), 0), ValueError, "k must be from 1 to n - 1 = 26"),
    (lambda: linops_numpy.eigsh(anderson(3), 27), ValueError, "k must be from 1 to n - 1 = 26"),
    (lambda: linops_numpy.eigsh(sp.random(3, 4, format="csr"), 1), ValueError, "square matrix"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, which="LR"), ValueError, "which must be one of"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, sigma=0.5, which="SA"), NotImplementedError, "only which='LM'"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, sigma=1j), TypeError, "sigma must be a real number"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, sigma="0"), TypeError, "sigma must be a real number"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, sigma=np.nan), ValueError, "sigma must be finite"),
    (lambda: linops_numpy.eigsh(np.eye(4), 2), TypeError, "dense array"),
    (lambda: linops_numpy.eigsh([1, 2], 2), TypeError, "expected a scipy.sparse"),
    (lambda: linops_numpy.eigsh(anderson(3), 3, ncv=3), ValueError, "ncv must be from k \\+ 1"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, v0=np.ones(5)), ValueError, "v0 must have shape \\(27,\\)"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, v0=np.zeros(27)), ValueError, "v0 must be a finite"),
    (lambda: linops_numpy.eigsh(anderson(3), 2, tol=-1.0), ValueError, "tol must be"),
    (lambda: linops_numpy.eigsh(anderson(3), True), TypeError, "k must be an integer, got True"),
    (lambda: linops_numpy.eigsh(anderson(3), 2.0), TypeError, "k must be an integer, got 2.0"),
    (lambda: linops_numpy.eigsh(nonsymmetric(), 2, check_hermitian=True), ValueError, "not symmetric"),
    (lambda: linops_numpy.eigsh(imaginary_diagonal(), 2, check_hermitian=True), ValueError, "not Hermitian"),
    (lambda: linops_numpy.eigsh(sp.csr_matrix(np.full((4, 4), np.nan)), 1), ValueError, "not finite"),
    (lambda: linops_numpy.eigsh(Huge(), 6), MemoryError, "needs about .* GB .*Lanczos basis"),
    (lambda: linops_numpy.dos_kpm(Huge(), [0.0]), MemoryError, "needs about .* GB"),
    (lambda: linops_numpy.dos_kpm(anderson(3), [0.0], kernel="gauss"), ValueError, "kernel must be"),
    (lambda: linops_numpy.dos_kpm(anderson(3), [0.0], sites=[27]), ValueError, "site 27 is outside"),
    (lambda: linops_numpy.dos_kpm(anderson(3), [0.0], moments=1), ValueError, "moments must be at least 2"),
    (lambda: linops_numpy.dos_kpm(anderson(3), [0.0], bounds=(-1, 1)), ValueError, "outside the bounds"),
]


def gapped(complex_):
    """A chain whose levels fill [-5, -1] and [1, 5]: alternating on-site energies +-3."""
    n = 400
    hop = -np.ones(n - 1) * (np.exp(0.3j) if complex_ else 1.0)
    return sp.diags([hop, 3.0 * (-1.0) ** np.arange(n), hop.conj()], [-1, 0, 1], format="csr")


# sigma: inside the spectrum (near its middle, near an end, on a degenerate level of the clean
# lattice, in a gap), beyond it, and small orders solved densely; against scipy's shift-invert.
SHIFTS = [
    ("anderson L=8", lambda c: anderson(8, seed=4, peierls=c), 0.0, 6),
    ("anderson L=8 near the bottom", lambda c: anderson(8, seed=4, peierls=c), -6.0, 4),
    ("anderson L=7 k=12", lambda c: anderson(7, seed=2, peierls=c), 1.3, 12),
    ("clean L=6, degenerate", lambda c: anderson(6, W=0.0, seed=1, peierls=c), 0.7, 5),
    ("in a gap", lambda c: gapped(c), 0.3, 6),
    ("beyond the top", lambda c: anderson(6, seed=4, peierls=c), 40.0, 3),
    ("dense order 27", lambda c: anderson(3, seed=4, peierls=c), 0.2, 4),
]


@pytest.mark.parametrize("label, build, sigma, k", SHIFTS, ids=[case[0] for case in SHIFTS])
@pytest.mark.parametrize("kind", ["real", "complex"])
def test_sigma_gives_the_pairs_nearest_the_shift(label, build, sigma, k, kind):
    a = build(kind == "complex")
    w, v = linops_numpy.eigsh(a, k, sigma=sigma)
    every = np.linalg.eigvalsh(a.toarray())
    nearest = np.sort(every[np.argsort(np.abs(every - sigma), kind="stable")[:k]])
    if label != "clean L=6, degenerate":
        # a degenerate level cut by k has no one answer for scipy either
        ref = np.sort(spla.eigsh(a, k, sigma=sigma, return_eigenvectors=False))
        assert np.allclose(ref, nearest, rtol=1e-10, atol=1e-10)
    assert w.shape == (k,) and v.shape == (a.shape[0], k)
    assert np.allclose(w, nearest, rtol=1e-10, atol=1e-10 * np.abs(every).max())
    assert residuals(a, w, v).max() < 1e-9 * np.abs(every).max()
    assert np.allclose(v.conj().T @ v, np.eye(k), atol=1e-10)
    alone = linops_numpy.eigsh(a, k, sigma=sigma, return_eigenvectors=False)
    assert np.allclose(alone, w, rtol=1e-10, atol=1e-12)


def test_sigma_through_an_operator_and_a_start_vector():
    a = anderson(7, seed=5)
    op = spla.aslinearoperator(a)
    n = a.shape[0]
    w = linops_numpy.eigsh(op, 4, sigma=0.5, v0=np.ones(n), return_eigenvectors=False)
    ref = spla.eigsh(a, 4, sigma=0.5, return_eigenvectors=False)
    assert np.allclose(np.sort(w), np.sort(ref), rtol=1e-10, atol=1e-10)


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_bad_csr_structure_is_an_error_not_a_crash():
    a = anderson(3)
    bad = sp.csr_matrix((a.data, a.indices.copy(), a.indptr), shape=a.shape)
    bad.indices[5] = 1000
    with pytest.raises(ValueError, match="outside 0 to n - 1"):
        linops_numpy.eigsh(bad, 2)


def test_hermitian_matrices_pass_the_check(matrix):
    linops_numpy.eigsh(matrix, 2, check_hermitian=True)
    linops_numpy.eigsh(matrix.tocsc(), 2, check_hermitian=True)


def test_no_convergence_carries_the_converged_pairs():
    a = anderson(8, seed=2)
    with pytest.raises(linops_numpy.NoConvergence, match="no convergence after 2 restarts") as caught:
        linops_numpy.eigsh(a, 6, which="SM", ncv=10, maxiter=2)
    e = caught.value
    assert isinstance(e, RuntimeError)
    assert e.eigenvectors.shape == (a.shape[0], len(e.eigenvalues))
    if len(e.eigenvalues):
        assert residuals(a, e.eigenvalues, e.eigenvectors).max() < 1e-8


INTERRUPT = """
import os, signal, threading, time
import numpy as np, scipy.sparse as sp
import linops_numpy
n = 200000
a = sp.diags([-np.ones(n - 1), 2 * np.ones(n), -np.ones(n - 1)], [-1, 0, 1], format="csr")
sent = []
def ctrl_c():
    time.sleep(0.5)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
for call in (lambda: linops_numpy.eigsh(a, 6, which="SM", ncv=13, maxiter=10**9),
             lambda: linops_numpy.dos_kpm(a, [0.0], moments=10**8, random_vectors=1)):
    sent.clear()
    threading.Thread(target=ctrl_c).start()
    try:
        call()
        print("finished")
    except KeyboardInterrupt:
        print("interrupted after %.3f s" % (time.monotonic() - sent[0]))
w = linops_numpy.eigsh(a[:100, :100], 2, which="LA", return_eigenvectors=False)
print("usable", np.allclose(w, 2 - 2 * np.cos(np.pi * np.arange(99, 101) / 101)))
"""


def test_ctrl_c_stops_a_long_solve_and_leaves_the_process_usable():
    child = run_python(INTERRUPT, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.split("\n")
    assert [line.split(" after")[0] for line in lines[:2]] == ["interrupted", "interrupted"], child.stdout
    # The answer comes between two steps of a few milliseconds; a generous bound for a loaded
    # machine (without the check the solve would run for hours).
    assert all(float(line.split()[2]) < 10 for line in lines[:2])
    assert lines[2] == "usable True"


def chebyshev_moments(a, start, lo, hi, count):
    """The same recursion in numpy: mu_n = <r|T_n(b)|r> with b = (a - c) / h."""
    c, h = (hi + lo) / 2, (hi - lo) / 2
    b = (a - c * sp.eye(a.shape[0])) / h
    t0, t1 = start, b @ start
    mu = [np.vdot(start, t0).real, np.vdot(start, t1).real]
    while len(mu) < count:
        t0, t1 = t1, 2 * (b @ t1) - t0
        mu.append(np.vdot(start, t1).real)
    return np.array(mu[:count])


def test_local_moments_match_numpy(matrix):
    sites = [0, 7, 100]
    mu, bounds = linops_numpy.kpm_moments(matrix, 64, sites=sites, bounds=(-9.0, 9.5))
    assert bounds == (-9.0, 9.5) and mu.shape == (3, 64)
    for row, s in zip(mu, sites):
        e = np.zeros(matrix.shape[0], dtype=matrix.dtype)
        e[s] = 1
        assert np.allclose(row, chebyshev_moments(matrix, e, -9.0, 9.5, 64), rtol=0, atol=1e-10)


def test_stochastic_moments_match_numpy_on_the_documented_vectors(matrix):
    R, seed, n = 3, 1234, matrix.shape[0]
    mu, (lo, hi) = linops_numpy.kpm_moments(matrix, 33, random_vectors=R, seed=seed)
    # The estimated bounds hold the spectrum, with room.
    w = np.linalg.eigvalsh(matrix.toarray())
    assert lo < w[0] and w[-1] < hi and hi - lo < 1.2 * (w[-1] - w[0])
    ref = np.zeros(33)
    for s in linops_numpy.spawn_seeds(R, seed):
        u = np.random.default_rng(s).random(n)
        r = np.exp(2j * np.pi * u) if np.iscomplexobj(matrix.data) else np.where(u < 0.5, -1.0, 1.0)
        ref += chebyshev_moments(matrix, r, lo, hi, 33) / (n * R)
    assert np.allclose(mu, ref, rtol=0, atol=1e-10)
    again, _ = linops_numpy.kpm_moments(matrix, 33, random_vectors=R, seed=seed)
    assert np.array_equal(mu, again)
    other, _ = linops_numpy.kpm_moments(matrix, 33, random_vectors=R, seed=seed + 1)
    assert not np.array_equal(mu, other)


def test_dos_approaches_the_exact_density(matrix):
    w = np.linalg.eigvalsh(matrix.toarray())
    energies = np.linspace(-9, 9, 2001)
    dos = linops_numpy.dos_kpm(matrix, energies, moments=128, random_vectors=16, seed=5)
    de = energies[1] - energies[0]
    assert abs(dos.sum() * de - 1) < 1e-3
    # The stochastic trace's error: about sqrt(2 sum |a_ij|^2 / R) / n.
    assert abs((energies * dos).sum() * de - w.mean()) < 0.25
    # Counting below E against the exact count, to the resolution of 128 moments.
    count = np.cumsum(dos) * de
    exact = np.searchsorted(w, energies) / len(w)
    assert np.abs(count - exact).max() < 0.05
    # The local densities of all sites average to the exact (unbiased) density.
    ldos = linops_numpy.dos_kpm(matrix, energies, moments=128, sites=np.arange(matrix.shape[0]))
    assert ldos.shape == (matrix.shape[0], energies.size)
    assert np.abs(np.cumsum(ldos.mean(axis=0)) * de - exact).max() < 0.05


def test_the_same_results_whatever_the_thread_count():
    a = anderson(34, seed=9, peierls=True)  # 39304 rows: 10 chunks of rows, run in parallel
    runs = []
    for threads in (1, 4):
        with threadpool_limits(threads, user_api="openmp"):
            assert [p["num_threads"] for p in linops_numpy.threadpool_info() if p["user_api"] == "openmp"] == [threads]
            runs.append(
                (
                    linops_numpy.eigsh(a, 3, which="SA"),
                    linops_numpy.dos_kpm(a, np.linspace(-8, 8, 50), moments=64, random_vectors=2, seed=7),
                )
            )
    (w1, v1), d1 = runs[0]
    (w4, v4), d4 = runs[1]
    assert np.array_equal(w1, w4) and np.array_equal(v1, v4) and np.array_equal(d1, d4)


def stochastic_reference(a, R, seed, lo, hi, count):
    """kpm_moments' documented estimate, vector by vector in numpy."""
    n = a.shape[0]
    ref = np.zeros(count)
    for s in linops_numpy.spawn_seeds(R, seed):
        u = np.random.default_rng(s).random(n)
        r = np.exp(2j * np.pi * u) if np.iscomplexobj(a.data) else np.where(u < 0.5, -1.0, 1.0)
        ref += chebyshev_moments(a, r, lo, hi, count) / (n * R)
    return ref


def with_int64_indices(a):
    b = a.copy()
    b.indices, b.indptr = b.indices.astype(np.int64), b.indptr.astype(np.int64)
    return b


# Every form the block step meets: CSR, CSC (the conjugated entries), 64-bit indices, and an
# operator with a matvec only (the block made of one product a vector).
FORMS = {
    "csr": lambda a: a,
    "csc": lambda a: a.tocsc(),
    "int64": with_int64_indices,
    "operator": lambda a: spla.LinearOperator(a.shape, matvec=lambda x: a @ x, dtype=a.dtype),
}


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("R", [1, 2, 8, 17])  # widths compiled apart, and one at run time
def test_the_block_of_random_vectors_gives_numpys_moments(matrix, form, R):
    mu, _ = linops_numpy.kpm_moments(FORMS[form](matrix), 24, random_vectors=R, seed=77, bounds=(-9.0, 9.5))
    assert np.allclose(mu, stochastic_reference(matrix, R, 77, -9.0, 9.5, 24), rtol=0, atol=1e-10)


def test_many_sites_are_taken_a_block_at_a_time(matrix):
    sites = list(range(0, 200, 9)) + [5, 5]  # 25 starts, one site twice
    mu, _ = linops_numpy.kpm_moments(matrix, 20, sites=sites, bounds=(-9.0, 9.5))
    assert mu.shape == (len(sites), 20)
    for row, s in zip(mu, sites):
        e = np.zeros(matrix.shape[0], dtype=matrix.dtype)
        e[s] = 1
        assert np.allclose(row, chebyshev_moments(matrix, e, -9.0, 9.5, 20), rtol=0, atol=1e-10)


def test_rows_of_uneven_length_give_the_same_moments_whatever_the_thread_count():
    # 39304 rows, the first 3000 coupled to each other through 40 extra entries a row: the
    # threads' shares of rows differ from their shares of entries.
    a = anderson(34, seed=4)
    rng = np.random.default_rng(2)
    rows = np.repeat(np.arange(3000), 40)
    extra = sp.coo_matrix((rng.normal(size=rows.size) * 0.05, (rows, rng.integers(0, 3000, rows.size))), shape=a.shape)
    a = (a + extra + extra.T).tocsr()
    runs = []
    for threads in (1, 3, 4):
        with threadpool_limits(threads, user_api="openmp"):
            runs.append([linops_numpy.kpm_moments(a, 32, random_vectors=R, seed=3)[0] for R in (1, 8)])
    assert all(np.array_equal(x, y) for run in runs[1:] for x, y in zip(runs[0], run))
    lo, hi = linops_numpy.kpm_moments(a, 2, random_vectors=1, seed=3)[1]
    assert np.allclose(runs[0][1], stochastic_reference(a, 8, 3, lo, hi, 32), rtol=0, atol=1e-10)
