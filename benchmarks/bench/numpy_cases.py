"""The numpy companions: whole-array copies against numpy's own copy and the element loops,
eigen_result against capturing and parsing print_eigen, and atomfile_numpy.read_xyz against
atomfile.read_xyz (time and, in a child process, peak memory).

Run as `python -m bench.numpy_cases READER PATH` it is that child: it prints the peak
resident memory one read adds, as bench.xyz_memory does for the other readers.
"""

import json
import os
import subprocess
import sys
import timeit

import numpy as np
from linops_output import captured_output

from . import xyz_files
from .goals import PICKLE_ROUND_TRIP_COPIES, _parity_goal
from .timing import Case

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COPY_N = 2000
LOOP_ELEMENTS = 20000  # the element loops run over this many elements, scaled to n x n
FIXED_BUFFER = 8 * 2**20
MEMORY = {}  # natom -> {reader: child result}, filled by cases(), read by goals()


def _loop_time(stmt, ns):
    """Seconds for one pass of stmt over LOOP_ELEMENTS elements (best of three)."""
    timer = timeit.Timer(stmt, globals=ns)
    return min(timer.repeat(repeat=3, number=1))


def copy_cases():
    import linops
    import linops_numpy as ln

    for cls, dtype in ((linops.OperatorReal, np.float64), (linops.OperatorComplex, np.complex128)):
        kind = "real" if dtype is np.float64 else "complex"
        op = cls()
        op.randu(COPY_N, COPY_N)
        a = np.ascontiguousarray(ln.to_numpy(op))  # numpy's usual row-major layout
        f = np.asfortranarray(a)
        rows = LOOP_ELEMENTS // COPY_N
        # The loops as a user writes them: into a numpy array, and from one.
        get_loop = _loop(
            "for i in range(%d):\n for j in range(%d): out[i, j] = op.get(i, j)" % (rows, COPY_N),
            {"op": op, "out": np.empty_like(a)},
        )
        yield Case(
            "to_numpy %s" % kind,
            COPY_N,
            [
                ("linops_numpy.to_numpy", lambda op=op: ln.to_numpy(op)),
                ("numpy a.copy()", lambda a=a: a.copy()),
                ("numpy a.copy() (Fortran order)", lambda f=f: f.copy()),
            ],
            unit_bytes=a.nbytes,
            note="get loop: %s" % json.dumps(get_loop),
        )
        target = cls()
        target.zeros(COPY_N, COPY_N)
        set_loop = None
        if dtype is np.float64:  # set takes a real value only
            set_loop = _loop(
                "for i in range(%d):\n for j in range(%d): op.set(i, j, a[i, j])" % (rows, COPY_N),
                {"op": target, "a": a},
            )
        yield Case(
            "from_numpy %s" % kind,
            COPY_N,
            [
                ("linops_numpy.from_numpy (new operator)", lambda a=a, cls=cls: ln.from_numpy(cls(), a)),
                ("numpy a.copy()", lambda a=a: a.copy()),
                ("linops_numpy.from_numpy (same size)", lambda a=a, t=target: ln.from_numpy(t, a)),
            ],
            unit_bytes=a.nbytes,
            note="set loop: %s" % json.dumps(set_loop),
        )


def _loop(stmt, ns):
    """The element loop's time scaled from LOOP_ELEMENTS to COPY_N x COPY_N elements."""
    return _loop_time(stmt, ns) * COPY_N * COPY_N / LOOP_ELEMENTS


def _parse_print_eigen(op):
    """What a script without the companion does: capture print_eigen and parse the text."""
    lines = captured_output(op.print_eigen).splitlines()
    n = len(lines) // 2

    def number(token):
        if token.startswith("("):
            re, im = token[1:-1].split(",")
            return complex(float(re), float(im))
        return float(token)

    values = np.array([number(line) for line in lines[:n]])
    vectors = np.array([[number(t) for t in line.split()] for line in lines[n:]])
    return values, vectors


def eigen_cases(sizes):
    import linops
    import linops_numpy as ln

    for n in sizes:
        a = linops.OperatorReal()
        a.randu(n, n)
        h = a + a.transpose()
        h.eigen()
        yield Case(
            "eigen_result real symmetric",
            n,
            [
                ("linops_numpy.eigen_result", lambda h=h: ln.eigen_result(h)),
                ("capture + parse print_eigen", lambda h=h: _parse_print_eigen(h)),
            ],
        )


