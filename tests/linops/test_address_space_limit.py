"""Under an address-space limit (ulimit -v) BLAS work either runs or the import refuses with the
setting that avoids the limit; it never waits for ever in OpenBLAS's buffer allocation. The
limit is set in a child process before OpenBLAS loads, as `ulimit -v` would."""

import os

import pytest

CODE = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
try:
    import linops
except ImportError as e:
    print(e)
    sys.exit(0)
a = linops.OperatorReal()
a.eye(100, 100)
b = a * a
b.eigen()
print("product", b.get(99, 99), b.inverse().det())
"""


@pytest.mark.skipif(
    "VARSKO_SANITIZER_LOGS" in os.environ, reason="address-space limits do not work under AddressSanitizer"
)
@pytest.mark.parametrize("threads, must_run", [("1", True), ("4", True), ("15", False)])
def test_blas_under_a_2_gib_limit_runs_or_refuses_the_import(threads, must_run, run_python):
    result = run_python(CODE, env=dict(os.environ, OPENBLAS_NUM_THREADS=threads), threads=None, timeout=60)
    assert result.returncode == 0, result.stderr
    if must_run or result.stdout.startswith("product"):
        assert result.stdout == "product 1.0 1.0\n"
    else:
        # 15 threads reserve about 2 GiB when the library loads; OpenBLAS starts no more threads
        # than the process may run on.
        started = min(int(threads), len(os.sched_getaffinity(0)))
        assert result.stdout == (
            "linops: the address-space limit (ulimit -v) of 2048 MiB is too small for "
            "OpenBLAS's %d threads, and a BLAS call would wait for ever; start Python with "
            "OPENBLAS_NUM_THREADS=12 or less (each OpenBLAS thread reserves about 136 MiB when "
            "the library loads)\n" % started
        )
