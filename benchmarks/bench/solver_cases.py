"""linops_numpy's eigen solvers on arrays: values only, the lowest pairs, stacks of small
Hamiltonians and the full decomposition, against numpy and scipy on the same arrays."""

import os

import numpy as np

from .goals import BUSY_LOOP_VS_ONE_THREAD, STACK_THREADS_VS_NUMPY
from .timing import Case

LOOP_ITEMS = 2000  # the Python loop over linops objects runs over this many items, scaled


def _hermitian(n, complex_, seed=1, count=None):
    rng = np.random.default_rng(seed)
    shape = (n, n) if count is None else (count, n, n)
    a = rng.standard_normal(shape)
    if complex_:
        a = a + 1j * rng.standard_normal(shape)
    return a + np.conj(np.swapaxes(a, -1, -2))


def _scipy():
    try:
        import scipy.linalg

        return scipy.linalg
    except ImportError:
        return None


def _loop_over_objects(stack):
    """What a script did before: one Hamiltonian object per k-point, eigen, then the arrays."""
    import linops
    import linops_numpy as ln

    cls = linops.HamiltonianComplex if np.iscomplexobj(stack) else linops.HamiltonianReal

    def run():
        h = cls()
        for item in stack[:LOOP_ITEMS]:
            ln.from_numpy(h, item)
            h.eigen()
            ln.eigen_result(h)

    return run


def cases(plan):
    import linops_numpy as ln

    sl = _scipy()
    for complex_ in (False, True):
        kind = "complex" if complex_ else "real"
        for n in plan["eigvalsh"]:
            a = _hermitian(n, complex_)
            contenders = [
                ("linops_numpy.eigvalsh", lambda a=a: ln.eigvalsh(a)),
                ("numpy.linalg.eigvalsh", lambda a=a: np.linalg.eigvalsh(a)),
            ]
            if sl:
                contenders.append(("scipy eigh(eigvals_only=True)", lambda a=a: sl.eigh(a, eigvals_only=True)))
            yield Case("eigvalsh %s" % kind, n, contenders, note="ours dsyevr/zheevr jobz=N")
    for complex_ in (False, True):
        kind = "complex" if complex_ else "real"
        for n in plan["lowest"]:
            a = _hermitian(n, complex_)
            contenders = [
                ("linops_numpy.eigh subset (0, 9)", lambda a=a: ln.eigh(a, subset_by_index=(0, 9))),
                ("linops_numpy.eigh full", lambda a=a: ln.eigh(a)),
            ]
            if sl:
                contenders.append(("scipy eigh subset (0, 9)", lambda a=a: sl.eigh(a, subset_by_index=(0, 9))))
            yield Case("lowest 10 pairs %s" % kind, n, contenders, note="ours and scipy evr")
    for n, count in plan["stacks"]:
        stack = _hermitian(n, n == 2, count=count)  # the 2 x 2 k-point Hamiltonians are complex
        kind = "complex" if n == 2 else "real"
        contenders = [
            ("linops_numpy.eigh", lambda s=stack: ln.eigh(s)),
            ("numpy.linalg.eigh", lambda s=stack: np.linalg.eigh(s)),
            ("loop over linops objects (%d items)" % min(LOOP_ITEMS, count), _loop_over_objects(stack)),
        ]
        yield Case(
            "eigh stack %d x %d %s" % (n, n, kind),
            count,
            contenders,
            note="loop timed over %d items, scaled to the stack" % min(LOOP_ITEMS, count),
        )
    for n, complex_ in plan["full"]:
        a = _hermitian(n, complex_)
        kind = "complex" if complex_ else "real"
        yield Case(
            "eigh array %s" % kind,
            n,
            [("linops_numpy.eigh", lambda a=a: ln.eigh(a)), ("numpy.linalg.eigh", lambda a=a: np.linalg.eigh(a))],
            note="dsyevd/zheevd",
        )


# Above this size evx (inverse iteration over every pair) and ev (QR iteration) take several
# times evd's time at every thread count measured: the table times them only up to it.
ALL_DRIVERS_UP_TO = 1000


