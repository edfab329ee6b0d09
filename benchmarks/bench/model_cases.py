"""The model layer (varsko_models): the sparse Hamiltonian of a large graphene sheet from its
structure against matscipy's neighbour list with scipy's COO to CSR and against sisl's tiling,
Bloch stacks of many k-points against a vectorised numpy sum, and the sparse build's peak
memory (in a child process: `python -m bench.model_cases memory NATOM`)."""

import json
import os
import subprocess
import sys

import numpy as np

from .timing import Case

A = 2.46  # graphene's lattice constant, angstrom
T = -2.7
CELL = np.array([[A, 0.0, 0.0], [A / 2, A * np.sqrt(3) / 2, 0.0], [0.0, 0.0, 10.0]])
BASIS = np.array([[0.0, 0.0, 0.0], (CELL[0] + CELL[1]) / 3])
BOND = A / np.sqrt(3)
PBC = (True, True, False)
SPARSE_LIMIT = 0.5  # ours / matscipy + scipy
BLOCH_LIMIT = 0.5  # ours / numpy
MEMORY_LIMIT = 1.5  # peak / (final CSR + pair list)


def sheet(reps):
    """(cell, positions) of reps = (n1, n2) cells of graphene, 2 n1 n2 atoms."""
    n1, n2 = reps
    grid = np.stack(np.meshgrid(np.arange(n1), np.arange(n2), [0], indexing="ij"), -1).reshape(-1, 3)
    positions = ((grid @ CELL)[:, None, :] + BASIS[None, :, :]).reshape(-1, 3)
    return CELL * np.array([n1, n2, 1])[:, None], positions


def reps_for(natom):
    """(n1, n2) of a sheet of exactly natom atoms (natom even), as square as may be."""
    cells = natom // 2
    n1 = max(n for n in range(1, int(np.sqrt(cells)) + 1) if cells % n == 0)
    return n1, cells // n1


def our_model(cell, positions, shell=False):
    import varsko_models as vm

    model = vm.Model.from_arrays(cell, positions, np.full(len(positions), 6), pbc=PBC)
    if shell:
        return model.add_hopping(("C", "C"), T, shell=1)
    return model.add_hopping(("C", "C"), T, distance=BOND, tol=1e-3)


def _matscipy_csr(cell, positions):
    from matscipy.neighbours import neighbour_list
    from scipy.sparse import coo_matrix

    def run():
        i, j = neighbour_list("ij", positions=positions, cell=cell, pbc=np.array(PBC), cutoff=BOND + 1e-3)
        n = len(positions)
        return coo_matrix((np.full(len(i), T), (i, j)), shape=(n, n)).tocsr()

    return run


def _sisl_tiled(reps):
    import sisl

    geometry = sisl.Geometry(BASIS, atoms=sisl.Atom(6, R=BOND + 1e-3), lattice=sisl.Lattice(CELL, nsc=[3, 3, 1]))
    h = sisl.Hamiltonian(geometry)
    h.construct([(0.1, BOND + 1e-3), (0.0, T)])

    def run():
        return h.tile(reps[0], 0).tile(reps[1], 1).Hk(format="csr")

    return run


def _numpy_bloch(model, k):
    """The stack a numpy user sums from the pair arrays (made once, outside the timing)."""
    import atomfile_numpy

    i, j, s = atomfile_numpy.neighbour_list(model.cell, model.positions, BOND + 1e-3, pbc=PBC, quantities="ijS")
    n = model.natom
    lattice = s @ model.cell

    def run():
        h = np.zeros((len(k), n, n), dtype=complex)
        np.add.at(h, (slice(None), i, j), T * np.exp(1j * (k @ lattice.T)))
        return h

    return run


