"""atomfile_numpy.neighbour_list against a sum over images written out in numpy (every pair,
every shift in a box that holds the cutoff sphere), and against ASE, matscipy and vesin where
they are installed: the same (i, j, S) in the same order, the distances to 1e-12."""

import itertools

import numpy as np
import pytest
from xyz_support import run_python

import atomfile_numpy

# The order of the pairs: i, then j, then the shift.
FIELDS = ("i", "j", "s0", "s1", "s2")


def brute_force(cell, positions, cutoff, pbc=(True, True, True), self_interaction=False):
    """Every (i, j, S) with |r_j + S @ cell - r_i| < cutoff, sorted, with its vector: S over a box
    of shifts that holds the cutoff sphere of every atom."""
    cell = np.asarray(cell, dtype=float)
    positions = np.asarray(positions, dtype=float).reshape(-1, 3)
    n = len(positions)
    # A basis: the periodic vectors, completed by unit vectors normal to them on the open axes.
    periodic = [a for a in range(3) if pbc[a]]
    basis = np.eye(3)
    if periodic:
        normals = np.linalg.svd(cell[periodic], full_matrices=True)[2][len(periodic) :]
        basis[periodic] = cell[periodic]
        basis[[a for a in range(3) if not pbc[a]]] = normals
    volume = abs(np.linalg.det(basis))
    fractional = positions @ np.linalg.inv(basis)
    ranges = []
    for a in range(3):
        if not pbc[a]:
            ranges.append([0])
            continue
        b, c = [basis[x] for x in range(3) if x != a]
        height = volume / np.linalg.norm(np.cross(b, c))
        spread = np.ptp(fractional[:, a]) if n else 0.0
        reach = int(np.ceil(cutoff / height + spread)) + 1
        ranges.append(range(-reach, reach + 1))
    shifts = np.array(list(itertools.product(*ranges)), dtype=np.int64)
    offsets = shifts @ cell
    found = []
    for i in range(n):
        vectors = positions[None, :, :] + offsets[:, None, :] - positions[i]
        distances = np.sqrt(np.sum(vectors * vectors, axis=2))
        for s, j in zip(*np.nonzero(distances < cutoff)):
            if i == j and not shifts[s].any() and not self_interaction:
                continue
            found.append((i, j) + tuple(shifts[s]) + tuple(vectors[s, j]))
    found.sort(key=lambda row: row[:5])
    rows = np.array(found, dtype=float).reshape(-1, 8)
    i = rows[:, 0].astype(np.int64)
    j = rows[:, 1].astype(np.int64)
    S = rows[:, 2:5].astype(np.int64)
    D = rows[:, 5:8]
    return i, j, S, np.linalg.norm(D, axis=1), D


def random_cell(rng, skew=0.6):
    cell = np.diag(rng.uniform(2.0, 6.0, 3))
    cell += rng.uniform(-skew, skew, (3, 3)) * cell.diagonal()[:, None]
    return cell


def atoms_in(rng, cell, n, spill=0.0):
    """n atoms of the cell, each fractional coordinate in [-spill, 1 + spill)."""
    return rng.uniform(-spill, 1 + spill, (n, 3)) @ cell