def driver_cases(sizes):
    """eigh with vectors on arrays with each LAPACK driver, against driver=None and against
    numpy's eigh (evd) and scipy's default (evr): the table that driver=None is chosen from."""
    import linops_numpy as ln

    sl = _scipy()
    for complex_ in (False, True):
        kind = "complex" if complex_ else "real"
        for n in sizes:
            a = _hermitian(n, complex_)
            contenders = [
                ("linops_numpy.eigh", lambda a=a: ln.eigh(a)),
                ("numpy.linalg.eigh", lambda a=a: np.linalg.eigh(a)),
            ]
            if sl:
                contenders.append(("scipy eigh (default)", lambda a=a: sl.eigh(a)))
            drivers = ("evd", "evr", "evx", "ev") if n <= ALL_DRIVERS_UP_TO else ("evd", "evr")
            for d in drivers:
                contenders.append(("driver=%r" % d, lambda a=a, d=d: ln.eigh(a, driver=d)))
            yield Case("eigh driver %s" % kind, n, contenders, note="ours with driver=None first")


def _threads_solving_and_filling(together):
    """Three threads each run 20 eigen calls on a 45 x 45 Hermitian Hamiltonian and 20 eigh
    calls on its array while a fourth fills a 220 x 220 Hamiltonian with randn (the calls on
    OpenBLAS's pool and the OpenMP fill take turns); or the same calls one after another on one
    thread, the fill 20 times."""
    import threading

    import linops
    import linops_numpy as ln

    h = linops.HamiltonianComplex()
    h.randn(45, 45)
    h = h + h.transpose()
    a = ln.to_numpy(h)
    filled = linops.HamiltonianComplex()

    def solve():
        for _ in range(20):
            h.eigen()
            ln.eigh(a)

    def run():
        if not together:
            for _ in range(3):
                solve()
            for _ in range(20):
                filled.randn(220, 220)
            return
        stop = threading.Event()

        def fill():
            while not stop.is_set():
                filled.randn(220, 220)

        filler = threading.Thread(target=fill)
        filler.start()
        solvers = [threading.Thread(target=solve) for _ in range(3)]
        for t in solvers:
            t.start()
        for t in solvers:
            t.join()
        stop.set()
        filler.join()

    return run


def thread_cases():
    yield Case(
        "threads solving and filling",
        45,
        [
            ("3 threads solving, 1 filling", _threads_solving_and_filling(True)),
            ("the same calls on one thread", _threads_solving_and_filling(False)),
        ],
        note="eigen + eigh of 45 x 45 complex; randn(220, 220)",
    )


def _ratio(res, peer):
    return res["contenders"][peer]["paired_ratio"]


def _goal(text, value, limit, at_least=False):
    met = value >= limit if at_least else value <= limit
    return {"goal": text, "measured": "%.2f" % value, "met": met, "value": value}


def goals(results):
    out = []
    for res in results:
        group, size, c = res["group"], res["size"], res["contenders"]
        label = "%s n=%d" % (group, size) if not group.startswith("eigh stack") else "%s x %d" % (group, size)
        if group.startswith("eigvalsh"):
            peers = [p for p in ("numpy.linalg.eigvalsh", "scipy eigh(eigvals_only=True)") if p in c]
            best = min(peers, key=lambda p: c[p]["median"])
            out.append(_goal("%s: ours/fastest peer (%s) <= 1.00 (aim 0.70)" % (label, best), _ratio(res, best), 1.0))
        elif group.startswith("lowest"):
            out.append(_goal("%s: ours/full eigh <= 0.50" % label, _ratio(res, "linops_numpy.eigh full"), 0.5))
            if "scipy eigh subset (0, 9)" in c:
                out.append(
                    _goal("%s: ours/scipy same call <= 1.00" % label, _ratio(res, "scipy eigh subset (0, 9)"), 1.0)
                )
        elif group.startswith("eigh stack"):
            out.append(
                _goal("%s: ours/numpy batched eigh <= 1.00 (aim 0.50)" % label, _ratio(res, "numpy.linalg.eigh"), 1.0)
            )
            loop = [p for p in c if p.startswith("loop over linops objects")][0]
            scaled = c[loop]["median"] * size / min(LOOP_ITEMS, size)
            speedup = scaled / c[res["ours"]]["median"]
            out.append(_goal("%s: loop over linops objects / ours >= 10" % label, speedup, 10.0, at_least=True))
        elif group.startswith("threads solving and filling"):
            out.append(
                _goal(
                    "%s: threaded/one thread <= 2.00 (no call waits for seconds)" % group,
                    _ratio(res, "the same calls on one thread"),
                    2.0,
                )
            )
        elif group.startswith("eigh driver"):
            peers = [p for p in ("numpy.linalg.eigh", "scipy eigh (default)") if p in c]
            best = min(peers, key=lambda p: c[p]["median"])
            out.append(_goal("%s: driver=None/fastest peer (%s) <= 1.00" % (label, best), _ratio(res, best), 1.0))
        elif group.startswith("eigh array"):
            out.append(_goal("%s: ours/numpy.linalg.eigh <= 1.00" % label, _ratio(res, "numpy.linalg.eigh"), 1.0))
    return out


