"""Creating, using and dropping a million objects of every class leaves resident memory flat:
nothing of an object outlives it, in the module or in Armadillo."""

import gc

import pytest
from soak_support import MIB, resident_bytes, under_memory_checker

import linops

# Under a memory checker the loop still runs (and the checker watches every free), but freed
# memory is held in quarantine, so resident memory says nothing there.
CHECKED = not under_memory_checker()
COUNT = 10**6 if CHECKED else 10**4
WARM_UP = COUNT // 10
# A leak of 8 bytes per object would already show as 7.6 MiB.
ALLOWED_GROWTH = 4 * MIB


def churn_operators(cls, count):
    total = 0.0
    for k in range(count):
        a = cls()
        a.set_size(2, 2)
        a.set(1, 0, float(k & 7))
        b = a + a  # a result object as well, made and dropped by the binding layer
        total += abs(b.get(1, 0))
    return total


def churn_bases(cls, count):
    total = 0.0
    for k in range(count):
        v = cls()
        v.set_size(3)
        v.set(2, float(k & 7))
        w = v - v
        total += abs(v.get(2)) + abs(w.get(2))
    return total


def expected_total(count):
    # Each object held k & 7; operators double it, bases add it and zero.
    return sum(k & 7 for k in range(count))


@pytest.mark.parametrize(
    "cls, churn, factor",
    [
        (linops.OperatorReal, churn_operators, 2),
        (linops.OperatorComplex, churn_operators, 2),
        (linops.HamiltonianReal, churn_operators, 2),
        (linops.HamiltonianComplex, churn_operators, 2),
        (linops.BasisReal, churn_bases, 1),
        (linops.BasisComplex, churn_bases, 1),
    ],
)
def test_a_million_objects_leave_resident_memory_flat(cls, churn, factor):
    churn(cls, WARM_UP)
    gc.collect()
    before = resident_bytes()
    total = churn(cls, COUNT)
    gc.collect()
    growth = resident_bytes() - before
    assert total == factor * expected_total(COUNT)
    print(
        "%s: %d objects, resident memory %.1f MiB before, growth %+.2f MiB"
        % (cls.__name__, COUNT, before / MIB, growth / MIB)
    )
    if CHECKED:
        assert growth < ALLOWED_GROWTH
