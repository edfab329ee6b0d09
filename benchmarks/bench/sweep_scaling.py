"""The disorder sweep (examples/disorder_sweep.py, 64 strengths x 8 realisations, n = 400) on
1, 2, 4 and all cores, one BLAS thread per worker, against the serial run in this process.

    python -m bench.sweep_scaling [--engine dask|futures] [--workers 1,2,4,15] [--json FILE]

Goal: on all cores at least 0.8 x cores times faster than serial. Prints one line per worker
count: seconds, speed-up and parallel efficiency (speed-up / workers), twice for Dask: with the
start of the cluster and its workers counted (what a user of the script waits for) and on a
cluster already running (the sweep alone, as on a cluster that serves many sweeps), which the
goal is judged on. A sweep this small (5 s serial) is dominated by the cluster's start-up of
about a second."""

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
        # With start-up (the cluster, the workers' imports): what a user of the script waits for.
        started = time.perf_counter()
        spread = ds.sweep(strengths, 8, 20, workers, engine=args.engine, show=False)
        seconds = time.perf_counter() - started
        assert spread == serial
        row = {"workers": workers, "seconds": seconds, "speedup": base / seconds}
        line = "%s %2d workers: %.2f s, %.2fx, efficiency %.2f (start-up included)" % (
            args.engine,
            workers,
            seconds,
            base / seconds,
            base / seconds / workers,
        )
        if args.engine == "dask":
            warm = running_cluster_seconds(ds, strengths, workers, serial)
            row.update(warm_seconds=warm, warm_speedup=base / warm)
            line += "; on a running cluster %.2f s, %.2fx, efficiency %.2f" % (warm, base / warm, base / warm / workers)
        rows.append(row)
        print(line)
    last = rows[-1]
    goal = 0.8 * last["workers"]
    judged = last.get("warm_speedup", last["speedup"])
    print(
        "goal: all %d cores at least %.1fx: %s (%.2fx%s)"
        % (
            last["workers"],
            goal,
            "met" if judged >= goal else "NOT met",
            judged,
            " on a running cluster" if "warm_speedup" in last else "",
        )
    )
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"engine": args.engine, "cores": cores, "rows": rows}, f, indent=1)


def running_cluster_seconds(ds, strengths, workers, serial):
    """The sweep's time on a LocalCluster started beforehand (best of two runs)."""
    with ds.local_cluster(workers) as cluster:
        best = float("inf")
        for _ in range(2):
            started = time.perf_counter()
            spread = ds.sweep(strengths, 8, 20, workers, engine="dask", scheduler=cluster.scheduler_address, show=False)
            best = min(best, time.perf_counter() - started)
            assert spread == serial
    return best


if __name__ == "__main__":
    main()
