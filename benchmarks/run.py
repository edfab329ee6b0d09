"""Side-by-side benchmark of linops and atomfile against numpy, ASE and the read bound.

Started by ./benchmarks/run, which installs what this needs. Prints the table and the goals,
writes benchmarks/results/<time>.json, latest.json and latest.png.
"""

import argparse
import datetime
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GROUPS = (
    "eigen",
    "product",
    "invdet",
    "fill",
    "access",
    "xyz",
    "numpy",
    "pickle",
    "solvers",
    "drivers",
    "neighbours",
    "models",
    "sparse",
    "wheel",
)
# The wheel group builds and installs a wheel first, the sparse group runs minutes of eigsh at a
# million sites: they run only when asked for.
DEFAULT_GROUPS = tuple(g for g in GROUPS if g not in ("wheel", "sparse"))

FULL = {
    "eigen": [200, 1000, 2000],
    "eigen_gen": [200, 500, 1000, 2000],
    "product": [500, 1000, 2000],
    "invdet": [200, 1000, 2000],
    "fill": [10**5, 10**6, 10**7],
    "calls": 10**6,
    "fill_loop": [100, 300],
    "xyz": [10**3, 10**5, 10**6],
    "frames": (1000, 1000),
    "eigvalsh": [1000, 2000, 4000],
    "lowest": [4000],
    "stacks": [(2, 10**5), (8, 10**4), (64, 10**3)],
    "full": [(2000, False), (1600, True)],
    "drivers": [100, 200, 500, 1000, 2000, 4000],
    "sparse": [60, 100],
    "budget": 1.5,
    "min_repeats": 5,
    "max_repeats": 100,
}
QUICK = {
    "eigen": [200, 500],
    "eigen_gen": [200],
    "product": [500],
    "invdet": [500],
    "fill": [10**6],
    "calls": 10**5,
    "fill_loop": [100],
    "xyz": [10**3, 10**5],
    "frames": (100, 1000),
    "eigvalsh": [1000, 2000],
    "lowest": [2000],
    "stacks": [(2, 10**5), (8, 10**4), (64, 10**3)],
    "full": [(1000, False), (1600, True)],
    "drivers": [100, 500],
    "sparse": [20],
    "budget": 0.15,
    "min_repeats": 3,
    "max_repeats": 15,
}


# The plan's lists of sizes that --size may replace.
SIZE_KEYS = ("eigen", "eigen_gen", "product", "invdet", "fill", "eigvalsh", "lowest")


