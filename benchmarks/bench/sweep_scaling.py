"""The disorder sweep (examples/disorder_sweep.py, 64 strengths x 8 realisations, n = 400) on
1, 2, 4 and all cores, one BLAS thread per worker, against the serial run in this process.

    python -m bench.sweep_scaling [--engine dask|futures] [--workers 1,2,4,15] [--json FILE]

Goal: on all cores at least 0.8 x cores times faster than serial. Prints one line per worker
count: seconds, speed-up and parallel efficiency (speed-up / workers)."""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))


def main():
    os.environ.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    import disorder_sweep as ds
    import numpy as np

    cores = len(os.sched_getaffinity(0))
    p = argparse.ArgumentParser()
    p.add_argument("--engine", default="dask", choices=["dask", "futures"])
    p.add_argument("--workers", default="1,2,4,%d" % cores)
    p.add_argument("--json", default=None)
    args = p.parse_args()
    strengths = np.geomspace(1.0, 40.0, 64)

    started = time.perf_counter()
    serial = ds.sweep(strengths, 8, 20, 1, engine="serial")
    base = time.perf_counter() - started
    rows = [{"workers": 0, "seconds": base, "speedup": 1.0}]
    print("serial: %.2f s (%d tasks)" % (base, len(serial)))
    for workers in [int(w) for w in args.workers.split(",")]:
        # Start-up (the cluster, the workers' imports) counts: it is what a user waits for.
        started = time.perf_counter()
        spread = ds.sweep(strengths, 8, 20, workers, engine=args.engine, show=False)
        seconds = time.perf_counter() - started
        assert spread == serial
        rows.append({"workers": workers, "seconds": seconds, "speedup": base / seconds})
        print(
            "%s %2d workers: %.2f s, %.2fx, efficiency %.2f"
            % (args.engine, workers, seconds, base / seconds, base / seconds / workers)
        )
    last = rows[-1]
    goal = 0.8 * last["workers"]
    print(
        "goal: all %d cores at least %.1fx: %s (%.2fx)"
        % (last["workers"], goal, "met" if last["speedup"] >= goal else "NOT met", last["speedup"])
    )
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"engine": args.engine, "cores": cores, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
