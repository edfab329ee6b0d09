"""linops_numpy's sparse Hermitian solvers on the 3D Anderson model (W = 4, L^3 sites, 7
non-zeros a row): the lowest 10 pairs, real and with Peierls phases, against
scipy.sparse.linalg.eigsh (ARPACK) and, where it is installed, PRIMME's primme.eigsh; the six
pairs nearest sigma = 0 against scipy's shift-invert; the CSR product (timed as kpm_moments steps, one product
each) against a triad's memory bandwidth; the KPM density against a scipy block recursion."""

import concurrent.futures
import os

import numpy as np

from .timing import Case

MOMENTS = 256
VECTORS = 8
BOUNDS = (-8.5, 8.5)  # the spectrum of W = 4 lies in [-8, 8]
STEPS = 32  # products a call of the CSR product case


def anderson(L, W=4.0, seed=1, peierls=False):
    """The periodic L^3 Anderson model; with `peierls` a random phase on every bond (complex)."""
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    n = L**3
    site = np.arange(n).reshape(L, L, L)
    rows = np.concatenate([site.ravel()] * 3)
    cols = np.concatenate([np.roll(site, -1, axis=axis).ravel() for axis in range(3)])
    values = -np.ones(3 * n)
    onsite = rng.uniform(-W / 2, W / 2, n)
    if peierls:
        values = values * np.exp(2j * np.pi * rng.random(3 * n))
    hop = sp.coo_matrix((values, (rows, cols)), shape=(n, n))
    return (hop + hop.conj().T + sp.diags(onsite)).tocsr()


def shift_sizes(plan):
    """The states nearest a shift: L = 40 in a full run (scipy's shift-invert there takes
    minutes and gigabytes, and runs out of memory at L = 60), the quick run's smallest size."""
    return [40] if max(plan["sparse"]) >= 60 else [min(plan["sparse"])]


def _threads():
    return int(os.environ.get("OMP_NUM_THREADS", "1"))


def triad(n, repeats):
    """a = b + c over n float64 elements (STREAM's add: 24 bytes an element, as its triad),
    `repeats` times, in row blocks on the OpenMP thread count's worth of Python threads (numpy
    lets go of the interpreter lock)."""
    b, c, a = np.ones(n), np.ones(n), np.empty(n)
    parts = max(1, _threads())
    edges = np.linspace(0, n, parts + 1).astype(int)
    pool = concurrent.futures.ThreadPoolExecutor(parts)

    def block(k):
        lo, hi = edges[k], edges[k + 1]
        for _ in range(repeats):
            np.add(b[lo:hi], c[lo:hi], out=a[lo:hi])

    def run():
        list(pool.map(block, range(parts)))

    return run


def spmv_bytes(a):
    """One fused Chebyshev step: the CSR arrays once, x read, y read and written."""
    return a.nnz * (a.data.itemsize + a.indices.itemsize) + a.indptr.nbytes + 3 * a.shape[0] * 8


def scipy_kpm(a, bounds, moments=MOMENTS, vectors=VECTORS, seed=5):
    """The reference: the same doubling recursion on an n x R block, scipy's CSR times dense."""
    import scipy.sparse as sp

    lo, hi = bounds
    c, h = (hi + lo) / 2, (hi - lo) / 2
    b = ((a - c * sp.identity(a.shape[0], format="csr")) / h).tocsr()
    r = np.where(np.random.default_rng(seed).random((a.shape[0], vectors)) < 0.5, -1.0, 1.0)
    t0, t1 = r, b @ r
    mu0, mu1 = np.einsum("ij,ij->", r, t0), np.einsum("ij,ij->", r, t1)
    mu = [mu0, mu1]
    while len(mu) < moments:
        mu.append(2 * np.einsum("ij,ij->", t1, t1) - mu0)
        t0, t1 = t1, 2 * (b @ t1) - t0
        mu.append(2 * np.einsum("ij,ij->", t1, t0) - mu1)
    return np.array(mu[:moments])


