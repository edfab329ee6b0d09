"""The model layer's Hamiltonians against a reference summed bond by bond in plain Python over
every cell shift (no neighbour list), the gauges against each other, the sparse matrices
against the Bloch stacks, and a supercell at Gamma against the primitive cell's folded bands."""

import itertools
import os

import numpy as np
import pytest

import atomfile_numpy
import linops_numpy
import varsko_models as vm

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
HEX = {"G": (0, 0, 0), "K": (1 / 3, 2 / 3, 0), "M": (0, 0.5, 0)}


def graphene(t=-2.7):
    model = vm.Model(atomfile_numpy.read_xyz(os.path.join(EXAMPLES, "graphene.xyz")), pbc=(True, True, False))
    return model.add_hopping(("C", "C"), t, shell=1)


def haldane_phase(zi, zj, vectors, distances):
    # A complex next-nearest hopping whose phase turns with the bond's direction: the bond and
    # its reverse get conjugate values, as a Hermitian model must.
    angle = np.arctan2(vectors[:, 1], vectors[:, 0])
    return np.where(distances > 2.0, 0.3 * np.exp(1j * np.sin(3 * angle)), 0.0)


def rich_model():
    """Two elements, two orbitals on one of them, complex on-site and hopping blocks,
    per-atom energies, disorder and a complex bond function: every path of the builders."""
    cell = [[2.5, 0.0, 0.0], [1.25, 2.1650635094610966, 0.0], [0.0, 0.0, 12.0]]
    # N first: the one-orbital boron's orbital is the third, not its atom's index.
    positions = [[1.25, 0.7216878364870322, 0.05], [0.0, 0.0, 0.0]]
    model = vm.Model.from_arrays(cell, positions, ["N", "B"], pbc=(True, True, False), orbitals={"N": 2})
    model.set_onsite("B", 1.1)
    model.set_onsite("N", [[-0.9, 0.2 - 0.1j], [0.2 + 0.1j, -1.4]])
    model.set_onsite_atoms([-0.02, 0.05])
    model.add_hopping(("B", "N"), [[-2.3, 0.4j]], shell=1, tol=0.2)
    model.add_hopping(
        ("N", "N"), lambda zi, zj, v, d: haldane_phase(zi, zj, v, d)[:, None, None] * np.eye(2), cutoff=2.6
    )
    model.add_hopping(("B", "B"), 0.15, shell=1)
    model.set_disorder(0.3, seed=5)
    return model


def reference_bloch(model, rule, k, gauge, cutoff, reach=3):
    """H(k) summed over every atom pair and cell shift in Python, from the rules restated by
    hand (rule(zi, zj, vector, distance) gives the block or None)."""
    n = model.norbitals
    h = np.zeros((n, n), dtype=complex)
    ranges = [range(-reach, reach + 1) if p else [0] for p in model.pbc]
    for i, j in itertools.product(range(model.natom), repeat=2):
        for s in itertools.product(*ranges):
            vector = model.positions[j] + np.array(s) @ model.cell - model.positions[i]
            d = np.linalg.norm(vector)
            if d == 0 or d >= cutoff:
                continue
            block = rule(model.numbers[i], model.numbers[j], vector, d)
            if block is None:
                continue
            phase = np.exp(1j * k @ (vector if gauge == "atomic" else np.array(s) @ model.cell))
            a, b = model.offsets[i], model.offsets[j]
            h[a : a + block.shape[0], b : b + block.shape[1]] += block * phase
    ra, ca, va = model.onsite_blocks()
    np.add.at(h, (ra, ca), va)
    return h


def rich_rule(zi, zj, vector, d):
    if {zi, zj} == {5, 7} and abs(d - 1.4433756729740645) < 0.2:
        block = np.array([[-2.3, 0.4j]])
        return block if zi == 5 else block.conj().T
    if zi == zj == 7 and d < 2.6:
        return haldane_phase(None, None, vector[None, :], np.array([d]))[0] * np.eye(2)
    if zi == zj == 5 and abs(d - 2.5) < 1e-4:
        return np.array([[0.15]])
    return None