def _read_companion(path):
    import atomfile_numpy

    return lambda: atomfile_numpy.read_xyz(path)


def _read_atomfile(path):
    import atomfile

    return lambda: atomfile.read_xyz(path)


READERS = {"atomfile_numpy.read_xyz": _read_companion, "atomfile.read_xyz": _read_atomfile}


def _child(reader, path):
    proc = subprocess.run(
        [sys.executable, "-m", "bench.numpy_cases", reader, path], cwd=HERE, capture_output=True, text=True, timeout=600
    )
    if proc.returncode != 0:
        return {"error": "exit status %d: %s" % (proc.returncode, proc.stderr.strip()[-500:])}
    return json.loads(proc.stdout)


def read_cases(data_dir, sizes):
    for natom in sizes:
        cell_path, _ = xyz_files.make(data_dir, natom)
        MEMORY[natom] = {name: _child(name, cell_path) for name in READERS}
        yield Case(
            "atomfile_numpy.read_xyz",
            natom,
            [(name, READERS[name](cell_path)) for name in READERS],
            unit_bytes=os.path.getsize(cell_path),
            unit_items=natom,
            note="warm page cache",
        )


PICKLE_N = 4000


def pickle_cases():
    """Pickles of a 4000 x 4000 real operator, protocol 5. Out of band, a round trip (dumps,
    then loads of the same buffers) against one copy of its bytes into memory already touched
    (np.copyto) and numpy's round trips: the snapshot shares the operator's storage and the
    loaded object shares the snapshot's (each copies before its first change), so nothing is
    copied. In band, loads alone against numpy's: each copies the bytes once, out of the
    stream, and the object reads them in place."""
    import pickle

    import numpy as np

    import linops
    import linops_numpy as ln

    op = linops.OperatorReal()
    op.randu(PICKLE_N, PICKLE_N)
    a = ln.to_numpy(op)
    touched = np.empty_like(a)
    touched.fill(1.0)

    def out_of_band(x):
        buffers = []
        data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
        return pickle.loads(data, buffers=buffers)

    yield Case(
        "pickle round trip real",
        PICKLE_N,
        [
            ("linops_numpy (protocol 5, out of band)", lambda: out_of_band(op)),
            ("np.copyto (one copy, touched memory)", lambda: np.copyto(touched, a)),
            ("numpy (protocol 5, in band)", lambda: pickle.loads(pickle.dumps(a, protocol=5))),
            ("numpy (protocol 5, out of band, no copy)", lambda: out_of_band(a)),
        ],
        unit_bytes=a.nbytes,
    )
    ours, theirs = pickle.dumps(op, protocol=5), pickle.dumps(a, protocol=5)
    yield Case(
        "pickle in-band loads real",
        PICKLE_N,
        [
            ("linops_numpy loads (protocol 5, in band)", lambda: pickle.loads(ours)),
            ("numpy loads (protocol 5, in band)", lambda: pickle.loads(theirs)),
        ],
        unit_bytes=a.nbytes,
    )


SMALL_COUNT = 1000  # 2 x 2 matrices per loop


def small_loop_cases():
    """The loop a user writes over many small Hamiltonians, one at a time: each 2 x 2 into a
    linops object, decomposed, its pair back as arrays, against numpy.linalg.eigh of each."""
    import linops
    import linops_numpy as ln

    rng = np.random.default_rng(7)
    mats = [m + m.T for m in rng.standard_normal((SMALL_COUNT, 2, 2))]
    op = linops.OperatorReal()

    def ours():
        for m in mats:
            ln.from_numpy(op, m)
            op.eigen()
            ln.eigen_result(op)

    def numpy_loop():
        for m in mats:
            np.linalg.eigh(m)

    yield Case(
        "2 x 2 loop real symmetric",
        SMALL_COUNT,
        [("from_numpy + eigen + eigen_result", ours), ("numpy.linalg.eigh", numpy_loop)],
        calls=SMALL_COUNT,
    )


def cases(quick, data_dir):
    yield from copy_cases()
    yield from small_loop_cases()
    yield from eigen_cases([1000] if quick else [200, 1000])
    yield from read_cases(data_dir, [10**5, 10**6] if not quick else [10**6])