def cases(plan):
    import scipy.sparse.linalg as spla

    import linops_numpy as ln

    try:
        import primme  # type: ignore[import-not-found]
    except ImportError:
        primme = None
    for L in plan["sparse"]:
        a = anderson(L)
        contenders = [
            ("linops_numpy.eigsh", lambda a=a: ln.eigsh(a, 10, which="SA")),
            ("scipy eigsh (ARPACK)", lambda a=a: spla.eigsh(a, 10, which="SA")),
        ]
        if primme is not None:
            contenders.append(("primme.eigsh", lambda a=a: primme.eigsh(a, 10, which="SA")))
        yield Case("Anderson lowest 10 W=4", L, contenders, note="n = L^3, which='SA', tol=0")
    for L in plan["sparse"]:
        a = anderson(L, peierls=True)
        contenders = [
            ("linops_numpy.eigsh", lambda a=a: ln.eigsh(a, 10, which="SA")),
            ("scipy eigsh (ARPACK)", lambda a=a: spla.eigsh(a, 10, which="SA")),
        ]
        if primme is not None:
            contenders.append(("primme.eigsh", lambda a=a: primme.eigsh(a, 10, which="SA")))
        yield Case("Anderson lowest 10 W=4 Peierls", L, contenders, note="complex, which='SA', tol=0")
    for L in shift_sizes(plan):
        a = anderson(L)
        contenders = [
            ("linops_numpy.eigsh", lambda a=a: ln.eigsh(a, 6, sigma=0.0)),
            ("scipy shift-invert", lambda a=a: spla.eigsh(a, 6, sigma=0.0)),
        ]
        yield Case("Anderson nearest sigma=0", L, contenders, note="6 pairs nearest E = 0")
    for L in plan["sparse"]:
        a = anderson(L)
        contenders = [
            ("linops_numpy CSR product", lambda a=a: ln.kpm_moments(a, 2 * STEPS, sites=[0], bounds=BOUNDS)),
            ("triad (same bytes)", triad(spmv_bytes(a) // 24, STEPS)),
            ("scipy CSR @ vector", lambda a=a: [a @ np.ones(a.shape[0]) for _ in range(STEPS)]),
        ]
        yield Case("Anderson CSR product", L, contenders, note="%d products a call" % STEPS)
    for L in plan["sparse"]:
        a = anderson(L)
        contenders = [
            (
                "linops_numpy.kpm_moments",
                lambda a=a: ln.kpm_moments(a, MOMENTS, random_vectors=VECTORS, seed=5, bounds=BOUNDS),
            ),
            ("scipy block recursion", lambda a=a: scipy_kpm(a, BOUNDS)),
        ]
        yield Case("Anderson KPM moments", L, contenders, note="%d moments, %d vectors" % (MOMENTS, VECTORS))


def _ratio(res, peer):
    return res["contenders"][peer]["paired_ratio"]


def _goal(text, value, limit, at_least=False):
    met = value >= limit if at_least else value <= limit
    return {"goal": text, "measured": "%.2f" % value, "met": met, "value": value}


def goals(results):
    out = []
    for res in results:
        group, size = res["group"], res["size"]
        label = "%s L=%d" % (group, size)
        if group.startswith("Anderson lowest 10") and size >= 100:
            limit = 0.5 if _threads() == 1 else 0.1
            out.append(
                _goal("%s: ours/scipy eigsh <= %.2f" % (label, limit), _ratio(res, "scipy eigsh (ARPACK)"), limit)
            )
            if "primme.eigsh" in res["contenders"]:
                limit = 1.0 if _threads() == 1 else 0.5
                out.append(_goal("%s: ours/PRIMME <= %.2f" % (label, limit), _ratio(res, "primme.eigsh"), limit))
        elif group.startswith("Anderson nearest sigma") and size >= 40:
            out.append(_goal("%s: ours/scipy shift-invert <= 0.10" % label, _ratio(res, "scipy shift-invert"), 0.1))
        elif group.startswith("Anderson CSR product"):
            # bandwidth fraction: the triad moves the same bytes, so its time over ours
            ratio = 1.0 / _ratio(res, "triad (same bytes)")
            out.append(_goal("%s: ours / triad bandwidth >= 0.70" % label, ratio, 0.7, at_least=True))
        elif group.startswith("Anderson KPM moments") and _threads() > 1:
            out.append(_goal("%s: ours/scipy block <= 0.10" % label, _ratio(res, "scipy block recursion"), 0.1))
    return out
