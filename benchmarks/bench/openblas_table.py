"""ours/numpy per scipy-openblas32 candidate, thread count and case, from the runs of
./benchmarks/openblas:

    python -m bench.openblas_table benchmarks/results/openblas/<start>   (from benchmarks/)

Each run's folder is <start>/<version>/t<threads>-r<round>/ with the latest.json of run.py. A
cell is the median over rounds of each run's paired ratio of ours to the numpy contender
(numpy.linalg.* or numpy's own fill); the load average at the start and end of the runs is
printed with the table.
"""

import glob
import json
import os
import re
import statistics
import sys


def numpy_contender(result):
    """The contender the goals compare with: numpy's, else the case's peer."""
    names = list(result["contenders"])
    for name in names[1:]:
        if name.startswith("numpy"):
            return name
    return result.get("peer")


def collect(root):
    """{(group, size): {(threads, version): [ratio, ...]}}, versions, threads, loads."""
    cells, versions, threads, loads = {}, set(), set(), []
    for path in sorted(glob.glob(os.path.join(root, "*", "t*-r*", "latest.json"))):
        version = path.split(os.sep)[-3]
        t = int(re.match(r"t(\d+)-r\d+", path.split(os.sep)[-2]).group(1))
        with open(path) as f:
            run = json.load(f)
        versions.add(version)
        threads.add(t)
        machine = run["machine"]
        loads += [machine.get("load_average_at_start", [None])[0], machine.get("load_average_at_end", [None])[0]]
        for res in run["results"]:
            peer = numpy_contender(res)
            if peer is None or peer not in res["contenders"]:
                continue
            key = (res["group"], res["size"])
            cells.setdefault(key, {}).setdefault((t, version), []).append(res["contenders"][peer]["paired_ratio"])
    return cells, sorted(versions, key=_version_key), sorted(threads), [x for x in loads if x is not None]


def _version_key(v):
    return [int(p) if p.isdigit() else -1 for p in v.split(".")]


def table(root):
    cells, versions, threads, loads = collect(root)
    if not cells:
        return ["no runs under %s" % root]
    head = ["case", "n"] + ["%s @%d" % (v, t) for t in threads for v in versions]
    rows = []
    for (group, size), by in sorted(cells.items(), key=lambda kv: (kv[0][0], kv[0][1])):
        row = [group, str(size)]
        for t in threads:
            for v in versions:
                ratios = by.get((t, v))
                row.append("%.2f" % statistics.median(ratios) if ratios else "-")
        rows.append(row)
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)) for r in [head] + rows]
    if loads:
        lines.append("ours/numpy, median over rounds; load average %.0f-%.0f" % (min(loads), max(loads)))
    return lines


if __name__ == "__main__":
    print("\n".join(table(sys.argv[1])))
