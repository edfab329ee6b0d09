"""A disorder average of the density of states of the 3D Anderson model, one task a realisation.

H = -sum_<ij> (c_i^+ c_j + h.c.) + sum_i e_i n_i on an L x L x L periodic lattice, on-site
energies e_i uniform in [-W/2, W/2]. Each realisation builds its own Hamiltonian (a scipy.sparse
CSR matrix, 7 entries a row) from its own seed out of linops_numpy.spawn_seeds, takes its
kernel polynomial density with linops_numpy.dos_kpm (the same seed for the random vectors), and
returns only the density on the energy grid: kilobytes, never the matrix or the vectors. The
average is therefore the same numbers however the tasks are spread, and whatever the number of
threads each worker runs the product on.

    python anderson_dos_dask.py                           # L = 12, 4 realisations, in seconds
    python anderson_dos_dask.py --size 100 --realisations 64 --moments 1024 --threads 8
    python anderson_dos_dask.py --engine futures          # concurrent.futures (also without Dask)
    python anderson_dos_dask.py --scheduler tcp://host:8786 --size 100 ...   # a running scheduler

At L = 100 (a million sites) a realisation holds the matrix (about 100 MB) and two vectors of n
per random vector (16 of n = 10^6 for 8 vectors, about 130 MB): give each worker the cores of
its socket as OpenMP threads (--threads), since the product is bound by memory bandwidth. The
run checks that the average density integrates to one, lies inside the band, and that one task
repeated in this process gives the worker's density bit for bit.
"""

import argparse
import os
import sys

import numpy as np

import linops_numpy

ENTROPY = 20270104  # the average's root seed: the same seeds, the same densities


def anderson(side, strength, seed):
    """The Hamiltonian of one realisation, as a CSR matrix of side^3 rows."""
    import scipy.sparse as sp  # type: ignore[import-untyped,unused-ignore]

    n = side**3
    site = np.arange(n).reshape(side, side, side)
    rows = np.concatenate([site.ravel()] * 3)
    cols = np.concatenate([np.roll(site, -1, axis=axis).ravel() for axis in range(3)])
    hop = sp.coo_matrix((-np.ones(3 * n), (rows, cols)), shape=(n, n))
    onsite = strength * (np.random.default_rng(seed).random(n) - 0.5)
    return (hop + hop.T + sp.diags(onsite)).tocsr()


def bounds_of(strength):
    """The spectrum lies within |E| <= 6 + W/2; the interval a little wider."""
    edge = 6.0 + strength / 2.0
    return (-1.02 * edge, 1.02 * edge)


def realisation(side, strength, seed, energies, moments, vectors, threads=1):
    """The density of states of one realisation on `energies`."""
    from threadpoolctl import threadpool_limits  # type: ignore[import-untyped,unused-ignore]

    a = anderson(side, strength, seed)
    with threadpool_limits(threads, user_api="openmp"):
        return linops_numpy.dos_kpm(
            a, energies, moments=moments, random_vectors=vectors, seed=seed, bounds=bounds_of(strength)
        )


def run_dask(calls, workers, threads, scheduler):
    from dask.distributed import Client, LocalCluster

    cluster = None
    if scheduler:
        client = Client(scheduler)
    else:
        import logging

        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
            env={"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": str(threads)},
        )
        client = Client(cluster)
    try:
        futures = [client.submit(realisation, *args, pure=False) for args in calls]
        return client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def run_futures(calls, workers, threads):
    import concurrent.futures

    os.environ.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS=str(threads))
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        return [f.result() for f in [pool.submit(realisation, *args) for args in calls]]


def average(side, strength, realisations, moments, vectors, workers, threads, engine, scheduler=None):
    """The energy grid, the density of every realisation (in the order of the seeds) and
    their mean."""
    edge = 6.0 + strength / 2.0
    energies = np.linspace(-1.01 * edge, 1.01 * edge, 401)
    seeds = linops_numpy.spawn_seeds(realisations, entropy=ENTROPY)
    calls = [(side, strength, s, energies, moments, vectors, threads) for s in seeds]
    if engine == "serial":
        each = [realisation(*args) for args in calls]
    elif engine == "dask":
        each = run_dask(calls, workers, threads, scheduler)
    else:
        each = run_futures(calls, workers, threads)
    densities = np.array(each)
    return energies, densities, densities.mean(axis=0)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=12, help="L: L^3 sites (default 12)")
    parser.add_argument("--strength", type=float, default=4.0, help="W (default 4)")
    parser.add_argument("--realisations", type=int, default=4)
    parser.add_argument("--moments", type=int, default=256)
    parser.add_argument("--vectors", type=int, default=8, help="random vectors a realisation")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads", type=int, default=1, help="OpenMP threads a worker")
    parser.add_argument("--engine", choices=("dask", "futures", "serial"), default=None)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    args = parser.parse_args(argv)
    engine = args.engine
    if engine is None:
        try:
            import distributed  # noqa: F401  # type: ignore[import-not-found,unused-ignore]

            engine = "dask"
        except ImportError:
            engine = "futures"
    energies, densities, mean = average(
        args.size,
        args.strength,
        args.realisations,
        args.moments,
        args.vectors,
        args.workers,
        args.threads,
        engine,
        args.scheduler,
    )
    de = energies[1] - energies[0]
    print("L = %d, W = %g, %d realisations on %s" % (args.size, args.strength, args.realisations, engine))
    for e in np.linspace(-8, 8, 9):
        print("  rho(%+5.1f) = %.4f" % (e, np.interp(e, energies, mean)))
    # The checks: one state a site in all, none outside the band, and a task repeated here
    # (one thread) gives the worker's density exactly.
    total = mean.sum() * de
    assert abs(total - 1.0) < 0.02, total
    outside = np.abs(energies) > 6.0 + args.strength / 2.0
    assert np.all(np.abs(mean[outside]) < 1e-3), mean[outside]
    seed = linops_numpy.spawn_seeds(args.realisations, entropy=ENTROPY)[0]
    again = realisation(args.size, args.strength, seed, energies, args.moments, args.vectors, 1)
    assert np.array_equal(again, densities[0]), "the same seed gave another density"
    print("integral %.4f; task 0 repeated here: the same density" % total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