@pytest.mark.parametrize("few", [32, 0], ids=["sum over shifts", "matrix product"])
def test_bloch_stack_matches_the_bond_by_bond_sum_in_both_gauges(few, monkeypatch):
    monkeypatch.setattr(vm.build, "FEW_SHIFTS", few)
    model = rich_model()
    rng = np.random.default_rng(3)
    k = rng.uniform(-2, 2, (5, 3))
    for gauge in vm.GAUGES:
        stack = vm.bloch_hamiltonian(model, k, gauge=gauge)
        assert stack.shape == (5, 3, 3) and stack.dtype == np.complex128
        for kk, h in zip(k, stack):
            assert np.abs(h - reference_bloch(model, rich_rule, kk, gauge, 2.6)).max() < 1e-13, gauge
            assert np.abs(h - h.conj().T).max() < 1e-14


def test_a_model_without_rules_is_zero():
    model = vm.Model.from_arrays(np.eye(3), [[0, 0, 0], [0.5, 0.5, 0.5]], ["Fe", "Fe"], orbitals={"Fe": 3})
    assert np.array_equal(vm.bloch_hamiltonian(model, np.ones((4, 3))), np.zeros((4, 6, 6)))


def test_the_gauges_give_the_same_bands_and_the_lattice_gauge_is_periodic_in_k():
    model = rich_model()
    k = np.random.default_rng(4).uniform(-3, 3, (40, 3))
    lattice = vm.bloch_hamiltonian(model, k)
    atomic = vm.bloch_hamiltonian(model, k, gauge="atomic")
    assert np.abs(lattice - atomic).max() > 0.1  # the matrices differ: the phases are not the same
    assert np.abs(linops_numpy.eigvalsh(lattice) - linops_numpy.eigvalsh(atomic)).max() < 1e-12
    g = model.reciprocal_cell[0] - 2 * model.reciprocal_cell[1]
    assert np.abs(vm.bloch_hamiltonian(model, k + g) - lattice).max() < 1e-12
    fractional = vm.bloch_hamiltonian(model, np.linalg.solve(model.reciprocal_cell.T, k.T).T, fractional=True)
    assert np.abs(fractional - lattice).max() < 1e-12


def test_graphene_bands_are_plus_minus_t_abs_f():
    model = graphene()
    path = vm.bandpath(model, "GKMG", 600, special_points=HEX)
    assert len(path.kpoints) == 602 and path.labels == ["G", "K", "M", "G"]
    result = vm.bands(model, path)
    a1, a2 = model.cell[0], model.cell[1]
    bonds = np.array([(a1 + a2) / 3, (a1 + a2) / 3 - a1, (a1 + a2) / 3 - a2])
    f = np.abs(np.exp(1j * path.kpoints @ bonds.T).sum(axis=1))
    assert np.abs(result.energies - 2.7 * np.stack([-f, f], axis=1)).max() < 1e-13
    k_index = np.argmin(np.abs(path.distances - path.ticks[1]))
    assert result.energies[k_index, 1] - result.energies[k_index, 0] < 1e-12  # the Dirac point


def test_sparse_hamiltonian_equals_the_bloch_matrix_at_gamma_and_at_k():
    scipy_sparse = pytest.importorskip("scipy.sparse", reason="scipy is installed on the default interpreter only")
    model = rich_model()
    gamma = vm.sparse_hamiltonian(model)
    assert scipy_sparse.isspmatrix_csr(gamma) and gamma.has_canonical_format
    assert np.abs(gamma.toarray() - vm.bloch_hamiltonian(model, np.zeros(3))[0]).max() < 1e-13
    k = np.array([0.3, -1.1, 0.7])
    for gauge in vm.GAUGES:
        at_k = vm.sparse_hamiltonian(model, k, gauge=gauge).toarray()
        assert np.abs(at_k - vm.bloch_hamiltonian(model, k, gauge=gauge)[0]).max() < 1e-13
    real = vm.sparse_hamiltonian(graphene())
    assert real.dtype == np.float64 and real.has_canonical_format