def cases():
    """(name, cell, positions, cutoff, pbc): the cutoff beyond the cell, skewed cells, slabs,
    wires and molecules, atoms outside the cell."""
    rng = np.random.RandomState(7)
    out = []
    cubic = 2.0 * np.eye(3)
    out.append(("cutoff beyond a small cell", cubic, atoms_in(rng, cubic, 3), 5.1, (True,) * 3))
    out.append(("one atom, its images", cubic, np.zeros((1, 3)), 4.5, (True,) * 3))
    skewed = np.array([[3.0, 0, 0], [2.7, 0.6, 0], [1.4, 0.2, 0.5]])
    out.append(("flat triclinic cell", skewed, atoms_in(rng, skewed, 6), 2.2, (True,) * 3))
    for k in range(6):
        cell = random_cell(rng)
        out.append(("random cell %d" % k, cell, atoms_in(rng, cell, 12, 0.3), rng.uniform(1, 7), (True,) * 3))
    slab = np.array([[3.0, 0, 0], [1.2, 2.8, 0], [0, 0, 0]])
    top = rng.uniform(0, 1, (10, 3)) * [3, 3, 9] + [0, 0, -2]
    out.append(("slab, no third vector", slab, top, 4.0, (True, True, False)))
    slab_tilted = np.array([[3.0, 0, 0], [1.2, 2.8, 0], [0.5, 0.3, 4.0]])
    out.append(("slab, tilted third vector", slab_tilted, top, 3.3, (True, True, False)))
    out.append(
        ("slab periodic along y and z", random_cell(rng), atoms_in(rng, cubic, 8, 1.0), 3.0, (False, True, True))
    )
    wire = np.array([[2.5, 0.3, 0.0], [0, 0, 0], [0, 0, 0]])
    out.append(("wire", wire, rng.uniform(-2, 4, (9, 3)), 3.5, (True, False, False)))
    out.append(("molecule", np.zeros((3, 3)), rng.uniform(-3, 3, (15, 3)), 2.5, (False,) * 3))
    cell = random_cell(rng)
    out.append(("atoms far outside the cell", cell, atoms_in(rng, cell, 8, 40.0), 3.0, (True,) * 3))
    # Shifts of hundreds of cells: more than a byte holds.
    far_wire = np.array([[1.5, 0.2, 0.0], [0, 0, 0], [0, 0, 0]])
    along = rng.uniform(-200, 200, (7, 1)) * far_wire[0] + rng.uniform(-1, 1, (7, 3))
    out.append(("wire, atoms hundreds of cells apart", far_wire, along, 3.5, (True, False, False)))
    out.append(("no atoms", cubic, np.zeros((0, 3)), 3.0, (True,) * 3))
    return out


CASES = cases()
IDS = [c[0] for c in CASES]


def assert_same_pairs(got, expected):
    gi, gj, gS, gd, gD = got
    ei, ej, eS, ed, eD = expected
    assert len(gi) == len(ei)
    np.testing.assert_array_equal(gi, ei)
    np.testing.assert_array_equal(gj, ej)
    np.testing.assert_array_equal(gS, eS)
    np.testing.assert_allclose(gd, ed, rtol=0, atol=1e-12)
    np.testing.assert_allclose(gD, eD, rtol=0, atol=1e-12)


@pytest.mark.parametrize("name, cell, positions, cutoff, pbc", CASES, ids=IDS)
def test_pairs_are_those_of_a_sum_over_images(name, cell, positions, cutoff, pbc):
    got = atomfile_numpy.neighbour_list(cell, positions, cutoff, pbc=pbc, quantities="ijSdD")
    assert [a.dtype for a in got] == [np.int64, np.int64, np.int64, np.float64, np.float64]
    assert [a.shape[1:] for a in got] == [(), (), (3,), (), (3,)]
    assert_same_pairs(got, brute_force(cell, positions, cutoff, pbc))
    # The vector is r_j + S @ cell - r_i, the distance its length.
    i, j, S, d, D = got
    np.testing.assert_allclose(D, positions[j] + S @ cell - positions[i], rtol=0, atol=1e-12)
    np.testing.assert_allclose(d, np.linalg.norm(D, axis=1), rtol=0, atol=1e-12)


@pytest.mark.parametrize("name, cell, positions, cutoff, pbc", CASES[:4], ids=IDS[:4])
def test_self_interaction_adds_each_atom_once(name, cell, positions, cutoff, pbc):
    got = atomfile_numpy.neighbour_list(cell, positions, cutoff, pbc=pbc, quantities="ijSdD", self_interaction=True)
    assert_same_pairs(got, brute_force(cell, positions, cutoff, pbc, self_interaction=True))
    i, j, S = got[:3]
    itself = (i == j) & ~S.any(axis=1)
    np.testing.assert_array_equal(i[itself], np.arange(len(positions)))


