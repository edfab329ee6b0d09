"""A parameter sweep on a distributed engine: level statistics of the Anderson model.

The two-dimensional Anderson model on an L x L square lattice with periodic boundaries,
H = -sum_<ij> (c_i^+ c_j + h.c.) + sum_i e_i n_i with on-site energies e_i uniform in
[-W/2, W/2]. For weak disorder the states spread over the whole lattice and the levels repel
as in the Gaussian orthogonal ensemble: the mean ratio of consecutive spacings (levels of the
middle half of the spectrum) is about 0.53. Strong disorder localises them and the levels
become uncorrelated (Poisson, 2 ln 2 - 1 = 0.386).

Every (disorder strength, realisation) pair is one task with its own seed from
linops_numpy.spawn_seeds, so the sweep gives the same numbers however it is spread. The clean
lattice Hamiltonian is built once and sent to the workers (linops objects pickle once
linops_numpy is imported); each task copies it and adds its disorder.

    python disorder_sweep.py                      # Dask's LocalCluster on all cores
    python disorder_sweep.py --workers 4 --plot r.png
    python disorder_sweep.py --engine futures     # concurrent.futures (also without Dask)
    python disorder_sweep.py --scheduler tcp://host:8786    # a running Dask scheduler

Each worker computes with one BLAS thread: the parallelism is in the tasks. The run checks a
few tasks against a serial run of the same seeds in this process, bit for bit, and the two
ends of the crossover. docs/scaling.md shows the same script on a SLURM cluster.
"""

import argparse
import copy
import ctypes
import os
import sys
import time
from typing import Any, Dict

import numpy as np

import linops
import linops_numpy

LIMITS = None  # a worker's thread limits, held for its life
ENTROPY = 20240611  # the sweep's root seed: the same seeds, the same results
CHUNK = 4  # realisations a Dask task
GOE, POISSON = 0.5307, 2.0 * np.log(2.0) - 1.0


def one_thread():
    """Limits linops's and numpy's BLAS and OpenMP pools of this process to one thread: with
    threadpoolctl where it is installed (from 3.5 it knows linops's OpenBLAS by its file
    name), and linops's own pools through their libraries' functions in any case."""
    limits = None
    try:
        from threadpoolctl import threadpool_limits  # type: ignore[import-untyped,unused-ignore]

        limits = threadpool_limits(1)
    except ImportError:
        pass
    for pool in linops_numpy.threadpool_info():
        library = ctypes.CDLL(pool["filepath"])  # loaded already: the same library
        for name in ("scipy_openblas_set_num_threads", "openblas_set_num_threads", "omp_set_num_threads"):
            if hasattr(library, name):
                getattr(library, name)(1)
                break
    return limits


def clean_lattice(side):
    """The hopping part: a HamiltonianReal of size side**2, periodic in both directions."""
    n = side * side
    hop = np.zeros((n, n))
    for x in range(side):
        for y in range(side):
            i = x * side + y
            for j in (((x + 1) % side) * side + y, x * side + (y + 1) % side):
                hop[i, j] = hop[j, i] = -1.0
    h = linops.HamiltonianReal()
    linops_numpy.from_numpy(h, hop)
    return h