@pytest.mark.parametrize(
    "onsite, second",
    [(0.0, None), (0.4, None), (0.4, 0.2)],
    # One orbital and one rule: CSR straight from the sorted bonds, with and without a
    # diagonal; two rules: through COO.
    ids=["bonds only", "bonds and diagonal", "two rules"],
)
def test_a_supercell_at_gamma_holds_the_primitive_bands_at_the_folded_k_points(onsite, second):
    pytest.importorskip("scipy.sparse", reason="scipy is installed on the default interpreter only")
    model = graphene().set_onsite("C", onsite)
    if second is not None:
        model.add_hopping(("C", "C"), second, shell=2)
    reps = (4, 3, 1)
    big = model.repeat(reps)
    h = vm.sparse_hamiltonian(big)
    assert h.shape == (24, 24) and h.has_canonical_format
    assert h.nnz == 24 * (3 + (onsite != 0) + (6 if second else 0))
    folded = np.stack(np.meshgrid(np.arange(4) / 4, np.arange(3) / 3, [0.0], indexing="ij"), -1).reshape(-1, 3)
    expected = np.sort(linops_numpy.eigvalsh(vm.bloch_hamiltonian(model, folded, fractional=True)).reshape(-1))
    assert np.abs(np.linalg.eigvalsh(h.toarray()) - expected).max() < 1e-12
    drawn = big.set_disorder(0.5, seed=1)
    disordered = vm.sparse_hamiltonian(big)
    assert np.array_equal(disordered.diagonal(), onsite + drawn) and disordered.has_canonical_format
    assert np.abs(disordered.toarray() - vm.bloch_hamiltonian(big, np.zeros(3))[0]).max() < 1e-13


def test_a_finite_cluster_has_no_images_benzene_ring():
    pytest.importorskip("scipy.sparse", reason="scipy is installed on the default interpreter only")
    model = vm.Model(atomfile_numpy.read_xyz(os.path.join(EXAMPLES, "benzene.xyz")), pbc=False)
    model.add_hopping(("C", "C"), -1.0, shell=1).set_onsite("H", 10.0)
    h = vm.sparse_hamiltonian(model).toarray()
    assert np.array_equal(h, h.T) and h.shape == (12, 12)
    # Hueckel's ring: -2 cos(2 pi m / 6), and the six hydrogen levels that nothing couples.
    ring = np.sort(-2 * np.cos(2 * np.pi * np.arange(6) / 6))
    assert np.abs(np.linalg.eigvalsh(h) - np.concatenate([ring, [10.0] * 6])).max() < 1e-13


def test_shells_of_a_square_lattice_and_next_nearest_bands():
    model = vm.Model.from_arrays(np.diag([1.0, 1.0, 10.0]), [[0.0, 0.0, 0.0]], [6], pbc=(True, True, False))
    assert np.allclose(model.shells(("C", "C"), 4), [1.0, np.sqrt(2), 2.0, np.sqrt(5)], rtol=0, atol=1e-15)
    model.add_hopping(("C", "C"), -1.0, shell=1).add_hopping(("C", "C"), 0.25, distance=np.sqrt(2))
    k = np.random.default_rng(0).uniform(-np.pi, np.pi, (50, 3))
    e = linops_numpy.eigvalsh(vm.bloch_hamiltonian(model, k))[:, 0]
    exact = -2 * (np.cos(k[:, 0]) + np.cos(k[:, 1])) + 4 * 0.25 * np.cos(k[:, 0]) * np.cos(k[:, 1])
    assert np.abs(e - exact).max() < 1e-13