def array_bytes(natom):
    """What the returned record holds: positions, numbers and the list of symbols."""
    return natom * (3 * 8 + 8 + 8)


def goals(results):
    out = []
    for res in results:
        group, c = res["group"], res["contenders"]
        if group.startswith(("to_numpy", "from_numpy")):
            ours = res["ours"]
            ratio = c["numpy a.copy()"]["paired_ratio"]
            out.append(
                {
                    "goal": "%s %d: ours/numpy a.copy() <= 2" % (group, res["size"]),
                    "measured": "%.2f" % ratio,
                    "met": ratio <= 2.0,
                    "value": ratio,
                }
            )
            loop = json.loads(res["note"].split(": ", 1)[1])
            if loop is not None:
                speedup = loop / c[ours]["median"]
                out.append(
                    {
                        "goal": "%s %d: element loop / ours >= 1000" % (group, res["size"]),
                        "measured": "%.0f (loop %.2f s)" % (speedup, loop),
                        "met": speedup >= 1000,
                        "value": speedup,
                    }
                )
        elif group.startswith("2 x 2 loop"):
            ratio = c["numpy.linalg.eigh"]["paired_ratio"]
            out.append(
                {
                    "goal": "%s x %d: ours/numpy.linalg.eigh loop <= 0.50" % (group, res["size"]),
                    "measured": "%.2f (%.2f us a matrix)" % (ratio, c[res["ours"]]["median"] / res["calls"] * 1e6),
                    "met": ratio <= 0.5,
                    "value": ratio,
                }
            )
        elif group.startswith("pickle round trip"):
            ratio = c["np.copyto (one copy, touched memory)"]["paired_ratio"]
            out.append(
                {
                    "goal": "%s %d: ours / one np.copyto of its bytes <= %.1f"
                    % (group, res["size"], PICKLE_ROUND_TRIP_COPIES),
                    "measured": "%.2f (against numpy's in band: %.2f, out of band: %.2f)"
                    % (
                        ratio,
                        c["numpy (protocol 5, in band)"]["paired_ratio"],
                        c["numpy (protocol 5, out of band, no copy)"]["paired_ratio"],
                    ),
                    "met": ratio <= PICKLE_ROUND_TRIP_COPIES,
                    "value": ratio,
                }
            )
        elif group.startswith("pickle in-band loads"):
            # Both copy the bytes once out of the stream: at most numpy's time, or parity.
            out.append(_parity_goal(res, "numpy loads (protocol 5, in band)", "%s %d" % (group, res["size"])))
        elif group.startswith("eigen_result") and res["size"] >= 1000:
            speedup = 1.0 / c["capture + parse print_eigen"]["paired_ratio"]
            out.append(
                {
                    "goal": "%s n=%d: capture+parse / ours >= 100" % (group, res["size"]),
                    "measured": "%.0f" % speedup,
                    "met": speedup >= 100,
                    "value": speedup,
                }
            )
        elif group == "atomfile_numpy.read_xyz" and res["size"] >= 10**6:
            share = 1.0 / c["atomfile.read_xyz"]["paired_ratio"]
            out.append(
                {
                    "goal": "read_xyz %d atoms: companion throughput / atomfile's >= 0.90" % res["size"],
                    "measured": "%.2f" % share,
                    "met": share >= 0.9,
                    "value": share,
                }
            )
    for natom, memory in sorted(MEMORY.items()):
        peak = memory.get("atomfile_numpy.read_xyz", {}).get("peak_added_bytes")
        if peak is not None:
            excess = peak - array_bytes(natom)
            out.append(
                {
                    "goal": "atomfile_numpy.read_xyz %d atoms: peak - arrays (%.1f MB) <= %d MiB"
                    % (natom, array_bytes(natom) / 1e6, FIXED_BUFFER // 2**20),
                    "measured": "%+.1f MB" % (excess / 1e6),
                    "met": excess <= FIXED_BUFFER,
                    "value": excess,
                }
            )
    return out


def _peak_of_one_read(reader, path):
    import gc

    from .xyz_memory import _status_kb

    run = READERS[reader](path)
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kb("VmRSS")
    result = run()
    peak = _status_kb("VmHWM")
    del result
    return {"peak_added_bytes": (peak - before) * 1024}


if __name__ == "__main__":
    json.dump(_peak_of_one_read(sys.argv[1], sys.argv[2]), sys.stdout)
