"""Eigen decompositions, product, inverse and determinant against numpy, on identical data."""

import ctypes

import numpy as np
from linops_output import captured_output

from . import data
from .timing import Case

_TRIANGLES = "Armadillo's eig_sym reads the upper triangle, numpy's eigh the lower unless asked"


def _symmetric_contenders(op, a):
    # The goal is against numpy as users call it; the upper-triangle call runs the same LAPACK
    # path as ours, so it tells the libraries apart from the choice of triangle.
    return [
        ("linops eigen", op.eigen),
        ("numpy.linalg.eigh", lambda: np.linalg.eigh(a)),
        ("numpy eigh UPLO='U'", lambda: np.linalg.eigh(a, UPLO="U")),
    ]


def eigen_cases(sizes, gen_sizes):
    for n in sizes:
        op, a = data.symmetric_real(n)
        yield Case(
            "eigen real symmetric",
            n,
            _symmetric_contenders(op, a) + _direct_dsyevd(a),
            note="dsyevd both; " + _TRIANGLES,
        )
    for n in sizes:
        op, a = data.hermitian_complex(n)
        yield Case("eigen complex Hermitian", n, _symmetric_contenders(op, a), note="zheevd both; " + _TRIANGLES)
    for n in gen_sizes:
        op, a = data.uniform_real(n)
        yield Case(
            "eigen real general",
            n,
            [("linops eigen", op.eigen), ("numpy.linalg.eig", lambda a=a: np.linalg.eig(a))] + _direct_dgeev(a),
            note="dgeev both",
        )


def _linops_lapack(name="scipy_dgeev_"):
    """A routine of the LAPACK that linops calls (its OpenBLAS, not numpy's), or None where it
    is not found."""
    from threadpoolctl import threadpool_info

    import linops  # noqa: F401  (loads the library)

    for pool in threadpool_info():
        path = pool.get("filepath", "")
        if pool.get("internal_api") == "openblas" and "libscipy_openblas.so" in path:
            lib = ctypes.CDLL(path)
            return getattr(lib, name, None)
    return None


def _direct_dsyevd(a):
    """dsyevd called straight from Python in linops's own OpenBLAS with the arguments that
    eigen passes (a copy of the matrix, its upper triangle, Armadillo's workspace of
    1 + 6 n + 2 n^2): the same values and vectors bit for bit, with nothing of ours around it."""
    syevd = _linops_lapack("scipy_dsyevd_")
    if syevd is None:
        return []
    n = a.shape[0]
    c_int = ctypes.c_int
    lwork, liwork = 1 + 6 * n + 2 * n * n, 3 + 5 * n

    def run():
        x = np.array(a, order="F")
        w, work, iwork = np.empty(n), np.empty(lwork), np.empty(liwork, dtype=np.int32)
        info = c_int(0)
        ptr = lambda v: v.ctypes.data_as(ctypes.c_void_p)  # noqa: E731
        syevd(
            b"V", b"U", ctypes.byref(c_int(n)), ptr(x), ctypes.byref(c_int(n)), ptr(w),
            ptr(work), ctypes.byref(c_int(lwork)), ptr(iwork), ctypes.byref(c_int(liwork)),
            ctypes.byref(info), ctypes.c_size_t(1), ctypes.c_size_t(1),
        )  # fmt: skip
        if info.value != 0:
            raise RuntimeError("dsyevd info %d" % info.value)

    return [(DIRECT_DSYEVD, run)]


DIRECT_DSYEVD = "dsyevd direct (linops's OpenBLAS, same arguments)"


def _direct_dgeev(a):
    """dgeev called straight from Python in linops's own OpenBLAS with the arguments that linops
    passes (a copy of the matrix, right vectors only, a workspace of 64 n): what a decomposition
    costs with nothing of ours around it."""
    geev = _linops_lapack()
    if geev is None:
        return []
    n = a.shape[0]
    c_int = ctypes.c_int
    out = {name: np.empty(size) for name, size in (("wr", n), ("wi", n), ("vl", 1), ("work", 64 * n))}
    vr = np.empty((n, n), order="F")

    def run():
        x = np.array(a, order="F")
        info = c_int(0)
        ptr = lambda v: v.ctypes.data_as(ctypes.c_void_p)  # noqa: E731
        geev(
            b"N", b"V", ctypes.byref(c_int(n)), ptr(x), ctypes.byref(c_int(n)),
            ptr(out["wr"]), ptr(out["wi"]), ptr(out["vl"]), ctypes.byref(c_int(1)),
            ptr(vr), ctypes.byref(c_int(n)), ptr(out["work"]), ctypes.byref(c_int(64 * n)),
            ctypes.byref(info),
        )  # fmt: skip
        if info.value != 0:
            raise RuntimeError("dgeev info %d" % info.value)

    return [(DIRECT_DGEEV, run)]


DIRECT_DGEEV = "dgeev direct (linops's OpenBLAS, same arguments)"


def product_cases(sizes):
    for n in sizes:
        x, a = data.uniform_real(n)
        y, b = data.uniform_real(n)
        yield Case(
            "product real",
            n,
            [("linops a * b", lambda x=x, y=y: x * y), ("numpy a @ b", lambda a=a, b=b: a @ b)],
            note="dgemm both",
        )


def inverse_det_cases(sizes):
    for n in sizes:
        op, a = data.uniform_real(n)
        yield Case(
            "inverse real",
            n,
            [("linops inverse", op.inverse), ("numpy.linalg.inv", lambda a=a: np.linalg.inv(a))],
            note="ours getrf+getri, numpy getrf+getrs",
        )
    for n in sizes:
        op, a = data.moderate_det_real(n)
        yield Case(
            "det real",
            n,
            [("linops det", op.det), ("numpy.linalg.det", lambda a=a: np.linalg.det(a))],
            note="getrf both",
        )


def _sample(n, k=32, seed=5):
    rng = np.random.default_rng(seed)
    return list(zip(rng.integers(0, n, k).tolist(), rng.integers(0, n, k).tolist()))


def _max_rel(ours, ref):
    ours = np.asarray(ours)
    ref = np.asarray(ref)
    return float(np.max(np.abs(ours - ref)) / max(float(np.max(np.abs(ref))), 1e-300))


def _printed_eigenvalues(op, n):
    lines = [ln for ln in captured_output(op.print_eigen).splitlines() if ln.strip()]
    return np.array([float(ln) for ln in lines[:n]])


def correctness(n):
    """Relative deviations of our results from numpy's at one size: a wrong BLAS kernel
    (a CPU type forced off, a broken build) shows here, not only as a time."""
    found = {}
    op, a = data.symmetric_real(n)
    op.eigen()
    found["eigen real symmetric (printed values)"] = _max_rel(_printed_eigenvalues(op, n), np.linalg.eigvalsh(a))
    op, a = data.hermitian_complex(n)
    op.eigen()
    found["eigen complex Hermitian (printed values)"] = _max_rel(_printed_eigenvalues(op, n), np.linalg.eigvalsh(a))
    x, a = data.uniform_real(n)
    y, b = data.uniform_real(n)
    prod, ref = x * y, a @ b
    found["product"] = _max_rel([prod.get(i, j) for i, j in _sample(n)], [ref[i, j] for i, j in _sample(n)])
    inv, ref = x.inverse(), np.linalg.inv(a)
    found["inverse"] = _max_rel([inv.get(i, j) for i, j in _sample(n)], [ref[i, j] for i, j in _sample(n)])
    op, a = data.moderate_det_real(n)
    found["det"] = _max_rel([op.det()], [np.linalg.det(a)])
    return found
