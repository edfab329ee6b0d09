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

    def __init__(self, group, size, contenders, calls=1, unit_bytes=None, unit_items=None,
                 note=""):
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


def measure(case, budget, min_repeats, max_repeats):
    """Times every contender `repeats` times, rotating the order each round so that no
    contender always runs first (after a cold cache) or last (after the other's garbage)."""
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


def summarize(ts):
    rounds = list(ts)
    ts = sorted(ts)
    q = statistics.quantiles(ts, n=4) if len(ts) >= 2 else [ts[0]] * 3
    return {"median": statistics.median(ts), "min": ts[0], "q1": q[0], "q3": q[2],
            "repeats": len(ts), "rounds": rounds}
