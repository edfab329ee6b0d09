"""A round graphene flake: carbon atoms of the honeycomb lattice (C-C bond 1.42 A) within a
radius, no dangling atoms, nearest-neighbour hopping t = -2.7 eV, built with the model layer
(the bonds from atomfile_numpy.neighbour_list). Its density of states by the kernel
polynomial method (linops_numpy.dos_kpm) shows the van Hove peaks at E = +-|t|; the states
nearest E = 0 by linops_numpy.eigsh(sigma=0) are the edge states of the zigzag stretches of
its rim. Checked: the peaks, the density's sum rule, and the lattice's two sublattices (a
bipartite Hamiltonian puts half the weight of every state with E != 0 on each); at small
sizes also the levels of a dense solve.

    python graphene_flake.py                     # 2,000 atoms, a few seconds
    python graphene_flake.py --atoms 1000000 --plot flake.png

At 10^6 atoms the density takes a minute; the states nearest E = 0 take far longer (an
interior problem without a factorisation: the polynomial's degree grows with the atoms)."""

import argparse
import sys
import time

import numpy as np

import linops_numpy
import varsko_models as vm

BOND = 1.42  # A
HOPPING = -2.7  # eV
DENSE_UP_TO = 5000  # atoms: the levels are checked against a dense solve up to this size


def flake(atoms):
    """Positions and sublattice (0 or 1) of the honeycomb sites within the radius that holds
    about `atoms` sites, centred on a hexagon, atoms with fewer than two neighbours taken off."""
    area = 3 * np.sqrt(3) / 4 * BOND**2  # per atom
    radius = np.sqrt(atoms * area / np.pi)
    a1 = BOND * np.array([1.5, np.sqrt(3) / 2])
    a2 = BOND * np.array([1.5, -np.sqrt(3) / 2])
    basis = BOND * np.array([[0.5, 0.0], [-0.5, 0.0]])  # the hexagon's centre at the origin
    reach = int(radius / BOND) + 2
    i, j = np.meshgrid(np.arange(-reach, reach + 1), np.arange(-reach, reach + 1), indexing="ij")
    cells = i.reshape(-1, 1) * a1 + j.reshape(-1, 1) * a2
    xy = np.concatenate([cells + basis[0], cells + basis[1]])
    sub = np.repeat([0, 1], len(cells))
    inside = np.hypot(xy[:, 0], xy[:, 1]) <= radius
    return xy[inside], sub[inside]


def flake_model(xy):
    positions = np.column_stack([xy, np.zeros(len(xy))])
    span = np.ptp(xy, axis=0).max() + 10 * BOND
    model = vm.Model.from_arrays(np.diag([span, span, 10.0]), positions, ["C"] * len(xy), pbc=(False, False, False))
    model.add_hopping(("C", "C"), HOPPING, shell=1)
    return model


def build(atoms):
    xy, sub = flake(atoms)
    while True:
        h = vm.sparse_hamiltonian(flake_model(xy))
        neighbours = np.diff(h.indptr)
        keep = neighbours >= 2
        if keep.all():
            return h, xy, sub
        xy, sub = xy[keep], sub[keep]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--atoms", type=int, default=2000, help="about this many atoms (default 2000)")
    parser.add_argument("--states", type=int, default=8, help="states nearest E = 0 (default 8)")
    parser.add_argument("--plot", metavar="FILE", help="save the density and the states as a figure (matplotlib)")
    args = parser.parse_args(argv)

    start = time.time()
    h, xy, sub = build(args.atoms)
    n = h.shape[0]
    print(
        "graphene flake: %d atoms (%d and %d on the two sublattices), %d bonds"
        % (n, (sub == 0).sum(), (sub == 1).sum(), h.nnz // 2)
    )

    energies = np.linspace(-8.5, 8.5, 1701)
    rho = linops_numpy.dos_kpm(h, energies, moments=512, random_vectors=16, seed=1)
    step = energies[1] - energies[0]
    total = rho.sum() * step
    assert abs(total - 1) < 1e-2, total
    low = energies[np.argmax(np.where(energies < 0, rho, 0))]
    high = energies[np.argmax(np.where(energies > 0, rho, 0))]
    assert abs(low - HOPPING) < 0.2 and abs(high + HOPPING) < 0.2, (low, high)
    print(
        "density of states: sum rule %.3f, van Hove peaks at %.2f and %.2f eV (+-|t| = %.2f eV)"
        % (total, low, high, -HOPPING)
    )

    k = args.states
    w, v = linops_numpy.eigsh(h, k, sigma=0.0)
    residual = np.linalg.norm(h @ v - v * w, axis=0).max()
    assert residual < 1e-8, residual
    weight_a = (np.abs(v[sub == 0]) ** 2).sum(axis=0)
    nonzero = np.abs(w) > 1e-6
    imbalance = np.abs(weight_a[nonzero] - 0.5).max() if nonzero.any() else 0.0
    assert imbalance < 1e-8, imbalance
    print("%d states nearest E = 0 (eV): %s" % (k, " ".join("%.5f" % e for e in w)))
    print(
        "largest residual %.1e; sublattice weights of the states with E != 0: 1/2 within %.0e"
        % (residual, max(imbalance, 1e-16))
    )
    if n <= DENSE_UP_TO:
        every = np.linalg.eigvalsh(h.toarray())
        nearest = np.sort(every[np.argsort(np.abs(every))[:k]])
        deviation = np.abs(w - nearest).max()
        assert deviation < 1e-10, deviation
        print("the dense solve's %d levels nearest 0: the same within %.0e eV" % (k, max(deviation, 1e-16)))
    print("done in %.1f s" % (time.time() - start))

    if args.plot:
        try:
            import matplotlib  # type: ignore[import-not-found,unused-ignore]

            matplotlib.use("Agg")
            import matplotlib.pyplot as plt  # type: ignore[import-not-found,unused-ignore]
        except ImportError:
            print("matplotlib is not installed: no plot written")
            return
        fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
        left.plot(energies, rho, lw=1)
        left.set_xlabel("E (eV)")
        left.set_ylabel("density of states (1/eV per atom)")
        left.set_title("graphene flake, %d atoms" % n)
        state = np.abs(v[:, np.argmin(np.abs(w))]) ** 2
        right.scatter(xy[:, 0], xy[:, 1], c=state, s=max(0.05, 4000.0 / n), cmap="viridis")
        right.set_aspect("equal")
        right.set_title("|psi|^2 of the state nearest E = 0 (%.4f eV)" % w[np.argmin(np.abs(w))])
        fig.tight_layout()
        fig.savefig(args.plot, dpi=120)
        print("figure written to %s" % args.plot)


if __name__ == "__main__":
    main(sys.argv[1:])
