"""atomfile_numpy.neighbour_list on a silicon supercell (10^6 atoms, cutoffs 2.6 and 4.0 A)
against vesin and matscipy on the same cell and positions, and against ASE's
primitive_neighbor_list on a smaller one; the peak memory of each call in a child process,
against the arrays it returns.

The run's thread count (--threads) is every contender's: ours reads OMP_NUM_THREADS on each
call, vesin's OpenMP runtime at its start; matscipy and ASE run on one thread. Run once with
--threads 1 and once with every core for the two goals.

Run as `python -m bench.neighbour_cases CONTENDER REPEAT CUTOFF` it is that child: it prints
the peak resident memory one call adds and the bytes of the arrays it returned.

Measured pinned, paired in one process (10^6 atoms, load average 22 to 26 for one thread, 39
to 47 for seven): ours/vesin 0.63 (2.6 A) and 0.68 (4.0 A) on one thread, where the count
that then found every pair again gave 0.92 and 1.24; 0.45 and 0.77 on seven.
Peak / arrays for "ijSd": 1.03 and 1.01 on one thread, 1.11 and 1.02 on seven (vesin 2.9 and 2.4).
"""

import json
import os
import subprocess
import sys

from .timing import Case

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CUTOFFS = (2.6, 4.0)
MEMORY = {}  # (atoms, cutoff) -> contender -> {"peak_added_bytes", "array_bytes"}


def silicon(repeat):
    """Diamond silicon, the 8-atom cubic cell (a = 5.431 A) repeated `repeat` times along each
    axis, atoms in ASE's order: cell and positions."""
    import numpy as np

    a = 5.431
    basis = np.array(
        [[0, 0, 0], [0, 2, 2], [2, 0, 2], [2, 2, 0], [3, 3, 3], [3, 1, 1], [1, 3, 1], [1, 1, 3]], dtype=float
    ) * (a / 4)
    grid = np.stack(np.meshgrid(*[np.arange(repeat)] * 3, indexing="ij"), axis=-1).reshape(-1, 3) * a
    positions = (grid[:, None, :] + basis[None, :, :]).reshape(-1, 3)
    return np.eye(3) * (a * repeat), positions


def contenders(cell, positions, cutoff, names=None):
    """(name, callable) of each contender installed, ours first; each returns i, j, S, d."""
    import atomfile_numpy

    out = [("atomfile_numpy.neighbour_list", lambda: atomfile_numpy.neighbour_list(cell, positions, cutoff))]
    try:
        import vesin
    except ImportError:
        pass
    else:
        calculator = vesin.NeighborList(cutoff=cutoff, full_list=True)
        out.append(
            (
                "vesin",
                lambda: calculator.compute(points=positions, box=cell, periodic=True, quantities="ijSd"),
            )
        )
    try:
        import matscipy.neighbours
    except ImportError:
        pass
    else:
        out.append(
            (
                "matscipy",
                lambda: matscipy.neighbours.neighbour_list(
                    "ijSd", positions=positions, cell=cell, pbc=[True] * 3, cutoff=cutoff
                ),
            )
        )
    if names is not None:
        out = [c for c in out if c[0] in names]
    return out


def ase_contenders(cell, positions, cutoff):
    import atomfile_numpy

    out = [("atomfile_numpy.neighbour_list", lambda: atomfile_numpy.neighbour_list(cell, positions, cutoff))]
    try:
        from ase.neighborlist import primitive_neighbor_list
    except ImportError:
        return out
    out.append(
        (
            "ase primitive_neighbor_list",
            lambda: primitive_neighbor_list("ijSd", [True] * 3, cell, positions, cutoff, self_interaction=False),
        )
    )
    return out


def _child(name, repeat, cutoff):
    proc = subprocess.run(
        [sys.executable, "-m", "bench.neighbour_cases", name, str(repeat), repr(cutoff)],
        cwd=HERE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        universal_newlines=True,
        timeout=900,
    )
    if proc.returncode != 0:
        return {"error": "exit status %d: %s" % (proc.returncode, proc.stderr.strip()[-500:])}
    return json.loads(proc.stdout)


def cases(quick):
    repeat = 20 if quick else 50  # 64 000 or 10^6 atoms
    small = 10 if quick else 16  # ASE's: 8 000 or 32 768 atoms
    for cutoff in CUTOFFS:
        cell, positions = silicon(repeat)
        found = contenders(cell, positions, cutoff)
        MEMORY[(len(positions), cutoff)] = {name: _child(name, repeat, cutoff) for name, _ in found}
        yield Case(
            "neighbour_list Si r=%.1f" % cutoff,
            len(positions),
            found,
            unit_items=len(positions),
            note="silicon supercell, full list i, j, S, d",
        )
        del found
        cell, positions = silicon(small)
        yield Case(
            "neighbour_list vs ASE Si r=%.1f" % cutoff,
            len(positions),
            ase_contenders(cell, positions, cutoff),
            unit_items=len(positions),
            note="silicon supercell, full list i, j, S, d",
        )


def _goal(text, measured, met, value):
    return {"goal": text, "measured": measured, "met": met, "value": value}


def goals(results):
    out = []
    threads = os.environ.get("OMP_NUM_THREADS", "?")
    for res in results:
        group, c = res["group"], res["contenders"]
        if not group.startswith("neighbour_list Si") or "vesin" not in c:
            continue
        ratio = c["vesin"]["paired_ratio"]
        out.append(
            _goal(
                "%s %d atoms, %s threads: ours/vesin <= 1.00" % (group, res["size"], threads),
                "%.2f" % ratio,
                ratio <= 1.0,
                ratio,
            )
        )
    for (natom, cutoff), memory in sorted(MEMORY.items()):
        ours = memory.get("atomfile_numpy.neighbour_list", {})
        if "peak_added_bytes" not in ours:
            continue
        share = ours["peak_added_bytes"] / ours["array_bytes"]
        others = ", ".join(
            "%s %.2f" % (name, m["peak_added_bytes"] / m["array_bytes"])
            for name, m in sorted(memory.items())
            if name != "atomfile_numpy.neighbour_list" and "peak_added_bytes" in m
        )
        out.append(
            _goal(
                "neighbour_list Si r=%.1f %d atoms: peak / arrays 'ijSd' returned (%.0f MB) <= 1.20"
                % (cutoff, natom, ours["array_bytes"] / 1e6),
                "%.2f (%s)" % (share, others),
                share <= 1.2,
                share,
            )
        )
    return out


def _peak_of_one_call(name, repeat, cutoff):
    import gc

    from .xyz_memory import _status_kb

    cell, positions = silicon(repeat)
    [(_, run)] = contenders(cell, positions, cutoff, names=[name])
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kb("VmRSS")
    result = run()
    peak = _status_kb("VmHWM")
    nbytes = sum(a.nbytes for a in result)
    del result
    return {"peak_added_bytes": (peak - before) * 1024, "array_bytes": nbytes}


if __name__ == "__main__":
    json.dump(_peak_of_one_call(sys.argv[1], int(sys.argv[2]), float(sys.argv[3])), sys.stdout)
