"""The portable wheel against the development build: the same calls timed in two children, one
in each build's environment, interleaved in rounds (`./benchmarks/run --only wheel`).

The wheel (cp311, manylinux_2_28: zig's clang, static libc++, the bundled LLVM OpenMP runtime
and scipy-openblas32's OpenBLAS) is the one given with `--wheel` or in BENCH_WHEEL, otherwise
one that `./dev wheel` builds for the interpreter the development environment was made from.
It is installed into .venv/wheel<NM>, made from that same interpreter, with the numpy (and
threadpoolctl) version of the development environment, which holds the build of `./dev setup`
(Debian's g++, libstdc++). Each thread count gets one child per build (bench/wheel_worker.py);
a case is set up in both, then each round times one call in each, the order alternating.
`get` and `set` are counted in instructions by callgrind in each environment instead.
"""

import glob
import hashlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from . import instructions, xyz_files
from .timing import summarize

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(HERE)
WORKER = os.path.join(HERE, "bench", "wheel_worker.py")
WHEEL, DEV = "wheel", "dev build"
THREAD_VARIABLES = ("OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")
# After a call on several threads the OpenBLAS pool of that child spins for about 0.1 s and the
# OpenMP workers for 0.2 s: the other child's call waits until both have gone to sleep.
SETTLE_SECONDS = 0.25
STATEMENTS = ["pass", "op.get(i, j)", "op.set(i, j, x)"]

FULL = {
    "threads": [1, 4],
    "fill": 10**7,
    "eigen": [1000, 2000],
    "product": [2000],
    "xyz": 10**6,
    "calls": 20000,
    "budget": 3.0,
    "min_repeats": 7,
    "max_repeats": 40,
}
QUICK = {
    "threads": [1, 4],
    "fill": 10**6,
    "eigen": [500],
    "product": [500],
    "xyz": 10**5,
    "calls": 5000,
    "budget": 0.3,
    "min_repeats": 3,
    "max_repeats": 10,
}


def base_python():
    """The interpreter this environment was made from (the one ./dev setup found)."""
    base = getattr(sys, "_base_executable", None)
    if base and os.path.realpath(base) != os.path.realpath(sys.executable):
        return base
    return os.path.join(sys.base_prefix, "bin", "python%d.%d" % sys.version_info[:2])


def python_tag():
    return "cp%d%d" % sys.version_info[:2]


def find_wheel(directory):
    found = sorted(glob.glob(os.path.join(directory, "varsko-*-%s-%s-*.whl" % (python_tag(), python_tag()))))
    if len(found) != 1:
        raise RuntimeError("expected one %s wheel in %s, found %s" % (python_tag(), directory, found or "none"))
    return found[0]


def build_wheel(progress):
    """./dev wheel for this interpreter alone, into benchmarks/build/wheel."""
    out = os.path.join(HERE, "build", "wheel")
    for old in glob.glob(os.path.join(out, "varsko-*.whl")):
        os.unlink(old)
    progress("building the %s wheel (./dev wheel, log in %s)" % (python_tag(), os.path.join(out, "build.log")))
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "build.log"), "w") as log:
        proc = subprocess.run(
            [os.path.join(ROOT, "dev"), "wheel", out],
            cwd=ROOT,
            env=dict(os.environ, WHEEL_PYTHONS=base_python()),
            stdout=log,
            stderr=subprocess.STDOUT,
        )
    if proc.returncode != 0:
        with open(os.path.join(out, "build.log")) as log:
            tail = log.read()[-3000:]
        raise RuntimeError("./dev wheel failed (exit status %d); its last lines:\n%s" % (proc.returncode, tail))
    return find_wheel(out)


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def wheel_environment(wheel, progress):
    """The Python of .venv/wheel<NM> with `wheel` installed, numpy and threadpoolctl at this
    environment's versions; made or brought up to date as needed."""
    import numpy

    venv = os.path.join(ROOT, ".venv", "wheel%d%d" % sys.version_info[:2])
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        progress("creating %s from %s" % (venv, base_python()))
        subprocess.run([base_python(), "-m", "venv", venv], check=True)
    pins = ["numpy==" + numpy.__version__]
    try:
        import threadpoolctl

        pins.append("threadpoolctl==" + threadpoolctl.__version__)
    except ImportError:
        pass
    stamp = os.path.join(venv, ".benchmark-wheel.sha")
    want = " ".join(pins + [_sha256(wheel)])
    have = ""
    if os.path.exists(stamp):
        with open(stamp) as f:
            have = f.read()
    if have != want:
        progress("installing %s and %s into %s" % (os.path.basename(wheel), ", ".join(pins), venv))
        pip = [python, "-m", "pip", "install", "-q", "--disable-pip-version-check"]
        subprocess.run(pip + pins, check=True)
        # The wheel's own files replace whatever an earlier wheel of the same version left.
        subprocess.run(pip + ["--force-reinstall", "--no-deps", wheel], check=True)
        with open(stamp, "w") as f:
            f.write(want)
    return python


