"""Graphene and hexagonal boron nitride built in sisl and in PythTB give the same bands as the
model layer, to 1e-12 (both on the default interpreter only)."""

import numpy as np
import pytest

import linops_numpy
import varsko_models as vm

A = 2.46
CELL = np.array([[A, 0.0, 0.0], [A / 2, A * np.sqrt(3) / 2, 0.0], [0.0, 0.0, 10.0]])
POSITIONS = np.array([[0.0, 0.0, 0.0], (CELL[0] + CELL[1]) / 3])
T = -2.7
# Fractional k-points: the corners and random ones.
K = np.vstack([[[0, 0, 0], [1 / 3, 2 / 3, 0], [0.5, 0, 0]], np.random.default_rng(9).uniform(-1, 1, (30, 3))])
K[:, 2] = 0.0
CASES = {"graphene": (("C", "C"), (0.0, 0.0)), "hBN": (("B", "N"), (2.5, -1.9))}


def ours(elements, onsite):
    model = vm.Model.from_arrays(CELL, POSITIONS, list(elements), pbc=(True, True, False))
    for element, energy in zip(elements, onsite):
        model.set_onsite(element, energy)
    model.add_hopping(elements, T, shell=1)
    return linops_numpy.eigvalsh(vm.bloch_hamiltonian(model, K, fractional=True))


@pytest.mark.parametrize("case", sorted(CASES))
def test_sisl_gives_the_same_bands(case):
    sisl = pytest.importorskip("sisl", reason="sisl is installed on the default interpreter only")
    elements, onsite = CASES[case]
    atoms = [sisl.Atom(e, R=1.6) for e in elements]
    geometry = sisl.Geometry(POSITIONS, atoms=atoms, lattice=sisl.Lattice(CELL, nsc=[3, 3, 1]))
    h = sisl.Hamiltonian(geometry)
    for ia, energy in enumerate(onsite):
        h[ia, ia] = energy
    for ia in range(2):
        for ja in geometry.close(ia, R=(0.1, 1.6))[1]:
            h[ia, ja] = T
    theirs = np.array([h.eigh(k=k) for k in K])
    assert np.abs(theirs - ours(elements, onsite)).max() < 1e-12


@pytest.mark.parametrize("case", sorted(CASES))
def test_pythtb_gives_the_same_bands(case):
    pythtb = pytest.importorskip("pythtb", reason="PythTB is installed on the default interpreter only")
    elements, onsite = CASES[case]
    lattice = CELL[:2, :2]
    model = pythtb.tb_model(2, 2, lattice, [[0.0, 0.0], [1 / 3, 1 / 3]])
    model.set_onsite(list(onsite))
    # The three bonds from the first atom: to the second in its own cell and in two shifted.
    for shift in ([0, 0], [-1, 0], [0, -1]):
        model.set_hop(T, 0, 1, shift)
    theirs = model.solve_all(K[:, :2]).T
    assert np.abs(theirs - ours(elements, onsite)).max() < 1e-12
