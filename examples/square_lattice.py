"""The square lattice with nearest (t) and next-nearest (t') hopping, built by distance shells
from a one-atom cell: E(k) = -2t (cos kx a + cos ky a) - 4t' cos kx a cos ky a. The bands
along Gamma - X - M - Gamma and the density of states on a Monkhorst-Pack mesh are checked
against the formula: the band bottom -4t - 4t' at Gamma (t' < t / 2), the van Hove
singularity at E = 4t' (the saddle point X), and the second moment 4 t^2 + 4 t'^2 of the
levels."""

import sys

import numpy as np

import varsko_models as vm

A = 1.0  # lattice constant
T, T2 = 1.0, 0.3  # nearest and next-nearest hopping, positive: the matrix elements are -t, -t'
SPECIAL_POINTS = {"G": (0, 0, 0), "X": (0.5, 0, 0), "M": (0.5, 0.5, 0)}


def square_model():
    model = vm.Model.from_arrays(np.diag([A, A, 10 * A]), [[0.0, 0.0, 0.0]], ["C"], pbc=(True, True, False))
    model.add_hopping(("C", "C"), -T, shell=1)  # the four bonds of length a
    model.add_hopping(("C", "C"), -T2, shell=2)  # the four diagonals, a sqrt(2)
    return model


def exact(k):
    cx, cy = np.cos(k[:, 0] * A), np.cos(k[:, 1] * A)
    return -2 * T * (cx + cy) - 4 * T2 * cx * cy


def main(argv):
    model = square_model()
    shells = model.shells(("C", "C"), 2)
    assert np.allclose(shells, [A, A * np.sqrt(2)])
    result = vm.bands(model, "GXMG", 300, SPECIAL_POINTS)
    error = np.abs(result.energies[:, 0] - exact(result.kpoints)).max()
    assert error < 1e-13, error
    bottom = result.energies.min()
    assert abs(bottom - (-4 * T - 4 * T2)) < 1e-12
    at_x = result.energies[np.argmin(np.abs(result.distances - result.ticks[1])), 0]
    assert abs(at_x - 4 * T2) < 1e-12
    density = vm.dos(model, (120, 120, 1), width=0.02)
    e, g = density
    step = e[1] - e[0]
    second = (e * e * g).sum() * step - 0.02**2
    assert abs(second - (4 * T**2 + 4 * T2**2)) < 1e-6, second
    peak = e[np.argmax(g)]
    assert abs(peak - 4 * T2) < 0.05, peak  # the logarithmic peak of the saddle point
    print("square lattice, t = %.2f, t' = %.2f: %d k-points on Gamma-X-M-Gamma" % (T, T2, len(result.distances)))
    print("shells at %.4f and %.4f a" % tuple(shells / A))
    print("band bottom %.4f (-4t - 4t' = %.4f), X at %.4f (4t' = %.4f)" % (bottom, -4 * T - 4 * T2, at_x, 4 * T2))
    print("largest deviation from the formula: %.1e" % error)
    print(
        "density of states: peak at %.3f, second moment %.6f (4t^2 + 4t'^2 = %.6f)"
        % (peak, second, 4 * T**2 + 4 * T2**2)
    )


if __name__ == "__main__":
    main(sys.argv[1:])