def cases(quick):
    import varsko_models as vm

    sizes = [10**4, 10**5] if quick else [10**4, 10**5, 10**6]
    for natom in sizes:
        reps = reps_for(natom)
        cell, positions = sheet(reps)
        model = our_model(cell, positions)
        contenders = [
            ("varsko_models.sparse_hamiltonian", lambda m=model: vm.sparse_hamiltonian(m)),
            (
                "varsko_models new model, shell=1",
                lambda c=cell, p=positions: vm.sparse_hamiltonian(our_model(c, p, shell=True)),
            ),
        ]
        try:
            contenders.append(("matscipy neighbour_list + scipy COO->CSR", _matscipy_csr(cell, positions)))
        except ImportError:
            pass
        try:
            contenders.append(("sisl tile + Hk", _sisl_tiled(reps)))
        except ImportError:
            pass
        case = Case("model sparse graphene", len(positions), contenders, note="atoms; CSR at Gamma")
        case.memory = _memory_in_child(len(positions))  # kept with the result (run.measure)
        yield case
    nk = 200 if quick else 1000
    cell, positions = sheet((5, 10))  # 100 atoms
    model = our_model(cell, positions)
    k = np.random.default_rng(2).uniform(-3, 3, (nk, 3)) * np.array([1, 1, 0])
    yield Case(
        "model bloch stack",
        nk,
        [
            ("varsko_models.bloch_hamiltonian", lambda: vm.bloch_hamiltonian(model, k)),
            ("numpy zeros + add.at of the phases", _numpy_bloch(model, k)),
        ],
        note="k-points, 100-atom cell",
    )


def _memory_in_child(natom):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        out = subprocess.run(
            [sys.executable, "-m", "bench.model_cases", "memory", str(natom)],
            cwd=here,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            check=True,
            timeout=600,
        )
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as exc:
        return {"error": str(exc)}
    return json.loads(out.stdout.decode())


def _measure_memory(natom):
    import gc

    import scipy.sparse  # noqa: F401  (imported before the peak is reset, as a user's script has it)

    import atomfile_numpy
    import varsko_models as vm

    from .xyz_memory import _status_kb

    cell, positions = sheet(reps_for(natom))
    model = our_model(cell, positions)
    model.cutoff()  # nothing to find for a distance rule; kept out of the peak anyway
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kb("VmRSS")
    h = vm.sparse_hamiltonian(model)
    peak = _status_kb("VmHWM")
    csr = h.data.nbytes + h.indices.nbytes + h.indptr.nbytes
    pairs = atomfile_numpy.neighbour_list(cell, positions, model.cutoff(), pbc=PBC, quantities="ijd")
    return {
        "peak_added_bytes": (peak - before) * 1024,
        "csr_bytes": csr,
        "pair_list_bytes": int(sum(p.nbytes for p in pairs)),
        "nnz": int(h.nnz),
    }


def goals(results):
    out = []
    for res in results:
        c = res["contenders"]
        if res["group"] == "model sparse graphene" and res["size"] >= 10**6:
            for peer in ("matscipy neighbour_list + scipy COO->CSR", "sisl tile + Hk"):
                if peer in c:
                    limit = SPARSE_LIMIT if peer.startswith("matscipy") else 1.0
                    ratio = c[peer]["paired_ratio"]
                    out.append(
                        {
                            "goal": "sparse graphene %d atoms: ours/%s <= %.2f" % (res["size"], peer, limit),
                            "measured": "%.2f" % ratio,
                            "met": ratio <= limit,
                            "value": ratio,
                        }
                    )
        elif res["group"] == "model bloch stack":
            ratio = c["numpy zeros + add.at of the phases"]["paired_ratio"]
            out.append(
                {
                    "goal": "Bloch stack %d k-points, 100 atoms: ours/numpy <= %.2f" % (res["size"], BLOCH_LIMIT),
                    "measured": "%.2f" % ratio,
                    "met": ratio <= BLOCH_LIMIT,
                    "value": ratio,
                }
            )
    for res in results:
        m, natom = res.get("memory") or {}, res["size"]
        # Judged on the largest sheet; below it the interpreter's own allocations weigh.
        if res["group"] != "model sparse graphene" or "peak_added_bytes" not in m or natom < 10**6:
            continue
        share = m["peak_added_bytes"] / float(m["csr_bytes"] + m["pair_list_bytes"])
        out.append(
            {
                "goal": "sparse build %d atoms: peak / (CSR %.0f MB + pair list %.0f MB) <= %.1f"
                % (natom, m["csr_bytes"] / 1e6, m["pair_list_bytes"] / 1e6, MEMORY_LIMIT),
                "measured": "%.2f (peak %.0f MB)" % (share, m["peak_added_bytes"] / 1e6),
                "met": share <= MEMORY_LIMIT,
                "value": share,
            }
        )
    return out


if __name__ == "__main__":
    if sys.argv[1:2] == ["memory"]:
        json.dump(_measure_memory(int(sys.argv[2])), sys.stdout)
