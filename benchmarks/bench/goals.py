"""The goals of the benchmark, each judged met or not from the measured results."""

from . import xyz_files, xyz_readers
from .timing import quartiles

# (group, peer, smallest size at which the goal is judged)
LINALG_GOALS = [
    ("eigen real symmetric", "numpy.linalg.eigh", 1000),
    ("eigen complex Hermitian", "numpy.linalg.eigh", 1000),
    ("eigen real general", "numpy.linalg.eig", 500),
    ("product real", "numpy a @ b", 1000),
    ("inverse real", "numpy.linalg.inv", 1000),
    ("det real", "numpy.linalg.det", 1000),
]
PARITY_SPREAD = 0.20  # widest IQR of paired ratios at which a ratio above 1.00 reads as parity
READ_MB_S = 400.0
TIMES_ASE = 10.0
TIMES_BOUND = 3.0
TIMES_LINE_COUNT = 6.0  # against reading the file in pieces and counting its lines, as wc -l does
TIMES_EXTXYZ = 5.0  # ase.io.read through the plugin against ASE's own extxyz reader
WRITE_TIMES_READ = 1.5  # write_xyz against read_xyz of the file it wrote
WRITE_TIMES_C_BOUND = 2.0  # write_xyz against C writing, syncing and renaming the same bytes
READ_TIMES_C_BOUND = 4.0  # read_xyz against C reading the file in pieces and counting lines
FRAMES_THROUGHPUT = 0.9  # iter_frames against as many single reads
FIXED_BUFFER = 8 * 2**20  # what a reader may hold beyond the record, whatever the file size
WHEEL_SLOWER = 1.05  # the portable wheel against the development build, in time or instructions
DIRECT_ADDED = 1.02  # linops eigen against the same dgeev called straight from Python
# A stack at all cores against numpy's batched eigh, and a loop of 200 x 200 decompositions on
# busy cores at the default thread count against one thread (bench.solver_cases.percall_goals).
STACK_THREADS_VS_NUMPY = 0.50
BUSY_LOOP_VS_ONE_THREAD = 1.50
NOISY_SPREAD = 0.20  # an IQR of paired ratios wider than this is shown as noisy
PICKLE_ROUND_TRIP_COPIES = 1.5  # an out-of-band round trip against one np.copyto of its bytes
# Per call against numpy's scalar indexing, by callgrind's instructions net of the loop: group,
# our statement and numpy's (bench.instructions counts them).
AGAINST_NUMPY = {
    "get per call": ("op.get(i, j)", "a[i, j]"),
    "set per call": ("op.set(i, j, x)", "a[i, j] = x"),
    "BasisReal get per call": ("v.get(i)", "b[i]"),
    "BasisReal set per call": ("v.set(i, x)", "b[i] = x"),
}
AGAINST_NUMPY_LIMIT = 0.90
SMALL_COPY = ("ln.from_numpy(small, m2)", "np.array(m2)")  # a 2 x 2 in, against numpy's copy
SMALL_COPY_LIMIT = 2.0
REFERENCE_PREFIX = "py36 "  # the counts on CPython 3.6 (bench.instructions.REFERENCE_PREFIX)


def _points(results, group):
    return sorted((r for r in results if r["group"] == group), key=lambda r: r["size"])


def _judged(points, threshold):
    large = [r for r in points if r["size"] >= threshold]
    return large or points[-1:]


def _med(res, name):
    return res["contenders"][name]["median"]


def _ratio_goal(res, ours, peer, limit, label):
    ratio = res["contenders"][peer]["paired_ratio"] if ours == res["ours"] else _med(res, ours) / _med(res, peer)
    return {
        "goal": "%s: ours/%s <= %.2f" % (label, peer, limit),
        "measured": "%.2f" % ratio,
        "met": ratio <= limit,
        "value": ratio,
    }


