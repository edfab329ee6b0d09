"""The band structure of graphene in the nearest-neighbour tight-binding model, along the
path Gamma - K - M - Gamma, built by the model layer from the structure file graphene.xyz:

    model = varsko_models.Model(atomfile_numpy.read_xyz("graphene.xyz"), pbc=(True, True, False))
    model.add_hopping(("C", "C"), -t, shell=1)

gives one 2 x 2 Bloch Hamiltonian per k-point, [[0, -t f(k)], [-t conj(f(k)), 0]] up to the
gauge, f(k) = sum_j exp(i k . delta_j) over the three vectors delta_j from an atom to its
neighbours. The bands are +-t |f(k)|, and they touch at K (the Dirac point). All k-points go
to linops_numpy.eigvalsh as one stack of shape (k-points, 2, 2), spread over threads; the
values are checked against the analytic bands. With --plot FILE (and matplotlib installed)
the bands are saved as a figure."""

import argparse
import os
import sys

import numpy as np

import atomfile_numpy
import varsko_models as vm

HOPPING = 2.7  # eV
POINTS = 600  # k-points on the whole path
HERE = os.path.dirname(os.path.abspath(__file__))
# The corners of the hexagonal Brillouin zone, in units of the reciprocal cell's rows.
SPECIAL_POINTS = {"G": (0.0, 0.0, 0.0), "K": (1 / 3, 2 / 3, 0.0), "M": (0.0, 0.5, 0.0)}


def graphene_model():
    structure = atomfile_numpy.read_xyz(os.path.join(HERE, "graphene.xyz"))
    model = vm.Model(structure, pbc=(True, True, False))  # the sheet: periodic in its plane only
    model.add_hopping(("C", "C"), -HOPPING, shell=1)
    return model


def structure_factor(model, k):
    """f(k) over the three bonds of the first atom, from the cell: the second atom sits at
    (a1 + a2) / 3, and its images at -a1 and -a2 from there are the other two neighbours."""
    a1, a2 = model.cell[0], model.cell[1]
    bond = (a1 + a2) / 3
    neighbours = np.array([bond, bond - a1, bond - a2])
    return np.exp(1j * k @ neighbours.T).sum(axis=1)


def plot(result, path):
    try:
        vm.plot_bands(result, path, title="graphene, nearest-neighbour tight binding")
    except ImportError:
        print("matplotlib is not installed: no plot written")
        return
    print("plot written to %s" % path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="FILE", help="save the bands as a figure (matplotlib)")
    args = parser.parse_args(argv)
    model = graphene_model()
    path = vm.bandpath(model, "GKMG", POINTS, special_points=SPECIAL_POINTS)
    result = vm.bands(model, path)
    energies, k = result.energies, path.kpoints
    exact = HOPPING * np.abs(structure_factor(model, k))
    error = np.max(np.abs(energies - np.stack([-exact, exact], axis=1)))
    assert energies.shape == (len(k), 2)
    assert error < 1e-13, error
    gap_at_k = energies[np.argmin(exact), 1] - energies[np.argmin(exact), 0]
    assert gap_at_k < 1e-12, gap_at_k
    width = energies[0, 1] - energies[0, 0]
    assert abs(width - 6 * HOPPING) < 1e-12  # 2 x 3t at Gamma
    print("graphene: %d k-points on Gamma-K-M-Gamma" % len(k))
    print("band width at Gamma: %.4f eV (6t = %.4f eV)" % (width, 6 * HOPPING))
    print("gap at K: %.1e eV" % gap_at_k)
    print("largest deviation from +-t|f(k)|: %.1e eV" % error)
    if args.plot:
        plot(result, args.plot)


if __name__ == "__main__":
    main(sys.argv[1:])
