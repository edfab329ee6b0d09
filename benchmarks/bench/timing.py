"""Interleaved timing of contenders on the same case, reduced to medians."""

import gc
import math
import statistics
import time


class Case:
    """One measured point: our callable and the peers' callables, on identical data.

    `calls` is how many operations one call of a callable performs (for per-call costs);
    `unit_bytes` and `unit_items` turn a time into MB/s and items/s where they mean something.
    """

    def __init__(self, group, size, contenders, calls=1, unit_bytes=None, unit_items=None, note=""):
        self.group = group
        self.size = size
        self.contenders = contenders  # list of (name, callable); ours first
        self.calls = calls
        self.unit_bytes = unit_bytes
        self.unit_items = unit_items
        self.note = note


def _once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def measure(case, budget, min_repeats, max_repeats, settle=0.0):
    """Times every contender `repeats` times, rotating the order each round so that no
    contender always runs first (after a cold cache) or last (after the other's garbage).

    `settle` seconds of sleep precede every timed call, untimed, so that the thread pool of the
    contender that ran before has gone idle and stopped spinning."""
    for _, fn in case.contenders:
        fn()  # warm-up: first-touch allocations, lazy imports, workspace queries
    probe = max(_once(fn) for _, fn in case.contenders)
    repeats = int(min(max_repeats, max(min_repeats, math.ceil(budget / max(probe, 1e-9)))))
    times = {name: [] for name, _ in case.contenders}
    order = list(case.contenders)
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            for name, fn in order:
                if settle:
                    time.sleep(settle)
                times[name].append(_once(fn))
            order = order[1:] + order[:1]
            gc.collect()
    finally:
        if gc_was_enabled:
            gc.enable()
    ours = case.contenders[0][0]
    out = {}
    for name, ts in times.items():
        out[name] = summarize(ts)
        # Each round runs the contenders back to back, so the ratio within a round cancels
        # most of what other load on the machine does to both; its median is the ratio quoted.
        out[name]["paired_ratio"] = statistics.median(a / b for a, b in zip(times[ours], ts))
    return out


def quartiles(values):
    """The first and third quartile, as statistics.quantiles(values, n=4) computes them
    (its default method), here also for the interpreters that lack it (before 3.8)."""
    xs = sorted(values)
    if len(xs) < 2:
        return xs[0], xs[0]
    m = len(xs) + 1
    out = []
    for i in (1, 3):
        j = min(max(i * m // 4, 1), len(xs) - 1)
        delta = i * m - j * 4
        out.append((xs[j - 1] * (4 - delta) + xs[j] * delta) / 4)
    return tuple(out)


def summarize(ts):
    rounds = list(ts)
    q1, q3 = quartiles(ts)
    return {"median": statistics.median(ts), "min": min(ts), "q1": q1, "q3": q3, "repeats": len(ts), "rounds": rounds}