def _paired_quartiles(res, peer):
    ours = res["contenders"][res["ours"]]["rounds"]
    theirs = res["contenders"][peer]["rounds"]
    return quartiles([a / b for a, b in zip(ours, theirs)])


def _parity_goal(res, peer, label):
    """At most numpy's time. A ratio above 1.00 whose spread over the rounds (the IQR of the
    paired ratios) still reaches 1.00 is parity, if that spread is narrow enough to tell
    anything: wider than PARITY_SPREAD it is noise, and the goal is not shown met."""
    ratio = res["contenders"][peer]["paired_ratio"]
    q1, q3 = _paired_quartiles(res, peer)
    met, verdict = ratio <= 1.0, ""
    if not met and q1 <= 1.0:
        met = q3 - q1 <= PARITY_SPREAD
        verdict = " parity" if met else " too noisy"
    return {
        "goal": "%s: ours/%s <= 1.00 [IQR]" % (label, peer),
        "measured": "%.2f [%.2f-%.2f]%s" % (ratio, q1, q3, verdict),
        "met": met,
        "value": ratio,
    }


def evaluate(results, counts=None):
    goals = []
    for group, peer, threshold in LINALG_GOALS:
        for res in _judged(_points(results, group), threshold):
            goals.append(_parity_goal(res, peer, "%s n=%d" % (group, res["size"])))
    for res in _judged(_points(results, "eigen real general"), 500):
        direct = [name for name in res["contenders"] if name.startswith("dgeev direct")]
        for name in direct:
            label = "eigen real general n=%d (nothing of ours added)" % res["size"]
            goals.append(_ratio_goal(res, res["ours"], name, DIRECT_ADDED, label))
    for res in _judged(_points(results, "eigen real symmetric"), 500):
        for name in [name for name in res["contenders"] if name.startswith("dsyevd direct")]:
            label = "eigen real symmetric n=%d (nothing of ours added)" % res["size"]
            goals.append(_ratio_goal(res, res["ours"], name, DIRECT_ADDED, label))
    for group, peer, floor in (
        ("get per call", "numpy a[i, j]", "pybind11 floor get (same layout)"),
        ("set per call", "numpy a[i, j] = x", "pybind11 floor set (same layout)"),
    ):
        for res in _points(results, group):
            goals.append(_ratio_goal(res, res["ours"], peer, 1.0, group))
            goals += _nothing_added(res, group, floor, counts or {})
            goals += _against_numpy_counts(group, counts or {})
    for group in ("BasisReal get per call", "BasisReal set per call"):
        goals += _against_numpy_counts(group, counts or {})
    for group in AGAINST_NUMPY:
        goals += _against_numpy_counts(group, counts or {}, REFERENCE_PREFIX)
    for prefix in ("", REFERENCE_PREFIX):
        goals += _small_copy_counts(counts or {}, prefix)
    goals += _reader_goals(_points(results, "read_xyz"))
    for res in _points(results, "ase read")[-1:]:
        goals.append(
            _ratio_goal(
                res,
                res["ours"],
                "ase.io.read (extxyz)",
                1.0 / TIMES_EXTXYZ,
                "ase.io.read varsko-xyz %d atoms" % res["size"],
            )
        )
    for res in _points(results, "iter_frames")[-1:]:
        goals.append(
            _ratio_goal(
                res,
                res["ours"],
                "atomfile_numpy.read_xyz per block",
                1.0 / FRAMES_THROUGHPUT,
                "iter_frames %d frames (throughput >= %.1fx)" % (res["size"], FRAMES_THROUGHPUT),
            )
        )
    for res in _points(results, "write_xyz")[-1:]:
        goals.append(
            _ratio_goal(
                res,
                res["ours"],
                "atomfile.read_xyz of the written file",
                WRITE_TIMES_READ,
                "write_xyz %d atoms" % res["size"],
            )
        )
        if xyz_readers.C_WRITE_SYNCED in res["contenders"]:
            goals.append(
                _ratio_goal(
                    res,
                    res["ours"],
                    xyz_readers.C_WRITE_SYNCED,
                    WRITE_TIMES_C_BOUND,
                    "write_xyz %d atoms" % res["size"],
                )
            )
    for group, limit in (("randu fill", 1.5), ("randn fill", 1.0)):
        for res in _points(results, group)[-1:]:
            goals.append(_ratio_goal(res, res["ours"], res["peer"], limit, "%s %d" % (group, res["size"])))
    goals += _wheel_goals(results, counts or {})
    return goals


