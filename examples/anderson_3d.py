"""The 3D Anderson model: an electron hopping between neighbours of an L x L x L periodic cubic
lattice (hopping -1) with random on-site energies, uniform in [-W/2, W/2]. Its states localise
as W grows (near W = 16.5 at the band centre); the participation ratio
PR = 1 / (n sum_i |psi_i|^4) is about 1 for an extended state spread over all n = L^3 sites
and falls to a few sites over n for a localised one.

    python examples/anderson_3d.py [L] [--disorder W] [--seed S]

prints the lowest 10 states (linops_numpy.eigsh, which="SA") with their participation ratios,
and the density of states by the kernel polynomial method (linops_numpy.dos_kpm). Where the
dense problem fits (L <= 12) both are checked against numpy's eigvalsh of the dense matrix:
the 10 eigenvalues to 1e-10, and the integrated KPM density against the exact count of states.
The default L = 8 runs in a second; L = 100 (a million sites, 7 non-zeros a row) needs about
0.5 GB and runs for minutes on a few cores; give OMP_NUM_THREADS for the threads."""

import argparse
import sys
import time

import numpy as np
import scipy.sparse as sp  # type: ignore[import-untyped]

import linops_numpy

DENSE_UP_TO = 12


def anderson(L, disorder, seed):
    """The Hamiltonian as a CSR matrix of L^3 rows."""
    rng = np.random.default_rng(seed)
    n = L**3
    site = np.arange(n).reshape(L, L, L)
    rows = np.concatenate([site.ravel()] * 3)
    cols = np.concatenate([np.roll(site, -1, axis=axis).ravel() for axis in range(3)])
    hop = sp.coo_matrix((-np.ones(3 * n), (rows, cols)), shape=(n, n))
    onsite = sp.diags(rng.uniform(-disorder / 2, disorder / 2, n))
    return (hop + hop.T + onsite).tocsr()


def participation_ratios(vectors):
    p = np.abs(vectors) ** 2
    return 1.0 / (vectors.shape[0] * (p**2).sum(axis=0))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("L", type=int, nargs="?", default=8, help="lattice size (default 8)")
    parser.add_argument("--disorder", type=float, default=4.0, help="W (default 4)")
    parser.add_argument("--seed", type=int, default=2024, help="disorder realisation")
    parser.add_argument("--moments", type=int, default=256, help="KPM moments")
    args = parser.parse_args(argv)
    h = anderson(args.L, args.disorder, args.seed)
    n = h.shape[0]
    print("3D Anderson model: L = %d, n = %d, W = %g, %d non-zeros" % (args.L, n, args.disorder, h.nnz))

    start = time.perf_counter()
    values, vectors = linops_numpy.eigsh(h, 10, which="SA")
    print("lowest 10 states (%.2f s):" % (time.perf_counter() - start))
    print("   k   energy              PR")
    for k, (e, pr) in enumerate(zip(values, participation_ratios(vectors))):
        print("%4d   %+.12f   %.4f" % (k, e, pr))
    residual = np.linalg.norm(h @ vectors - vectors * values, axis=0).max()
    assert residual < 1e-9, residual

    energies = np.linspace(-6 - args.disorder / 2, 6 + args.disorder / 2, 241)
    start = time.perf_counter()
    dos = linops_numpy.dos_kpm(h, energies, moments=args.moments, random_vectors=8, seed=args.seed)
    print(
        "density of states by KPM (%d moments, 8 random vectors, %.2f s):" % (args.moments, time.perf_counter() - start)
    )
    for e, rho in list(zip(energies, dos))[::20]:
        print("   E = %+6.2f   rho = %.4f  %s" % (e, rho, "#" * int(round(rho * 150))))

    if args.L <= DENSE_UP_TO:
        exact = np.linalg.eigvalsh(h.toarray())
        assert np.allclose(values, exact[:10], rtol=1e-10, atol=1e-10), (values, exact[:10])
        de = energies[1] - energies[0]
        integrated = np.cumsum(dos) * de
        counted = np.searchsorted(exact, energies) / n
        gap = np.abs(integrated - counted).max()
        print("dense check: lowest 10 agree to 1e-10; integrated KPM density within %.3f of the exact count" % gap)
        assert gap < 0.03, gap
    return 0


if __name__ == "__main__":
    sys.exit(main())