def spacing_ratio(levels):
    """The mean of min(s_n, s_n+1) / max(s_n, s_n+1) over the middle half of the levels."""
    n = len(levels)
    gaps = np.diff(np.sort(levels)[n // 4 : 3 * n // 4])
    return float(np.mean(np.minimum(gaps[1:], gaps[:-1]) / np.maximum(gaps[1:], gaps[:-1])))


def realisation(clean, w, seed):
    """The mean spacing ratio of one disorder realisation: one task."""
    linops_numpy.seed(seed)
    energies = linops.BasisReal()
    energies.randu(linops_numpy.shape(clean)[0])
    h = copy.copy(clean)  # storage of its own: the clean lattice stays as it is
    for i, u in enumerate(linops_numpy.to_numpy(energies)):
        h.set(i, i, w * (u - 0.5))
    h.eigen()
    values, _ = linops_numpy.eigen_result(h)
    return spacing_ratio(values)


def realisation_chunk(clean, chunk):
    """realisation() of each (strength, seed) pair of a chunk, in order."""
    return [realisation(clean, w, seed) for w, seed in chunk]


def tasks(strengths, realisations):
    seeds = linops_numpy.spawn_seeds(len(strengths) * realisations, entropy=ENTROPY)
    return [(w, seeds[k * realisations + j]) for k, w in enumerate(strengths) for j in range(realisations)]


def local_cluster(workers):
    """Dask's LocalCluster of `workers` single-threaded worker processes, one BLAS and OpenMP
    thread each. Its processes print errors only: on a busy machine a worker's heartbeat can
    meet the scheduler already closed at the end of the sweep, which Dask reports as a warning
    with a traceback although nothing was lost."""
    import logging

    from dask.distributed import LocalCluster

    return LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
        env={"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"},
    )


def run_dask(clean, work, workers, scheduler, show=True):
    from dask.distributed import Client, progress

    if scheduler:
        client = Client(scheduler)
        cluster = None
    else:
        cluster = local_cluster(workers)
        client = Client(cluster)
    try:
        sizes = client.run(start_worker)
        assert all(n == 1 for pools in sizes.values() for n in pools), sizes
        shared = client.scatter(clean, broadcast=True)  # one pickle, sent to every worker
        # A few realisations a task: each costs the scheduler about a millisecond, a
        # realisation about ten.
        chunks = [work[k : k + CHUNK] for k in range(0, len(work), CHUNK)]
        futures = client.map(realisation_chunk, [shared] * len(chunks), chunks, pure=False)
        if show:
            progress(futures)
            print(file=sys.stderr)
        return [ratio for chunk in client.gather(futures) for ratio in chunk]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def start_worker():
    """Runs in each worker: one thread per pool, kept for the worker's life; returns linops's
    pool sizes."""
    global LIMITS
    LIMITS = one_thread()
    return [p["num_threads"] for p in linops_numpy.threadpool_info()]


def run_futures(clean, work, workers, show=True):
    import concurrent.futures

    try:
        from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:

        def tqdm(iterable, total, **_):
            for k, item in enumerate(iterable, start=1):
                print("\r%d/%d tasks" % (k, total), end="", file=sys.stderr, flush=True)
                yield item
            print(file=sys.stderr)

    # One thread per worker: forked workers inherit this process's limits, started ones read
    # the environment, and from Python 3.7 each also runs start_worker.
    os.environ.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    options: Dict[str, Any] = {"initializer": start_worker} if sys.version_info >= (3, 7) else {}
    with_limits = one_thread()  # noqa: F841  (held while the workers start)
    with concurrent.futures.ProcessPoolExecutor(workers, **options) as pool:  # type: ignore[call-overload,unused-ignore]
        done = pool.map(realisation, [clean] * len(work), [w for w, _ in work], [s for _, s in work], chunksize=4)
        return list(tqdm(done, total=len(work), file=sys.stderr)) if show else list(done)


def sweep(strengths, realisations, side, workers, engine="dask", scheduler=None, show=True):
    """The mean spacing ratio of every task, in the order of tasks(strengths, realisations);
    `show` draws a progress bar."""
    clean = clean_lattice(side)
    work = tasks(strengths, realisations)
    if engine == "serial":
        with_limits = one_thread()  # noqa: F841  (held for the run)
        return [realisation(clean, w, s) for w, s in work]
    if engine == "dask":
        return run_dask(clean, work, workers, scheduler, show)
    return run_futures(clean, work, workers, show)


def plot(strengths, means, path):
    try:
        import matplotlib  # type: ignore[import-not-found,unused-ignore]
    except ImportError:
        print("matplotlib is not installed: no plot", file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # type: ignore[import-not-found,unused-ignore]

    fig, ax = plt.subplots(figsize=(6, 4))
    ax.semilogx(strengths, means, "o-", ms=3)
    ax.axhline(GOE, ls="--", c="gray")
    ax.axhline(POISSON, ls=":", c="gray")
    ax.set_xlabel("disorder strength W")
    ax.set_ylabel("mean level-spacing ratio <r>")
    fig.tight_layout()
    fig.savefig(path)
    print("wrote", path)


def usable_cpus():
    """The CPUs this process may run on (its affinity: a batch job's or taskset's share), where
    the system says; else the machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--strengths", type=int, default=64, help="disorder strengths (1 to 40)")
    parser.add_argument("--realisations", type=int, default=8)
    parser.add_argument("--side", type=int, default=20, help="lattice side: n = side**2")
    parser.add_argument("--workers", type=int, default=usable_cpus(), help="default: the CPUs this process may use")
    parser.add_argument(
        "--engine",
        choices=["dask", "futures", "serial"],
        default=None,
        help="default: dask where it is installed, else futures",
    )
    parser.add_argument("--scheduler", default=None, help="address of a running Dask scheduler")
    parser.add_argument("--plot", metavar="FILE", default=None)
    args = parser.parse_args(argv)
    engine = args.engine
    if engine is None:
        try:
            import dask.distributed  # noqa: F401

            engine = "dask"
        except ImportError:
            engine = "futures"

    strengths = np.geomspace(1.0, 40.0, args.strengths)
    started = time.time()
    ratios = sweep(strengths, args.realisations, args.side, args.workers, engine, args.scheduler)
    seconds = time.time() - started
    means = np.mean(np.reshape(ratios, (len(strengths), args.realisations)), axis=1)
    print(
        "%d disorder strengths x %d realisations, n = %d, %s on %d workers: %.1f s"
        % (len(strengths), args.realisations, args.side**2, engine, args.workers, seconds)
    )
    print("    W      <r>")
    for k in sorted(set(np.linspace(0, len(strengths) - 1, 8).astype(int))):
        print("%6.2f   %.4f" % (strengths[k], means[k]))

    # A serial run of the same seeds, here: the first and the last task, bit for bit.
    work = tasks(strengths, args.realisations)
    clean = clean_lattice(args.side)
    with_limits = one_thread()  # noqa: F841
    for k in (0, len(work) - 1):
        assert realisation(clean, *work[k]) == ratios[k], k
    if args.side >= 16 and args.realisations >= 4:
        assert abs(means[0] - GOE) < 0.03, means[0]
        assert abs(means[-1] - POISSON) < 0.03, means[-1]
        print("crossover: %.2f (GOE %.2f) to %.2f (Poisson %.2f)" % (means[0], GOE, means[-1], POISSON))
    if args.plot:
        plot(strengths, means, args.plot)


if __name__ == "__main__":
    main()
