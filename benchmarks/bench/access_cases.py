"""Per-call cost of get and set against numpy's scalar indexing, and an element-by-element fill.

Each statement runs in timeit's plain `for` loop, written as a user writes it
(`op.get(i, j)`, `a[i, j]`); the empty loop is measured too, so the per-call figures can be
read with or without it. The floor module, when built, shows what any pybind11 method of
the same signature costs, and what the same accessor costs as a METH_FASTCALL method.
"""

import timeit

import numpy as np

import linops

from .timing import Case

try:
    import bench_floor
except ImportError:  # built by ./benchmarks/run; absent when run.py is started by hand
    bench_floor = None


def _loop(stmt, ns, calls):
    timer = timeit.Timer(stmt, globals=ns)
    return lambda: timer.timeit(number=calls)


def per_call_cases(calls, n=300):
    op = linops.OperatorReal()
    op.randu(n, n)
    a = np.random.default_rng(1).random((n, n))
    ns = {"op": op, "a": a, "i": n // 2, "j": n // 3, "x": 0.25}
    floors = []
    if bench_floor is not None:
        shared = bench_floor.Shared()
        shared.set_size(n, n)
        ns.update(shared=shared, plain=bench_floor.Plain())
        floors = [
            ("pybind11 floor get (same layout)", "shared.get(i, j)"),
            ("pybind11 floor get (plain)", "plain.get(i, j)"),
            ("METH_FASTCALL get (same layout)", "shared.get_fast(i, j)"),
        ]
    contenders = [
        ("linops op.get(i, j)", _loop("op.get(i, j)", ns, calls)),
        ("numpy a[i, j]", _loop("a[i, j]", ns, calls)),
    ]
    contenders += [(name, _loop(stmt, ns, calls)) for name, stmt in floors]
    contenders.append(("empty loop", _loop("pass", ns, calls)))
    yield Case("get per call", calls, contenders, calls=calls)

    contenders = [
        ("linops op.set(i, j, x)", _loop("op.set(i, j, x)", ns, calls)),
        ("numpy a[i, j] = x", _loop("a[i, j] = x", ns, calls)),
    ]
    if floors:
        contenders += [
            ("pybind11 floor set (same layout)", _loop("shared.set(i, j, x)", ns, calls)),
            ("pybind11 floor set (plain)", _loop("plain.set(i, j, x)", ns, calls)),
            ("METH_FASTCALL set (same layout)", _loop("shared.set_fast(i, j, x)", ns, calls)),
        ]
    contenders.append(("empty loop", _loop("pass", ns, calls)))
    yield Case("set per call", calls, contenders, calls=calls)


def _fill_ours(n, values):
    op = linops.OperatorReal()
    op.set_size(n, n)
    s = op.set
    for j in range(n):
        for i in range(n):
            s(i, j, values[i])
    return op


def _fill_numpy(n, values):
    a = np.empty((n, n))
    for j in range(n):
        for i in range(n):
            a[i, j] = values[i]
    return a


def fill_loop_cases(sizes):
    for n in sizes:
        values = [float(k) for k in range(n)]
        yield Case(
            "element-by-element fill",
            n,
            [
                ("linops set loop", lambda n=n, values=values: _fill_ours(n, values)),
                ("numpy a[i, j] = x loop", lambda n=n, values=values: _fill_numpy(n, values)),
            ],
            calls=n * n,
        )