@pytest.mark.parametrize("self_interaction", [False, True])
@pytest.mark.parametrize("name, cell, positions, cutoff, pbc", CASES, ids=IDS)
def test_half_list_is_the_full_list_once_each(name, cell, positions, cutoff, pbc, self_interaction):
    kw = dict(pbc=pbc, quantities="ijSdD", self_interaction=self_interaction)
    full = atomfile_numpy.neighbour_list(cell, positions, cutoff, **kw)
    half = atomfile_numpy.neighbour_list(cell, positions, cutoff, bothways=False, **kw)
    i, j, S = full[:3]
    # The half kept: i < j, or i == j with the first non-zero shift positive (or S == 0).
    lead = np.where(S[:, 0] != 0, S[:, 0], np.where(S[:, 1] != 0, S[:, 1], S[:, 2]))
    keep = (i < j) | ((i == j) & (lead >= 0))
    assert_same_pairs(half, [a[keep] for a in full])
    # Each pair of the full list is one of the half list, one way or the other.
    one_way = {(a, b) + tuple(s) for a, b, s in zip(half[0], half[1], half[2])}
    for a, b, s in zip(i, j, S):
        assert (a, b) + tuple(s) in one_way or (b, a) + tuple(-s) in one_way


def test_quantities_in_the_order_asked():
    cell = 3.0 * np.eye(3)
    positions = np.array([[0.0, 0, 0], [1.0, 1.0, 0.5]])
    i, j, S, d, D = atomfile_numpy.neighbour_list(cell, positions, 3.1, quantities="ijSdD")
    d2, jj, i2, D2, S2 = atomfile_numpy.neighbour_list(cell, positions, 3.1, quantities="djiDS")
    for a, b in [(d, d2), (j, jj), (i, i2), (D, D2), (S, S2)]:
        np.testing.assert_array_equal(a, b)
    only = atomfile_numpy.neighbour_list(cell, positions, 3.1, quantities="d")
    assert isinstance(only, np.ndarray)
    np.testing.assert_array_equal(only, d)
    assert len(atomfile_numpy.neighbour_list(cell, positions, 3.1)) == 4


def test_structure_as_first_argument(tmp_path):
    cell = np.array([[4.0, 0, 0], [0.5, 3.5, 0], [0, 0.4, 3.8]])
    rng = np.random.RandomState(3)
    positions = atoms_in(rng, cell, 5)
    path = str(tmp_path / "s.xyz")
    atomfile_numpy.write_xyz(path, cell, [14] * 5, positions)
    s = atomfile_numpy.read_xyz(path)
    expected = atomfile_numpy.neighbour_list(s.cell, np.ascontiguousarray(s.positions), 3.0)
    for got in (
        atomfile_numpy.neighbour_list(s, 3.0),
        atomfile_numpy.neighbour_list(s, cutoff=3.0),
    ):
        for a, b in zip(got, expected):
            np.testing.assert_array_equal(a, b)
    with pytest.raises(TypeError, match="give the cutoff alone"):
        atomfile_numpy.neighbour_list(s, s.positions, 3.0)


def test_same_pairs_on_any_number_of_threads(monkeypatch):
    # Enough atoms for many pieces of work: the order may not depend on which thread took which.
    rng = np.random.RandomState(11)
    cell = random_cell(rng) * 4
    positions = atoms_in(rng, cell, 3000, 0.1)
    results = []
    for threads in ("1", "3", "8"):
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        results.append(atomfile_numpy.neighbour_list(cell, positions, 3.0, quantities="ijSD"))
    for other in results[1:]:
        for a, b in zip(results[0], other):
            np.testing.assert_array_equal(a, b)
    i, j = results[0][:2]
    assert np.all(np.diff(i) >= 0)


