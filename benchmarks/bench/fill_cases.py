"""randu / randn fills against numpy's default generator, both writing into existing storage.

The sized overload at the current size does not reallocate, so numpy fills a preallocated
array through `out=` as well: both sides pay for generating and storing, not for allocating.
"""

import numpy as np

import linops

from .timing import Case


def _shape(n_elem):
    cols = 1000 if n_elem >= 10**6 else 100
    return n_elem // cols, cols


def fill_cases(sizes):
    rng = np.random.default_rng(7)
    for n_elem in sizes:
        r, c = _shape(n_elem)
        op = linops.OperatorReal()
        op.zeros(r, c)
        out = np.empty((r, c))
        yield Case(
            "randu fill",
            n_elem,
            [
                ("linops randu(r, c)", lambda op=op, r=r, c=c: op.randu(r, c)),
                ("numpy rng.random(out=)", lambda out=out: rng.random(out=out)),
            ],
            calls=n_elem,
            note="mt19937_64 + uniform_real_distribution vs PCG64",
        )
    for n_elem in sizes:
        r, c = _shape(n_elem)
        op = linops.OperatorReal()
        op.zeros(r, c)
        out = np.empty((r, c))
        yield Case(
            "randn fill",
            n_elem,
            [
                ("linops randn(r, c)", lambda op=op, r=r, c=c: op.randn(r, c)),
                ("numpy rng.standard_normal(out=)", lambda out=out: rng.standard_normal(out=out)),
            ],
            calls=n_elem,
            note="mt19937_64 + normal_distribution (OpenMP) vs PCG64 ziggurat",
        )
