"""Large blocks ask for transparent huge pages unless VARSKO_MADVISE_HUGEPAGE=0: the switch
changes no value, and with it set no mapping of the process carries the request ("hg" among
the VmFlags of /proc/self/smaps). Each setting runs in a fresh interpreter, where the switch
is read."""

import os

import pytest

CHILD = """
import linops

def requested_mappings():
    with open("/proc/self/smaps") as smaps:
        return sum(1 for line in smaps if line.startswith("VmFlags:") and "hg" in line.split()[1:])

op = linops.OperatorReal()
op.randn(1000, 1000)              # 8 MB, and each result below too
total = op + op
product = total * op
values = [op.get(i, (7 * i) % 1000) for i in range(0, 1000, 3)]
values += [total.get(5, 6), product.get(0, 0), product.get(999, 998)]
vec = linops.BasisComplex()
vec.randn(300000)                 # 4.8 MB
values += [vec.get(k) for k in range(0, 300000, 997)]
print(requested_mappings())
print(repr(values))
"""

pytestmark = pytest.mark.skipif(
    not os.path.exists("/sys/kernel/mm/transparent_hugepage/enabled"),
    reason="this kernel has no transparent huge pages",
)


def run_with(run_python, setting):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env.pop("VARSKO_MADVISE_HUGEPAGE", None)
    if setting is not None:
        env["VARSKO_MADVISE_HUGEPAGE"] = setting
    result = run_python(CHILD, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    requested, values = result.stdout.splitlines()
    return int(requested), values


def test_the_switch_turns_the_request_off_and_keeps_every_value(run_python):
    requested, values = run_with(run_python, None)
    assert requested >= 4  # the operator, its sum, its product and the vector
    for setting, expect_requests in (("0", False), ("1", True), ("", True), ("00", True)):
        requested_here, values_here = run_with(run_python, setting)
        assert (requested_here > 0) == expect_requests, (setting, requested_here)
        assert values_here == values, setting