class Worker:
    """One child of bench/wheel_worker.py in one environment at one thread count."""

    def __init__(self, name, python, threads, cwd):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env.update((var, str(threads)) for var in THREAD_VARIABLES)
        self.name = name
        self._stderr = tempfile.TemporaryFile("w+")
        self._proc = subprocess.Popen(
            [python, "-I", WORKER],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self._stderr,
            universal_newlines=True,
            cwd=cwd,
            env=env,
        )

    def ask(self, **request):
        self._proc.stdin.write(json.dumps(request) + "\n")
        self._proc.stdin.flush()
        line = self._proc.stdout.readline()
        if not line:
            self._stderr.seek(0)
            raise RuntimeError(
                "the %s child ended (exit status %s) on %s:\n%s"
                % (self.name, self._proc.wait(), request, self._stderr.read()[-3000:])
            )
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError("the %s child failed on %s:\n%s" % (self.name, request, reply["error"]))
        return reply

    def close(self):
        self._proc.stdin.close()
        try:
            self._proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._stderr.close()


def rounds(probe, plan):
    return int(min(plan["max_repeats"], max(plan["min_repeats"], math.ceil(plan["budget"] / max(probe, 1e-9)))))


def measure_pair(workers, request, plan, settle):
    """Sets the case up in both children, then times one call in each per round, the order
    alternating. Returns the timing summary of each side, with the paired ratio wheel/this,
    and for a fill how many of the values the two builds left differ (None for other cases)."""
    setups = {w.name: w.ask(op="setup", **request) for w in workers}
    digests = {name: s["digest"] for name, s in setups.items() if "digest" in s}
    same = _compare_fills(workers, request) if len(set(digests.values())) > 1 else None
    if digests and same is None:
        same = {"differing": 0, "of": request["size"], "max_ulps": 0}
    repeats = rounds(max(s["seconds"] for s in setups.values()), plan)
    times = {w.name: [] for w in workers}
    order = list(workers)
    for _ in range(repeats):
        for w in order:
            times[w.name].append(w.ask(op="time", settle=settle)["seconds"])
        order = order[1:] + order[:1]
    out = {}
    for name, ts in times.items():
        out[name] = summarize(ts)
        out[name]["paired_ratio"] = statistics.median(a / b for a, b in zip(times[WHEEL], ts))
    return out, same


def _compare_fills(workers, request):
    """Where the checksums differ: how many values, by how many units in the last place. More
    than a few units means different draws, and the two sides would not time the same work."""
    import numpy as np

    folder = tempfile.mkdtemp(prefix="wheel-fill-")
    try:
        values = []
        for w in workers:
            path = os.path.join(folder, w.name.replace(" ", "_") + ".npy")
            w.ask(op="save", path=path)
            values.append(np.load(path))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    a, b = values
    ulps = np.abs(a - b) / np.spacing(np.maximum(np.abs(a), np.abs(b)))
    found = {"differing": int(np.count_nonzero(a != b)), "of": int(a.size), "max_ulps": float(ulps.max())}
    if found["max_ulps"] > 4:
        raise RuntimeError("the builds filled different numbers in %s: %s" % (request, found))
    return found


