"""Splits a linops/numpy gap into Armadillo's share and the library's share.

Calls the same LAPACK/BLAS routine four ways on identical data, interleaved, at the same
thread count: through linops, directly in the OpenBLAS that linops resolves to (Debian's,
LP64), directly in the OpenBLAS bundled with numpy (ILP64, `scipy_` prefix), and through
numpy. linops minus the direct call is what Armadillo and the binding add; the two direct
calls differ only by the OpenBLAS build. With the scipy-openblas32 wheel installed, its library
is called directly too.

    .venv/py311/bin/python benchmarks/analysis/lapack_direct.py [--threads N] [--sizes 1000,2000]
"""

import argparse
import ctypes as C
import os
import statistics
import sys
import time

p = argparse.ArgumentParser()
p.add_argument("--threads", type=int, default=4)
p.add_argument("--sizes", default="1000,2000")
p.add_argument("--repeats", type=int, default=7)
args = p.parse_args()
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ[var] = str(args.threads)

import numpy as np  # noqa: E402
from threadpoolctl import threadpool_info, threadpool_limits  # noqa: E402

import linops  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench import data  # noqa: E402

threadpool_limits(args.threads)
paths = {p["prefix"]: p["filepath"] for p in threadpool_info() if p["user_api"] == "blas"}
versions = {p["prefix"]: p["version"] for p in threadpool_info() if p["user_api"] == "blas"}
DEBIAN = C.CDLL("/usr/lib/x86_64-linux-gnu/openblas-pthread/liblapack.so.3")
NUMPYS = C.CDLL(paths["libscipy_openblas"])


class Lib:
    def __init__(self, lib, int_t, fmt):
        self.lib, self.int_t, self.fmt = lib, int_t, fmt

    def fn(self, name):
        return getattr(self.lib, self.fmt % name)

    def i(self, v):
        return C.byref(self.int_t(v))


LIBS = {"debian %s" % versions["libopenblas"]: Lib(DEBIAN, C.c_int32, "%s_"),
        "numpy's %s" % versions["libscipy_openblas"]: Lib(NUMPYS, C.c_int64, "scipy_%s_64_")}
try:  # the scipy-openblas32 wheel, when installed (32-bit integers, like Armadillo's calls)
    import scipy_openblas32
    WHEEL = C.CDLL(os.path.join(scipy_openblas32.get_lib_dir(), "libscipy_openblas.so"))
    LIBS["wheel %s" % scipy_openblas32.__version__] = Lib(WHEEL, C.c_int32, "scipy_%s_")
    threadpool_limits(args.threads)
except ImportError:
    pass
ONE = C.c_size_t(1)


def ptr(a):
    return a.ctypes.data_as(C.c_void_p)


def syevd(lib, a, complex_):
    """dsyevd / zheevd with 'V', 'U', as Armadillo and numpy call them; the copy is part of the work."""
    n = a.shape[0]
    name = "zheevd" if complex_ else "dsyevd"
    f = lib.fn(name)
    w = np.empty(n)
    info = lib.int_t(0)
    work = np.empty(1, a.dtype)
    rwork = np.empty(1)
    iwork = np.empty(1, np.int64 if lib.int_t is C.c_int64 else np.int32)
    b = np.asfortranarray(a)

    def call(b, lw, lrw, liw):
        if complex_:
            f(b"V", b"U", lib.i(n), ptr(b), lib.i(n), ptr(w), ptr(work), lib.i(lw), ptr(rwork),
              lib.i(lrw), ptr(iwork), lib.i(liw), C.byref(info), ONE, ONE)
        else:
            f(b"V", b"U", lib.i(n), ptr(b), lib.i(n), ptr(w), ptr(work), lib.i(lw), ptr(iwork),
              lib.i(liw), C.byref(info), ONE, ONE)

    call(b.copy(order="F"), -1, -1, -1)
    lw, lrw, liw = int(work[0].real), int(rwork[0]), int(iwork[0])
    work = np.empty(lw, a.dtype)
    rwork = np.empty(max(lrw, 1))
    iwork = np.empty(liw, iwork.dtype)
    return lambda: call(b.copy(order="F"), lw, lrw, liw)


def gemm(lib, a, b):
    n = a.shape[0]
    f = lib.fn("dgemm")
    af, bf = np.asfortranarray(a), np.asfortranarray(b)
    one, zero = C.byref(C.c_double(1.0)), C.byref(C.c_double(0.0))

    def run():
        c = np.empty((n, n), order="F")
        f(b"N", b"N", lib.i(n), lib.i(n), lib.i(n), one, ptr(af), lib.i(n), ptr(bf), lib.i(n),
          zero, ptr(c), lib.i(n), ONE, ONE)
    return run


def getrf(lib, a):
    n = a.shape[0]
    f = lib.fn("dgetrf")
    af = np.asfortranarray(a)
    piv = np.empty(n, np.int64 if lib.int_t is C.c_int64 else np.int32)
    info = lib.int_t(0)
    return lambda: f(lib.i(n), lib.i(n), ptr(af.copy(order="F")), lib.i(n), ptr(piv), C.byref(info))


def race(label, contenders):
    times = {k: [] for k in contenders}
    for fn in contenders.values():
        fn()
    order = list(contenders.items())
    for _ in range(args.repeats):
        for k, fn in order:
            t = time.perf_counter()
            fn()
            times[k].append(time.perf_counter() - t)
        order = order[1:] + order[:1]
    ref = statistics.median(times["numpy"])
    print(label)
    for k, ts in times.items():
        m = statistics.median(ts)
        print("  %-28s %9.2f ms   %.2f x numpy" % (k, m * 1e3, m / ref))
    sys.stdout.flush()


for n in [int(s) for s in args.sizes.split(",")]:
    op, a = data.symmetric_real(n)
    race("dsyevd n=%d, %d threads" % (n, args.threads),
         dict([("linops eigen", op.eigen)] + [("direct, " + k, syevd(l, a, False)) for k, l in LIBS.items()]
              + [("numpy", lambda a=a: np.linalg.eigh(a))]))
    op, a = data.hermitian_complex(n)
    race("zheevd n=%d, %d threads" % (n, args.threads),
         dict([("linops eigen", op.eigen)] + [("direct, " + k, syevd(l, a, True)) for k, l in LIBS.items()]
              + [("numpy", lambda a=a: np.linalg.eigh(a))]))
    x, a = data.uniform_real(n)
    y, b = data.uniform_real(n)
    race("dgemm n=%d, %d threads" % (n, args.threads),
         dict([("linops a * b", lambda: x * y)] + [("direct, " + k, gemm(l, a, b)) for k, l in LIBS.items()]
              + [("numpy", lambda: a @ b)]))
    op, a = data.moderate_det_real(n)
    race("dgetrf (det) n=%d, %d threads" % (n, args.threads),
         dict([("linops det", op.det)] + [("direct, " + k, getrf(l, a)) for k, l in LIBS.items()]
              + [("numpy", lambda a=a: np.linalg.det(a))]))
