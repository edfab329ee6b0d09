"""dsyevd on the upper triangle (what Armadillo's eig_sym passes) against the lower one (what
numpy.linalg.eigh passes), in every OpenBLAS in reach, on one symmetric matrix, interleaved.

    .venv/py311/bin/python benchmarks/analysis/syevd_uplo.py THREADS N ROUNDS
"""

import ctypes as C
import os
import statistics
import sys
import time

THREADS, N, ROUNDS = (int(v) for v in sys.argv[1:4])
os.environ["OPENBLAS_NUM_THREADS"] = str(THREADS)

import numpy as np  # noqa: E402
from threadpoolctl import threadpool_info, threadpool_limits  # noqa: E402

numpy_lib = next(p["filepath"] for p in threadpool_info()
                 if p["user_api"] == "blas" and "numpy.libs" in p["filepath"])
LIBS = {"numpy's OpenBLAS": (C.CDLL(numpy_lib), C.c_int64, "scipy_dsyevd_64_"),
        "Debian's OpenBLAS": (C.CDLL("/usr/lib/x86_64-linux-gnu/openblas-pthread/liblapack.so.3"),
                              C.c_int32, "dsyevd_")}
try:
    import scipy_openblas32
    LIBS["scipy-openblas32 wheel"] = (
        C.CDLL(os.path.join(scipy_openblas32.get_lib_dir(), "libscipy_openblas.so")), C.c_int32, "scipy_dsyevd_")
except ImportError:
    pass
threadpool_limits(THREADS)

a = np.random.default_rng(0).random((N, N))
a = a + a.T


def syevd(lib, int_t, name, uplo):
    f = getattr(lib, name)
    lwork, liwork = 1 + 6 * N + 2 * N * N, 3 + 5 * N
    w, work = np.empty(N), np.empty(lwork)
    iwork = np.empty(liwork, np.int64 if int_t is C.c_int64 else np.int32)
    info = int_t(0)

    def ref(v):
        return C.byref(int_t(v))

    def run():
        b = np.asfortranarray(a).copy(order="F")
        f(b"V", uplo, ref(N), b.ctypes.data_as(C.c_void_p), ref(N), w.ctypes.data_as(C.c_void_p),
          work.ctypes.data_as(C.c_void_p), ref(lwork), iwork.ctypes.data_as(C.c_void_p), ref(liwork),
          C.byref(info), C.c_size_t(1), C.c_size_t(1))
    return run


contenders = {"%s %s" % (k, u.decode()): syevd(*v, u) for k, v in LIBS.items() for u in (b"U", b"L")}
contenders["numpy.linalg.eigh"] = lambda: np.linalg.eigh(a)
times = {k: [] for k in contenders}
for fn in contenders.values():
    fn()
order = list(contenders.items())
for _ in range(ROUNDS):
    for k, fn in order:
        t = time.perf_counter()
        fn()
        times[k].append(time.perf_counter() - t)
    order = order[1:] + order[:1]
print("dsyevd n=%d, %d threads, median of %d" % (N, THREADS, ROUNDS))
for k, ts in times.items():
    print("  %-28s %8.1f ms" % (k, statistics.median(ts) * 1e3))
