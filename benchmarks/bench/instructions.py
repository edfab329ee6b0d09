"""Instructions per call of get/set and numpy's scalar indexing, counted by callgrind.

Counts do not depend on other load on the machine, so they settle what a timing cannot
resolve (a few percent). Each statement runs N and 2N times under valgrind in a child
process with the same hash seed, counted inside the loop only; the difference over N is the
cost of one loop step, loop included ("pass" alone is the empty loop), averaged over three
seeds.

    .venv/py311/bin/python -m bench.instructions [N]     (from benchmarks/)

The same statements (the floor module's aside) are counted on the reference interpreter too,
CPython 3.6 of the development build (.venv/py36), where it is set up: under keys that start
with "py36 ". ./benchmarks/run uses both for the access goals when valgrind is installed.
"""

import importlib.machinery
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHILD = r"""
import sys
stmt = sys.argv[1]
if "floor" in stmt:  # only then: linops comes from the environment of the interpreter run
    sys.path.insert(0, {build!r})
import linops
op = linops.OperatorReal(); op.randu(300, 300)
v = linops.BasisReal(); v.randu(300)
i, j, x, n = 150, 100, 0.5, int(sys.argv[2])
ns = {{"op": op, "v": v, "i": i, "j": j, "x": x}}
if "a[" in stmt or "b[" in stmt:
    import numpy as np
    ns["a"] = np.zeros((300, 300))
    ns["b"] = np.zeros(300)
if "m2" in stmt:  # a 2 x 2 array into an operator, against numpy's own copy of it
    import numpy as np
    import linops_numpy
    ns.update(np=np, ln=linops_numpy, m2=np.array([[1.0, 2.0], [2.0, -1.0]]), small=linops.OperatorReal())
if "floor" in stmt:
    import bench_floor
    ns["floor"] = bench_floor.Shared(); ns["floor"].set_size(300, 300)
code = compile("for _ in range(%d):\n    %s" % (n, stmt), "<loop>", "exec")
eval(code, ns)  # the loop alone runs inside eval(), where callgrind counts
"""
STATEMENTS = [
    "pass",
    "op.get(i, j)",
    "op.set(i, j, x)",
    "a[i, j]",
    "a[i, j] = x",
    "v.get(i)",
    "v.set(i, x)",
    "b[i]",
    "b[i] = x",
    "ln.from_numpy(small, m2)",
    "np.array(m2)",
]
FLOOR_STATEMENTS = ["floor.get(i, j)", "floor.set(i, j, x)", "floor.get_fast(i, j)"]
REFERENCE_PYTHON = os.path.join(os.path.dirname(HERE), ".venv", "py36", "bin", "python")
REFERENCE_PREFIX = "py36 "


def floor_built():
    """Whether benchmarks/build holds the floor module for this interpreter."""
    return any(
        os.path.exists(os.path.join(HERE, "build", "bench_floor" + suffix))
        for suffix in importlib.machinery.EXTENSION_SUFFIXES
    )


def default_statements():
    return STATEMENTS + (FLOOR_STATEMENTS if floor_built() else [])


def instructions(script, stmt, n, seed=0, python=sys.executable, only_the_loop=True):
    """callgrind's count of one run of the child. Only inside eval(), the loop, unless the
    interpreter has no symbol builtin_eval (stripped): then the whole run. What the start of a
    process does (reading /proc, for one) differs from run to run by up to millions of
    instructions, more than N steps of the loop differ by."""
    with tempfile.NamedTemporaryFile(suffix=".out") as out:
        # A fixed hash seed: string hashes decide how long dictionary lookups probe.
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED=str(seed))
        collect = ["--collect-atstart=no", "--toggle-collect=builtin_eval"] if only_the_loop else []
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name]
            + collect
            + [python, script, stmt, str(n)],
            env=env,
            check=True,
            capture_output=True,
        )
        text = subprocess.run(["callgrind_annotate", out.name], capture_output=True, text=True).stdout
    total = int(re.search(r"([\d,]+) \([^)]*\)\s+PROGRAM TOTALS", text).group(1).replace(",", ""))
    if total == 0 and only_the_loop:
        return instructions(script, stmt, n, seed, python, only_the_loop=False)
    return total


def per_loop_step(n, statements=None, python=sys.executable):
    """Instructions per loop step of each statement (by default ours, numpy's and, where it is
    built, the floor module's), run by `python` (by default this interpreter) with the modules
    of its environment."""
    if statements is None:
        statements = default_statements()
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(CHILD.format(build=os.path.join(HERE, "build")))
        script = f.name
    try:
        # N and 2N steps under the same hash seed, so that one-time costs (the first call of
        # each kind) cancel; the mean over three seeds.
        seeds = (0, 1, 2)
        return {
            stmt: sum(
                instructions(script, stmt, 2 * n, seed, python) - instructions(script, stmt, n, seed, python)
                for seed in seeds
            )
            / (n * len(seeds))
            for stmt in statements
        }
    finally:
        os.unlink(script)


def reference_per_loop_step(n):
    """per_loop_step of STATEMENTS on CPython 3.6 of the development build, each key prefixed
    with REFERENCE_PREFIX; empty when .venv/py36 is not set up."""
    if not os.path.exists(REFERENCE_PYTHON):
        return {}
    counts = per_loop_step(n, STATEMENTS, REFERENCE_PYTHON)
    return {REFERENCE_PREFIX + stmt: per for stmt, per in counts.items()}


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    counts = per_loop_step(n)
    counts.update(reference_per_loop_step(n))
    for stmt, per in counts.items():
        print("%-27s %7.0f instructions per loop step" % (stmt, per))


if __name__ == "__main__":
    main()