def test_a_slab_has_no_hopping_across_its_open_axis():
    # A chain along z of period 1 in a cell of 1: closed along z it would be a band, open a
    # chain of 5 atoms.
    positions = [[0.0, 0.0, z] for z in range(5)]
    periodic = vm.Model.from_arrays(np.diag([3.0, 3.0, 5.0]), positions, [1] * 5, pbc=(True, True, True))
    slab = vm.Model.from_arrays(np.diag([3.0, 3.0, 5.0]), positions, [1] * 5, pbc=(True, True, False))
    for m in (periodic, slab):
        m.add_hopping(("H", "H"), -1.0, distance=1.0)
    e_slab = np.linalg.eigvalsh(vm.bloch_hamiltonian(slab, np.zeros(3))[0])
    e_ring = np.linalg.eigvalsh(vm.bloch_hamiltonian(periodic, np.zeros(3))[0])
    assert np.allclose(e_slab, np.sort(-2 * np.cos(np.pi * np.arange(1, 6) / 6)), atol=1e-13)
    assert np.allclose(e_ring, np.sort(-2 * np.cos(2 * np.pi * np.arange(5) / 5)), atol=1e-13)


def test_hbn_gap_at_k_is_the_onsite_difference():
    model = vm.Model.from_arrays(
        [[2.5, 0, 0], [1.25, 2.5 * np.sqrt(3) / 2, 0], [0, 0, 10]],
        [[0, 0, 0], [1.25, 2.5 / (2 * np.sqrt(3)), 0]],
        ["B", "N"],
        pbc=(True, True, False),
    )
    model.set_onsite("B", 2.5).set_onsite("N", -1.9).add_hopping(("B", "N"), -2.8, shell=1)
    e = linops_numpy.eigvalsh(vm.bloch_hamiltonian(model, HEX["K"], fractional=True))[0]
    assert abs((e[1] - e[0]) - 4.4) < 1e-12


def test_disorder_repeats_with_its_seed_and_lands_on_the_diagonal():
    model = graphene().repeat((3, 3, 1))
    seeds = linops_numpy.spawn_seeds(2, entropy=11)
    first = model.set_disorder(1.0, seed=seeds[0]).copy()
    h = vm.bloch_hamiltonian(model, np.zeros(3))[0]
    assert np.array_equal(np.diag(h).real, first)
    assert np.array_equal(model.set_disorder(1.0, seed=seeds[0]), first)
    assert not np.array_equal(model.set_disorder(1.0, seed=seeds[1]), first)
    assert np.abs(first).max() <= 0.5 and first.std() > 0.1
    normal = model.set_disorder(2.0, seed=np.random.SeedSequence(1), distribution="normal")
    assert np.array_equal(normal, np.random.default_rng(np.random.SeedSequence(1)).normal(0, 2.0, 18))
    model.set_disorder(0.0)
    assert np.array_equal(np.diag(vm.bloch_hamiltonian(model, np.zeros(3))[0]), np.zeros(18))


def test_the_bonds_are_those_of_ases_neighbour_list():
    neighborlist = pytest.importorskip("ase.neighborlist", reason="ASE is installed on the default interpreter only")
    model = rich_model()
    terms = model.terms(shifts=True)
    i, j, s = neighborlist.primitive_neighbor_list("ijS", model.pbc, model.cell, model.positions, 2.6)
    ours = set(zip(terms.rows.tolist(), terms.cols.tolist(), map(tuple, terms.shifts.tolist())))
    atom_of = np.repeat(np.arange(model.natom), model.orbital_counts)
    assert {(int(atom_of[r]), int(atom_of[c]), sh) for r, c, sh in ours} == set(
        zip(i.tolist(), j.tolist(), map(tuple, s.tolist()))
    )


def test_an_ase_atoms_is_a_structure_with_its_own_periodic_axes():
    pytest.importorskip("ase", reason="ASE is installed on the default interpreter only")
    atoms = atomfile_numpy.to_ase(atomfile_numpy.read_xyz(os.path.join(EXAMPLES, "graphene.xyz")))
    atoms.pbc = (True, True, False)
    model = vm.Model(atoms).add_hopping(("C", "C"), -2.7, shell=1)
    assert model.pbc.tolist() == [True, True, False]
    k = np.random.default_rng(6).uniform(-2, 2, (10, 3))
    assert np.array_equal(vm.bloch_hamiltonian(model, k), vm.bloch_hamiltonian(graphene(), k))