def _wheel_goals(results, counts):
    """The portable wheel at most WHEEL_SLOWER times the development build's time in every case
    (the median of the paired ratios), and in the instructions of get and set net of the loop.
    randu's ns/element in both builds: the fill it was to be measured against, one
    generate_canonical of the standard library per element, is no longer in the code."""
    goals = []
    for res in results:
        if not res["group"].startswith("wheel: "):
            continue
        ratio = res["contenders"][res["peer"]]["paired_ratio"]
        q1, q3 = _paired_quartiles(res, res["peer"])
        goals.append(
            {
                "goal": "%s %d: wheel/dev build <= %.2f [IQR]" % (res["group"], res["size"], WHEEL_SLOWER),
                "measured": "%.3f [%.2f-%.2f]%s" % (ratio, q1, q3, " noisy" if q3 - q1 > NOISY_SPREAD else ""),
                "met": ratio <= WHEEL_SLOWER,
                "value": ratio,
            }
        )
        same = res.get("same_numbers")
        if same is not None:
            goals.append(
                {
                    "goal": "%s %d: the same values in both builds" % (res["group"], res["size"]),
                    "measured": "%d of %d differ, at most %g ulp" % (same["differing"], same["of"], same["max_ulps"]),
                    "met": same["differing"] == 0,
                }
            )
        if res["group"].startswith("wheel: randu fill"):
            per = {name: _med(res, name) / res["calls"] * 1e9 for name in (res["ours"], res["peer"])}
            goals.append(
                {
                    "goal": "%s %d: ns/element (the generate_canonical fill is gone from the code)"
                    % (res["group"], res["size"]),
                    "measured": "wheel %.2f, dev build %.2f" % (per[res["ours"]], per[res["peer"]]),
                    "met": None,
                }
            )
    for stmt in ("op.get(i, j)", "op.set(i, j, x)"):
        keys = ["%s %s" % (side, s) for side in ("wheel", "dev build") for s in (stmt, "pass")]
        if not all(k in counts for k in keys):
            continue
        wheel, dev = counts[keys[0]] - counts[keys[1]], counts[keys[2]] - counts[keys[3]]
        goals.append(
            {
                "goal": "wheel: %s: wheel/dev build <= %.2f, instructions net of the loop" % (stmt, WHEEL_SLOWER),
                "measured": "%.3f (%.0f / %.0f)" % (wheel / dev, wheel, dev),
                "met": wheel / dev <= WHEEL_SLOWER,
                "value": wheel / dev,
            }
        )
    return goals


def _nothing_added(res, group, floor, counts):
    """Our accessor against the same accessor in a bare pybind11 module: by callgrind's
    instruction counts where they were taken (load on the machine does not move them),
    otherwise by time."""
    ours_stmt, floor_stmt = (
        ("op.get(i, j)", "floor.get(i, j)") if group.startswith("get") else ("op.set(i, j, x)", "floor.set(i, j, x)")
    )
    label = group + " (nothing of ours added)"
    if ours_stmt in counts and floor_stmt in counts:
        ratio = counts[ours_stmt] / counts[floor_stmt]
        return [
            {
                "goal": "%s: ours/pybind11 floor (same layout) <= 1.02, instructions" % label,
                "measured": "%.3f (%.0f / %.0f)" % (ratio, counts[ours_stmt], counts[floor_stmt]),
                "met": ratio <= 1.02,
                "value": ratio,
            }
        ]
    if floor in res["contenders"]:
        return [_ratio_goal(res, res["ours"], floor, 1.05, label)]
    return []


