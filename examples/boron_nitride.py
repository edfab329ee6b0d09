"""Hexagonal boron nitride: graphene's lattice with two elements, read from
boron_nitride.xyz, on-site energies E_B and E_N and the B-N hopping t between nearest
neighbours. The bands are

    E(k) = (E_B + E_N) / 2 +- sqrt(((E_B - E_N) / 2)^2 + t^2 |f(k)|^2),

so that at K, where f vanishes, the gap is |E_B - E_N|, the smallest on the path."""

import os
import sys

import numpy as np

import atomfile_numpy
import varsko_models as vm

E_B, E_N = 2.46, -2.26  # eV
HOPPING = -2.33  # eV
HERE = os.path.dirname(os.path.abspath(__file__))
SPECIAL_POINTS = {"G": (0.0, 0.0, 0.0), "K": (1 / 3, 2 / 3, 0.0), "M": (0.0, 0.5, 0.0)}


def boron_nitride_model():
    model = vm.Model(atomfile_numpy.read_xyz(os.path.join(HERE, "boron_nitride.xyz")), pbc=(True, True, False))
    model.set_onsite("B", E_B).set_onsite("N", E_N)
    model.add_hopping(("B", "N"), HOPPING, shell=1)
    return model


def main(argv):
    model = boron_nitride_model()
    result = vm.bands(model, "GKMG", 300, SPECIAL_POINTS)
    a1, a2 = model.cell[0], model.cell[1]
    bond = model.positions[1] - model.positions[0]
    f = np.exp(1j * result.kpoints @ np.array([bond, bond - a1, bond - a2]).T).sum(axis=1)
    root = np.sqrt(((E_B - E_N) / 2) ** 2 + HOPPING**2 * np.abs(f) ** 2)
    exact = (E_B + E_N) / 2 + np.stack([-root, root], axis=1)
    error = np.abs(result.energies - exact).max()
    assert error < 1e-13, error
    gaps = result.energies[:, 1] - result.energies[:, 0]
    at_k = np.argmin(np.abs(result.distances - result.ticks[1]))
    assert abs(gaps[at_k] - abs(E_B - E_N)) < 1e-12
    assert np.argmin(gaps) == at_k
    print("hBN: %d k-points on Gamma-K-M-Gamma" % len(result.distances))
    print("gap at K: %.6f eV (|E_B - E_N| = %.6f eV), the smallest on the path" % (gaps[at_k], abs(E_B - E_N)))
    print("largest deviation from the two-band formula: %.1e eV" % error)


if __name__ == "__main__":
    main(sys.argv[1:])