def default_threads():
    # Half the cores at most: an idle OpenBLAS pool spins for a while after each call, and the
    # two libraries' pools must not compete for cores when the contenders alternate.
    return max(1, min(4, len(os.sched_getaffinity(0)) // 2))


# An idle OpenBLAS thread spins for 2**28 processor cycles (about 0.1 s) before it sleeps, an
# LLVM OpenMP worker for 200 ms. Where two contenders' pools together need more cores than
# there are, every timed call first waits this long, so the pool that ran before has gone
# to sleep and does not take cores from the one being timed.
SETTLE_SECONDS = 0.25


def settle_seconds(threads, cores):
    return SETTLE_SECONDS if 2 * threads > cores else 0.0


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="small sizes, few repeats (under a minute)")
    p.add_argument(
        "--threads",
        type=int,
        default=default_threads(),
        help="BLAS and OpenMP threads for every contender (default: min(4, cores / 2) = %d)" % default_threads(),
    )
    p.add_argument(
        "--only",
        default=",".join(DEFAULT_GROUPS),
        help="comma-separated subset of: %s (default: all but wheel and sparse)" % ", ".join(GROUPS),
    )
    p.add_argument(
        "--wheel",
        default=os.environ.get("BENCH_WHEEL") or None,
        help="the wheel group's cp%d%d wheel (default: $BENCH_WHEEL, else ./dev wheel builds one)"
        % sys.version_info[:2],
    )
    p.add_argument("--out", default=os.path.join(HERE, "results"), help="directory for JSON and PNG")
    p.add_argument(
        "--size",
        action="append",
        default=[],
        metavar="KEY=N,N",
        help="replace the sizes of one list of the plan (%s), e.g. --size eigen=1000,2000" % ", ".join(SIZE_KEYS),
    )
    args = p.parse_args()
    args.sizes = {}
    for item in args.size:
        key, _, values = item.partition("=")
        if key not in SIZE_KEYS:
            p.error("--size %s: the key must be one of %s" % (item, ", ".join(SIZE_KEYS)))
        try:
            args.sizes[key] = [int(float(v)) for v in values.split(",") if v]
        except ValueError:
            p.error("--size %s: sizes are whole numbers" % item)
        if not args.sizes[key] or min(args.sizes[key]) < 1:
            p.error("--size %s: give one size or more, each at least 1" % item)
    args.only = [g for g in args.only.split(",") if g]
    unknown = set(args.only) - set(GROUPS)
    if unknown:
        p.error("unknown group(s): " + ", ".join(sorted(unknown)))
    return args


def pin_threads(n):
    # Read by each BLAS and by the OpenMP runtime when it loads: set before numpy and linops.
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[var] = str(n)


def case_generators(groups, plan, progress, quick=False):
    """The generators of the selected groups' cases, the peak memory of the structure-file
    readers, and a note when atomfile cannot be imported."""
    from bench import access_cases, fill_cases, linalg_cases, xyz_cases

    generators = []
    if "eigen" in groups:
        generators.append(linalg_cases.eigen_cases(plan["eigen"], plan["eigen_gen"]))
    if "product" in groups:
        generators.append(linalg_cases.product_cases(plan["product"]))
    if "invdet" in groups:
        generators.append(linalg_cases.inverse_det_cases(plan["invdet"]))
    if "fill" in groups:
        generators.append(fill_cases.fill_cases(plan["fill"]))
    if "access" in groups:
        generators.append(access_cases.per_call_cases(plan["calls"]))
        generators.append(access_cases.fill_loop_cases(plan["fill_loop"]))

    if "numpy" in groups:
        from bench import numpy_cases

        generators.append(numpy_cases.cases(quick, os.path.join(HERE, ".data")))

    if "pickle" in groups:
        from bench import numpy_cases

        generators.append(numpy_cases.pickle_cases())

    if "solvers" in groups:
        from bench import solver_cases

        generators.append(solver_cases.cases(plan))
        generators.append(solver_cases.thread_cases())
        generators.append(solver_cases.percall_cases(plan is QUICK))

    if "drivers" in groups:
        from bench import solver_cases

        generators.append(solver_cases.driver_cases(plan["drivers"]))

    if "neighbours" in groups:
        from bench import neighbour_cases

        generators.append(neighbour_cases.cases(quick))

    if "models" in groups:
        from bench import model_cases

        generators.append(model_cases.cases(quick))

    if "sparse" in groups:
        from bench import sparse_cases

        generators.append(sparse_cases.cases(plan))

    memory = {}
    atomfile_note = None
    if "xyz" in groups:
        try:
            import atomfile  # noqa: F401

            atomfile_ok = True
        except ImportError as exc:
            atomfile_ok = False
            atomfile_note = "atomfile not importable: %s" % exc
            progress(atomfile_note)
        progress("preparing structure files and measuring peak memory in child processes")
        files, memory = xyz_cases.prepare(os.path.join(HERE, ".data"), plan["xyz"])
        generators.append(xyz_cases.cases(files, memory, atomfile_ok))
        generators.append(xyz_cases.plugin_cases(files))
        generators.append(xyz_cases.frame_cases(os.path.join(HERE, ".data"), *plan["frames"]))
        generators.append(xyz_cases.write_cases(os.path.join(HERE, ".data"), plan["xyz"]))
    return generators, memory, atomfile_note


def measure(generators, plan, settle, memory, progress):
    """One result per case: its contenders' timing summaries and what the case describes."""
    from bench import report, timing

    results = []
    for gen in generators:
        for case in gen:
            summary = timing.measure(case, plan["budget"], plan["min_repeats"], plan["max_repeats"], settle)
            names = [name for name, _ in case.contenders]
            res = {
                "group": case.group,
                "size": case.size,
                "calls": case.calls,
                "unit_bytes": case.unit_bytes,
                "unit_items": case.unit_items,
                "note": case.note,
                "ours": names[0],
                "peer": names[1] if len(names) > 1 else None,
                "contenders": summary,
            }
            if case.group == "read_xyz":
                res["memory"] = memory.get(case.size, {})
            elif getattr(case, "memory", None) is not None:
                res["memory"] = case.memory
            results.append(res)
            progress(
                "%s %s: %s"
                % (
                    case.group,
                    case.size,
                    ", ".join("%s %s" % (n, report.fmt_time(s["median"])) for n, s in summary.items()),
                )
            )
    return results


def count_instructions(quick, progress):
    """callgrind's instructions per call where valgrind is installed; a failure there is
    reported and costs only the counts, not the timings measured before."""
    if not shutil.which("valgrind"):
        return {}
    import subprocess

    from bench import instructions

    progress("counting instructions per call under callgrind")
    try:
        n = 5000 if quick else 20000
        counts = instructions.per_loop_step(n)
        progress("and on CPython 3.6 (%s)" % os.path.relpath(instructions.REFERENCE_PYTHON))
        counts.update(instructions.reference_per_loop_step(n))
        return counts
    except subprocess.CalledProcessError as exc:
        progress("callgrind failed, no instruction counts: %s\n%s" % (exc, (exc.stderr or b"").decode()[-2000:]))
        return {}


def write_outputs(out, directory):
    """Writes the JSON (and latest.json) and the plot; returns both paths."""
    from bench import report

    os.makedirs(directory, exist_ok=True)
    stamp = out["when"].replace(":", "").replace("+0000", "Z")
    json_path = os.path.join(directory, "%s-%s.json" % (stamp, out["mode"]))
    with open(json_path, "w") as f:
        json.dump(out, f, indent=1)
    shutil.copyfile(json_path, os.path.join(directory, "latest.json"))
    png_path = os.path.join(directory, "latest.png")
    try:
        report.plot(out["results"], png_path)
    except ImportError:
        png_path = "(matplotlib missing: no plot)"
    return json_path, png_path


def summary(out):
    """The printed report of one run (the JSON that write_outputs writes)."""
    from bench import report

    info, counts, checks = out["machine"], out["instructions_per_loop_step"], out["correctness_max_relative_deviation"]
    lines = [
        "",
        "Benchmark (%s mode), %s; %s, %d cores usable, %d BLAS/OpenMP threads for every contender"
        % (out["mode"], out["when"], info["cpu"], info["cores_usable"], info["threads_requested"]),
    ]
    lines.append(
        "load average at start %.1f, at end %.1f (other work on the machine widens the IQRs)"
        % (info["load_average_at_start"][0], info["load_average_at_end"][0])
    )
    if info.get("settle_seconds"):
        lines.append(
            "two pools of %d threads exceed the cores: %.2f s of rest before every timed call"
            % (info["threads_requested"], info["settle_seconds"])
        )
    lines.append(
        "BLAS in use: "
        + "; ".join(
            "%s %s (%s, %s threads, %s)"
            % (
                p["prefix"],
                p.get("version"),
                p.get("architecture", "-"),
                p["num_threads"],
                "/".join(p.get("filepath", "").split("/")[-3:]),
            )
            for p in info["threadpools"]
        )
    )
    lines.append(
        "linops resolves: "
        + "; ".join(
            "%s -> %s" % kv for kv in info["linops_links"]["resolved"].items() if "blas" in kv[0] or "lapack" in kv[0]
        )
    )
    if info.get("wheel"):
        lines += wheel_lines(info["wheel"])
    lines += ["", report.table(out["results"]), ""]
    if counts:
        lines.append(
            "callgrind, instructions per loop step (the loop included, 'pass' is the loop alone): "
            + "; ".join("%s %.0f" % kv for kv in counts.items())
        )
        lines.append("")
    lines += [report.goals_table(out["goals"]), ""]
    if checks:
        lines.append(
            "correctness, max relative deviation from numpy at n=200: "
            + ", ".join("%s %.1e" % kv for kv in checks.items())
        )
    return lines


def wheel_lines(wheel):
    """What the two sides of the wheel group ran: the wheel, and each side's modules and pools."""
    lines = ["wheel group: %s (sha256 %s...)" % (wheel["wheel_file"], wheel["wheel_sha256"][:12])]
    for name, side in sorted(next(iter(wheel["threads"].values())).items()):
        pools = "; ".join(
            "%s %s (%s)" % (p["internal_api"], p.get("version"), os.path.basename(p.get("filepath") or ""))
            for p in side["threadpools"]
        )
        lines.append("  %s: linops %s; %s" % (name, side["linops"], pools or "no threadpoolctl"))
    return lines


def progress(msg):
    print("  " + msg, file=sys.stderr, flush=True)


def judge(results, counts):
    """Every goal over a run's results: each group's cases judge the results that are theirs."""
    from bench import goals, model_cases, neighbour_cases, numpy_cases, solver_cases, sparse_cases

    return (
        goals.evaluate(results, counts)
        + numpy_cases.goals(results)
        + solver_cases.goals(results)
        + solver_cases.percall_goals(results)
        + neighbour_cases.goals(results)
        + model_cases.goals(results)
        + sparse_cases.goals(results)
    )


def main():
    args = parse_args()
    pin_threads(args.threads)
    sys.path.insert(0, HERE)
    sys.path.insert(0, os.path.join(HERE, "build"))
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))  # linops_output

    import numpy  # noqa: F401  (loaded before the thread limits are applied)
    from bench import linalg_cases, machine
    from threadpoolctl import threadpool_info, threadpool_limits

    import linops

    limits = threadpool_limits(args.threads)  # noqa: F841  (kept for the whole run)
    plan = dict(QUICK if args.quick else FULL, **args.sizes)
    pools = [(p["prefix"], p["num_threads"]) for p in threadpool_info()]
    wrong = [p for p in pools if p[1] != args.threads]
    if wrong:
        print("warning: thread pools not at %d threads: %s" % (args.threads, wrong), file=sys.stderr)

    original_env = {k: os.environ.get("BENCH_ORIGINAL_" + k) for k in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    info = machine.describe(linops, args.threads, original_env)
    info["settle_seconds"] = settle_seconds(args.threads, info["cores_usable"])
    print(
        "machine: %s, %d cores usable; %d threads for every contender"
        % (info["cpu"], info["cores_usable"], args.threads),
        file=sys.stderr,
    )

    generators, memory, atomfile_note = case_generators(args.only, plan, progress, args.quick)
    started = time.time()
    results = measure(generators, plan, info["settle_seconds"], memory, progress)
    checks = linalg_cases.correctness(200) if set(args.only) & {"eigen", "product", "invdet"} else {}
    counts = count_instructions(args.quick, progress) if "access" in args.only else {}
    if "wheel" in args.only:
        from bench import wheel_cases

        wheel_results, wheel_counts, info["wheel"] = wheel_cases.run(
            wheel_cases.QUICK if args.quick else wheel_cases.FULL, args.wheel, os.path.join(HERE, ".data"), progress
        )
        results += wheel_results
        counts.update(wheel_counts)
    judged = judge(results, counts)
    if atomfile_note:
        judged.append({"goal": "read_xyz", "measured": atomfile_note, "met": False})

    info["load_average_at_end"] = os.getloadavg()
    out = {
        "when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "mode": "quick" if args.quick else "full",
        "seconds": round(time.time() - started, 1),
        "machine": info,
        "results": results,
        "goals": judged,
        "correctness_max_relative_deviation": checks,
        "instructions_per_loop_step": counts,
    }
    json_path, png_path = write_outputs(out, args.out)
    print("\n".join(summary(out) + ["wrote %s, %s" % (json_path, png_path)]))


if __name__ == "__main__":
    main()
