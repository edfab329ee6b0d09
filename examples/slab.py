"""A slab of a simple cubic crystal, N layers thick: periodic in the plane, open along z (the
third axis is not periodic, so no bond crosses it). At each k in the plane the N levels are
those of an open chain across the layers on top of the square lattice's band:

    E_m(k) = -2t (cos kx a + cos ky a) - 2t cos(m pi / (N + 1)),   m = 1..N.

The Bloch stack is built along Gamma - X - M - Gamma; the same slab as a sparse supercell of
8 x 8 cells at Gamma (scipy, where installed) holds the levels of the 8 x 8 k-points that fold
onto Gamma."""

import sys

import numpy as np

import linops_numpy
import varsko_models as vm

T = 1.0
A = 1.0
LAYERS = 6
SPECIAL_POINTS = {"G": (0, 0, 0), "X": (0.5, 0, 0), "M": (0.5, 0.5, 0)}


def slab_model():
    positions = [[0.0, 0.0, A * z] for z in range(LAYERS)]
    # A cell as tall as the slab: periodic along z, the top layer would bond to the bottom one.
    cell = np.diag([A, A, A * LAYERS])
    model = vm.Model.from_arrays(cell, positions, ["Si"] * LAYERS, pbc=(True, True, False))
    return model.add_hopping(("Si", "Si"), -T, shell=1)


def exact(k):
    m = np.arange(1, LAYERS + 1)
    plane = -2 * T * (np.cos(k[:, 0] * A) + np.cos(k[:, 1] * A))
    return np.sort(plane[:, None] - 2 * T * np.cos(m * np.pi / (LAYERS + 1))[None, :], axis=1)


def main(argv):
    model = slab_model()
    result = vm.bands(model, "GXMG", 200, SPECIAL_POINTS)
    error = np.abs(result.energies - exact(result.kpoints)).max()
    assert error < 1e-13, error
    print("slab of %d layers, open along z: %d levels at each of %d k-points" % (LAYERS, LAYERS, len(result.distances)))
    print("largest deviation from the open chain on the square band: %.1e" % error)
    try:
        import scipy.sparse  # type: ignore[import-untyped,unused-ignore]  # noqa: F401
    except ImportError:
        print("scipy is not installed: no sparse supercell")
        return
    big = model.repeat((8, 8, 1))
    h = vm.sparse_hamiltonian(big)
    folded = np.stack(np.meshgrid(np.arange(8) / 8, np.arange(8) / 8, [0.0], indexing="ij"), -1).reshape(-1, 3)
    expected = np.sort(exact(folded @ model.reciprocal_cell).reshape(-1))
    levels = linops_numpy.eigvalsh(h.toarray())
    assert np.abs(levels - expected).max() < 1e-12
    print("sparse supercell 8 x 8 x 1: %d x %d, %d stored entries; levels as folded: yes" % (h.shape + (h.nnz,)))


if __name__ == "__main__":
    main(sys.argv[1:])