def _against_numpy_counts(group, counts, prefix=""):
    """Per call, net of the loop: at most AGAINST_NUMPY_LIMIT of numpy's instructions for the
    same access; with REFERENCE_PREFIX, on CPython 3.6."""
    keys = [prefix + stmt for stmt in AGAINST_NUMPY[group] + ("pass",)]
    if not all(k in counts for k in keys):
        return []
    ours, numpy = (counts[k] - counts[keys[2]] for k in keys[:2])
    ratio = ours / numpy
    label = group + (" on CPython 3.6" if prefix else "")
    return [
        {
            "goal": "%s: ours/numpy <= %.2f, instructions net of the loop" % (label, AGAINST_NUMPY_LIMIT),
            "measured": "%.2f (%.0f / %.0f)" % (ratio, ours, numpy),
            "met": ratio <= AGAINST_NUMPY_LIMIT,
            "value": ratio,
        }
    ]


def _small_copy_counts(counts, prefix):
    """from_numpy of a 2 x 2 array into an operator: at most SMALL_COPY_LIMIT of numpy's
    instructions for np.array of it, net of the loop."""
    keys = [prefix + stmt for stmt in SMALL_COPY + ("pass",)]
    if not all(k in counts for k in keys):
        return []
    ours, numpy = (counts[k] - counts[keys[2]] for k in keys[:2])
    label = "from_numpy of a 2 x 2" + (" on CPython 3.6" if prefix else "")
    return [
        {
            "goal": "%s: ours/np.array(a) <= %.1f, instructions net of the loop" % (label, SMALL_COPY_LIMIT),
            "measured": "%.2f (%.0f / %.0f)" % (ours / numpy, ours, numpy),
            "met": ours / numpy <= SMALL_COPY_LIMIT,
            "value": ours / numpy,
        }
    ]


def _reader_goals(points):
    if not points:
        return []
    res = points[-1]
    ours = "atomfile.read_xyz"
    label = "read_xyz %d atoms" % res["size"]
    if ours not in res["contenders"]:
        why = res.get("memory", {}).get(ours, {}).get("error", "atomfile not installed")
        return [{"goal": label, "measured": "not run: " + why[:120], "met": False}]
    mb_s = res["unit_bytes"] / _med(res, ours) / 1e6
    goals = [
        {
            "goal": "%s: >= %.0f MB/s" % (label, READ_MB_S),
            "measured": "%.0f MB/s" % mb_s,
            "met": mb_s >= READ_MB_S,
            "value": mb_s,
        }
    ]
    ase = "ase.io.read (extxyz)"
    if ase in res["contenders"]:
        goals.append(_ratio_goal(res, ours, ase, 1.0 / TIMES_ASE, label))
    goals.append(_ratio_goal(res, ours, "read + find line ends", TIMES_BOUND, label))
    lines = "read + count lines (128 KiB pieces)"
    if lines in res["contenders"]:
        goals.append(_ratio_goal(res, ours, lines, TIMES_LINE_COUNT, label))
    if xyz_readers.C_COUNT_LINES in res["contenders"]:
        goals.append(_ratio_goal(res, ours, xyz_readers.C_COUNT_LINES, READ_TIMES_C_BOUND, label))
    for r in points:
        mem = r.get("memory", {}).get(ours, {})
        if "peak_added_bytes" in mem:
            excess = mem["peak_added_bytes"] - xyz_files.record_bytes(r["size"])
            goals.append(
                {
                    "goal": "read_xyz %d atoms: peak memory - record (%.1f MB) <= %.0f MiB"
                    % (r["size"], xyz_files.record_bytes(r["size"]) / 1e6, FIXED_BUFFER / 2**20),
                    "measured": "%+.1f MB" % (excess / 1e6),
                    "met": excess <= FIXED_BUFFER,
                    "value": excess,
                }
            )
    return goals