@pytest.mark.parametrize(
    "cell, positions, cutoff",
    [
        # Atoms in a small ball of a large cell: far more pairs than the density predicts.
        (np.eye(3) * 100.0, np.random.RandomState(3).uniform(49, 51, (400, 3)), 3.0),
        # Some 300 pairs an atom: the pairs of one piece of atoms outgrow the memory first set
        # aside for them.
        (np.eye(3) * 6.5, np.random.RandomState(4).uniform(0, 6.5, (600, 3)), 3.2),
    ],
    ids=["clustered atoms", "dense atoms"],
)
def test_many_pairs_to_an_atom(monkeypatch, cell, positions, cutoff):
    for threads in ("1", "3"):
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        got = atomfile_numpy.neighbour_list(cell, positions, cutoff, quantities="ijSdD")
        assert_same_pairs(got, brute_force(cell, positions, cutoff))


def test_cutoff_exactly_at_a_distance_is_left_out():
    cell = 2.0 * np.eye(3)
    i, d = atomfile_numpy.neighbour_list(cell, np.zeros((1, 3)), 2.0, quantities="id")
    assert len(d) == 0
    d = atomfile_numpy.neighbour_list(cell, np.zeros((1, 3)), np.nextafter(2.0, 3.0), quantities="d")
    np.testing.assert_array_equal(d, [2.0] * 6)


GOOD_CELL = np.eye(3) * 3.0
GOOD_POS = np.zeros((2, 3)) + [[0, 0, 0], [1, 1, 1]]

ERRORS = [
    (dict(cutoff=0.0), ValueError, r"cutoff must be positive and finite, got 0\.0"),
    (dict(cutoff=-1), ValueError, "cutoff must be positive and finite, got -1"),
    (dict(cutoff=float("nan")), ValueError, "cutoff must be positive and finite, got nan"),
    (dict(cutoff=float("inf")), ValueError, "cutoff must be positive and finite, got inf"),
    (dict(cutoff="2"), TypeError, "cutoff must be a number, not str"),
    (dict(cutoff=None), TypeError, "cutoff is required"),
    (dict(cell=np.zeros((3, 3))), ValueError, "cell vector 0 is zero on a periodic axis"),
    (dict(cell=[[1, 0, 0], [2, 0, 0], [0, 0, 1]]), ValueError, "cell is singular"),
    (dict(cell=[[1, 0, 0], [2, 0, 0], [0, 0, 1]], pbc=(True, True, False)), ValueError, "cell is singular"),
    (dict(cell=np.eye(2)), ValueError, r"cell must be a 3 x 3 array, got shape \(2, 2\)"),
    (dict(cell=np.diag([3.0, np.inf, 3.0])), ValueError, "cell holds a value that is not finite"),
    (dict(cell="abc"), TypeError, "cell must be an array of numbers"),
    (dict(positions=np.zeros((2, 2))), ValueError, r"positions must be an \(n, 3\) array, got shape \(2, 2\)"),
    (dict(positions=np.zeros(3)), ValueError, r"positions must be an \(n, 3\) array, got shape \(3,\)"),
    (dict(positions=[[0, 0, 0], [0, np.nan, 0]]), ValueError, "positions: row 1 holds a value that is not finite"),
    (dict(positions=None), TypeError, "positions is required"),
    (dict(pbc=(True, True)), ValueError, r"pbc must be 3 booleans \(or one for all axes\), got \(True, True\)"),
    (dict(pbc=(1, 1, 1)), ValueError, "pbc must be 3 booleans"),
    (dict(pbc="TTT"), ValueError, "pbc must be 3 booleans"),
    (dict(quantities="ijx"), ValueError, "quantities: unknown letter 'x' in 'ijx'"),
    (dict(quantities=""), ValueError, "quantities must hold at least one of the letters"),
    (dict(quantities=b"ij"), TypeError, "quantities must be a str, not bytes"),
]


@pytest.mark.parametrize("change, error, message", ERRORS, ids=[m for _, _, m in ERRORS])
def test_errors_name_the_argument(change, error, message):
    kw = dict(cell=GOOD_CELL, positions=GOOD_POS, cutoff=2.0)
    kw.update(change)
    with pytest.raises(error, match="^neighbour_list\\(\\): " + message):
        atomfile_numpy.neighbour_list(**kw)