def case_list(plan, xyz_path):
    """(label, request, calls, unit_bytes, unit_items, note) of each case at one thread count."""
    fills = [
        ("randu fill", {"case": "randu", "size": plan["fill"]}, plan["fill"], None, None, "ns/call = ns/element"),
        ("randn fill", {"case": "randn", "size": plan["fill"]}, plan["fill"], None, None, "ns/call = ns/element"),
    ]
    linalg = [("eigen real symmetric", {"case": "eigen", "size": n}, 1, None, None, "dsyevd") for n in plan["eigen"]]
    linalg += [("product real", {"case": "product", "size": n}, 1, None, None, "dgemm") for n in plan["product"]]
    read = [
        (
            "atomfile_numpy.read_xyz",
            {"case": "read_xyz", "size": plan["xyz"], "path": xyz_path},
            1,
            os.path.getsize(xyz_path),
            plan["xyz"],
            "the cell-line file of the reader benchmark",
        )
    ]
    return fills + linalg + read


def group_name(label, threads):
    return "wheel: %s, %d thread%s" % (label, threads, "" if threads == 1 else "s")


def run(plan, wheel, data_dir, progress):
    """The results (run.py's format, ours = the wheel, peer = the development build), the
    instruction counts ("wheel STATEMENT", "dev build STATEMENT") and what each side ran on."""
    if wheel and not os.path.isfile(wheel):
        raise RuntimeError("no wheel at %s" % os.path.abspath(wheel))
    wheel = os.path.abspath(wheel) if wheel else build_wheel(progress)
    pythons = {WHEEL: wheel_environment(wheel, progress), DEV: sys.executable}
    xyz_path = xyz_files.make(data_dir, plan["xyz"])[0]
    results, sides = [], {"wheel_file": os.path.basename(wheel), "wheel_sha256": _sha256(wheel), "threads": {}}
    empty = tempfile.mkdtemp(prefix="wheel-bench-")
    try:
        for threads in plan["threads"]:
            workers = [Worker(name, pythons[name], threads, empty) for name in (WHEEL, DEV)]
            try:
                sides["threads"][str(threads)] = {w.name: w.ask(op="info") for w in workers}
                _check_sides(sides["threads"][str(threads)], threads, progress)
                settle = SETTLE_SECONDS if threads > 1 else 0.0
                for label, request, calls, unit_bytes, unit_items, note in case_list(plan, xyz_path):
                    if label == "atomfile_numpy.read_xyz" and threads != plan["threads"][0]:
                        continue  # the reader runs on one thread whatever the count
                    summary, same = measure_pair(workers, request, plan, settle)
                    if same is not None:
                        note += (
                            "; values in both builds: %(differing)d of %(of)d differ, at most %(max_ulps)g ulp" % same
                        )
                    group = group_name(label, threads)
                    results.append(
                        {
                            "group": group,
                            "size": request["size"],
                            "calls": calls,
                            "unit_bytes": unit_bytes,
                            "unit_items": unit_items,
                            "note": note,
                            "same_numbers": same,
                            "ours": WHEEL,
                            "peer": DEV,
                            "contenders": summary,
                        }
                    )
                    progress(
                        "%s %s: wheel %.4g s, dev build %.4g s, wheel/dev %.3f"
                        % (
                            group,
                            request["size"],
                            summary[WHEEL]["median"],
                            summary[DEV]["median"],
                            summary[DEV]["paired_ratio"],
                        )
                    )
            finally:
                for w in workers:
                    w.close()
    finally:
        shutil.rmtree(empty, ignore_errors=True)
    counts = {}
    if shutil.which("valgrind"):
        progress("counting get/set instructions per call under callgrind in both environments")
        for name in (WHEEL, DEV):
            for stmt, per in instructions.per_loop_step(plan["calls"], STATEMENTS, pythons[name]).items():
                counts["%s %s" % (name, stmt)] = per
    return results, counts, sides


def _check_sides(info, threads, progress):
    """Each child runs the modules of its own environment, its thread pools at `threads`."""
    for name, side in info.items():
        for module in ("linops", "atomfile_numpy"):
            if not side[module].startswith(side["prefix"] + os.sep):
                raise RuntimeError(
                    "the %s child imports %s from outside %s: %s" % (name, module, side["prefix"], side[module])
                )
        wrong = [(p["internal_api"], p["num_threads"]) for p in side["threadpools"] if p["num_threads"] != threads]
        if wrong:
            progress("warning: %s thread pools not at %d threads: %s" % (name, threads, wrong))
