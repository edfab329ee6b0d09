"""The distributed sweep: a Dask LocalCluster with two workers, and the concurrent.futures
fallback, give exactly the serial run's results for the same seeds."""

import os

import pytest
from child import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# A small sweep: 6 disorder strengths x 3 realisations on an 8 x 8 lattice.
CODE = """
    import sys
    sys.path.insert(0, sys.argv[1])
    import numpy as np
    import disorder_sweep as ds
    strengths = np.geomspace(1.0, 40.0, 6)
    serial = ds.sweep(strengths, 3, 8, 1, engine="serial")
    spread = ds.sweep(strengths, 3, 8, 2, engine=sys.argv[2], show=False)
    print(len(serial), len(set(serial)), spread == serial)
"""


def run_sweep(engine):
    child = run_python(CODE, EXAMPLES, engine, timeout=240)
    assert child.returncode == 0, child.stderr
    return child.stdout


def test_a_dask_local_cluster_of_two_workers_gives_the_serial_results():
    try:
        import dask.distributed  # noqa: F401
    except ImportError:
        pytest.skip(
            "dask[distributed] is not installed for this interpreter "
            "(requirements/dev.txt installs it for CPython 3.11)"
        )
    assert run_sweep("dask").splitlines()[-1] == "18 18 True"


def test_the_concurrent_futures_fallback_gives_the_serial_results():
    assert run_sweep("futures").splitlines()[-1] == "18 18 True"