def test_open_axes_may_have_zero_vectors_and_atoms_anywhere():
    positions = np.array([[0.0, 0, 0], [0, 0, 1e6], [0, 0, 1e6 + 1.5]])
    i, j, d = atomfile_numpy.neighbour_list(np.zeros((3, 3)), positions, 2.0, pbc=False, quantities="ijd")
    np.testing.assert_array_equal(i, [1, 2])
    np.testing.assert_array_equal(j, [2, 1])
    np.testing.assert_allclose(d, [1.5, 1.5])


def test_pair_count_beyond_memory_is_a_memory_error():
    # Refused from the estimate, before any pair is counted (counting them would take years).
    expected = r"^neighbour_list\(\): about .* pairs within the cutoff would need .* for the arrays 'ijSd', more than"
    with pytest.raises(MemoryError, match=expected):
        atomfile_numpy.neighbour_list(np.eye(3), np.zeros((100, 3)), 1e5)


def test_ctrl_c_ends_a_long_search():
    # A million atoms in one small ball of a large cell: the density is low, so the estimate
    # lets it through, and every pair is within the cutoff (10^12 pairs: hours of counting,
    # then a MemoryError). Ctrl-C, a second into the count, ends it.
    result = run_python(
        """
        import os, signal, threading, time
        import numpy as np
        import atomfile_numpy
        positions = np.random.default_rng(1).random((10 ** 6, 3))
        threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            atomfile_numpy.neighbour_list(np.eye(3) * 1000, positions, 2.0, quantities="i")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic() - start < 20)
    """,
        timeout=120,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "KeyboardInterrupt True\n", "")


def peers():
    """(name, function of cell, positions, cutoff, pbc giving i, j, S, d) of each peer that is
    installed."""
    found = []
    try:
        from ase.neighborlist import primitive_neighbor_list
    except ImportError:
        pass
    else:

        def ase_list(cell, positions, cutoff, pbc):
            return primitive_neighbor_list("ijSd", pbc, cell, positions, cutoff, self_interaction=False)

        found.append(("ase", ase_list))
    try:
        import matscipy.neighbours
    except ImportError:
        pass
    else:

        def matscipy_list(cell, positions, cutoff, pbc):
            return matscipy.neighbours.neighbour_list("ijSd", cell=cell, pbc=pbc, positions=positions, cutoff=cutoff)

        found.append(("matscipy", matscipy_list))
    try:
        import vesin
    except ImportError:
        pass
    else:

        def vesin_list(cell, positions, cutoff, pbc):
            return vesin.NeighborList(cutoff=cutoff, full_list=True).compute(
                points=positions, box=cell, periodic=bool(pbc[0]), quantities="ijSd"
            )

        found.append(("vesin", vesin_list))
    return found


PEERS = peers()


def sorted_pairs(i, j, S, d):
    order = np.lexsort((S[:, 2], S[:, 1], S[:, 0], j, i))
    return i[order], j[order], S[order], d[order]


@pytest.mark.skipif(
    not PEERS, reason="ASE, matscipy and vesin are not installed (the default interpreter's environment has ASE)"
)
@pytest.mark.parametrize("peer", [p[1] for p in PEERS], ids=[p[0] for p in PEERS])
@pytest.mark.parametrize("name, cell, positions, cutoff, pbc", CASES, ids=IDS)
def test_same_pairs_as_peers(peer, name, cell, positions, cutoff, pbc):
    if peer.__name__ == "vesin_list" and len(set(pbc)) > 1:
        pytest.skip("vesin takes one periodicity for all axes")
    if peer.__name__ != "ase_list" and abs(np.linalg.det(cell)) < 1e-9:
        pytest.skip("the peer needs three cell vectors")
    if not len(positions):
        pytest.skip("no atoms")
    theirs = sorted_pairs(*[np.asarray(a) for a in peer(cell, positions, cutoff, pbc)])
    ours = atomfile_numpy.neighbour_list(cell, positions, cutoff, pbc=pbc)
    for a, b in zip(ours[:3], theirs[:3]):
        np.testing.assert_array_equal(a, b)
    np.testing.assert_allclose(ours[3], theirs[3], rtol=0, atol=1e-12)