def _limited(fn, threads):
    """fn run under a BLAS limit of `threads` for every BLAS of the process (ours and numpy's)."""
    from threadpoolctl import ThreadpoolController

    controller = ThreadpoolController()

    def run():
        with controller.limit(limits=threads, user_api="blas"):
            fn()

    return run


def _busy_cores():
    """One spinning process per usable CPU, for a case that measures calls on a loaded machine."""
    import subprocess
    import sys

    cores = len(os.sched_getaffinity(0))
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(cores)]


def percall_cases(quick):
    """A stack's workers and their BLAS threads within the limit (1, 4 and all cores, against
    numpy's batched eigh), and a loop of 200 x 200 decompositions while every core is busy, at
    the default thread count against one thread (numpy's loop beside it)."""
    import linops_numpy as ln

    cores = len(os.sched_getaffinity(0))
    for n, count in ((64, 10**3), (256, 10**2)):
        stack = _hermitian(n, False, count=count)
        contenders = [("linops_numpy.eigh, all cores", _limited(lambda s=stack: ln.eigh(s), cores))]
        contenders += [("linops_numpy.eigh, %d threads" % t, _limited(lambda s=stack: ln.eigh(s), t)) for t in (4, 1)]
        contenders.append(("numpy.linalg.eigh, all cores", _limited(lambda s=stack: np.linalg.eigh(s), cores)))
        yield Case("eigh stack threads %d x %d" % (n, n), count, contenders, note="%d cores" % cores)
    a = _hermitian(200, False)
    loop = 5 if quick else 20

    def loop_of(eigh):
        def run():
            for _ in range(loop):
                eigh(a)

        return run

    busy = _busy_cores()
    try:
        yield Case(
            "eigh loop on busy cores",
            200,
            [
                ("linops_numpy.eigh, default threads", _limited(loop_of(ln.eigh), cores)),
                ("linops_numpy.eigh, 1 thread", _limited(loop_of(ln.eigh), 1)),
                ("numpy.linalg.eigh, default threads", _limited(loop_of(np.linalg.eigh), cores)),
                ("numpy.linalg.eigh, 1 thread", _limited(loop_of(np.linalg.eigh), 1)),
            ],
            note="%d x eigh of 200 x 200, %d spinning processes" % (loop, len(busy)),
        )
    finally:
        for p in busy:
            p.kill()
        for p in busy:
            p.wait()


def percall_goals(results):
    out = []
    for res in results:
        group, c = res["group"], res["contenders"]
        if group.startswith("eigh stack threads"):
            label = "%s x %d" % (group, res["size"])
            out.append(
                _goal("%s: all cores/4 threads <= 1.00" % label, _ratio(res, "linops_numpy.eigh, 4 threads"), 1.0)
            )
            out.append(
                _goal(
                    "%s: all cores/numpy batched eigh <= %.2f" % (label, STACK_THREADS_VS_NUMPY),
                    _ratio(res, "numpy.linalg.eigh, all cores"),
                    STACK_THREADS_VS_NUMPY,
                )
            )
        elif group == "eigh loop on busy cores":
            numpy_ratio = c["numpy.linalg.eigh, default threads"]["median"] / c["numpy.linalg.eigh, 1 thread"]["median"]
            out.append(
                _goal(
                    "%s: default/1 thread <= %.2f (numpy's: %.2f)" % (group, BUSY_LOOP_VS_ONE_THREAD, numpy_ratio),
                    _ratio(res, "linops_numpy.eigh, 1 thread"),
                    BUSY_LOOP_VS_ONE_THREAD,
                )
            )
    return out
