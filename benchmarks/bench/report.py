"""The printed table, the goals, and the plot, from the measured results."""

BASELINE = "empty loop"


def fmt_time(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if s >= scale or unit == "ns":
            return "%.3g %s" % (s / scale, unit)
    return "%.3g s" % s


def _extra(res, name):
    """Throughput or per-call cost of one contender, where the case defines one."""
    med = res["contenders"][name]["median"]
    parts = []
    if res.get("unit_bytes"):
        parts.append("%.0f MB/s" % (res["unit_bytes"] / med / 1e6))
    if res.get("unit_items"):
        parts.append("%.3g atoms/s" % (res["unit_items"] / med))
    if res.get("calls", 1) > 1:
        per = med / res["calls"]
        base = res["contenders"].get(BASELINE)
        if base and name != BASELINE:
            parts.append("%.1f ns/call (%.1f net)" % (per * 1e9, (med - base["median"]) / res["calls"] * 1e9))
        else:
            parts.append("%.1f ns/call" % (per * 1e9))
    if res.get("memory", {}).get(name, {}).get("peak_added_bytes") is not None:
        parts.append("peak +%.1f MB" % (res["memory"][name]["peak_added_bytes"] / 1e6))
    return ", ".join(parts)


def table(results):
    header = ("case", "size", "contender", "median", "IQR", "ours/this", "throughput / per call / memory")
    # ours/this: median over rounds of our time over this contender's time in the same round
    rows = [header]
    for res in results:
        ours = res["ours"]
        first = True
        for name, s in res["contenders"].items():
            ratio = "" if name == ours or name == BASELINE else "%.2f" % s["paired_ratio"]
            rows.append(
                (
                    res["group"] if first else "",
                    str(res["size"]) if first else "",
                    name,
                    fmt_time(s["median"]),
                    fmt_time(s["q3"] - s["q1"]),
                    ratio,
                    _extra(res, name),
                )
            )
            first = False
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    lines = []
    for k, r in enumerate(rows):
        if k > 1 and r[0]:
            lines.append("")
        cells = (c.ljust(w) if i != 5 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
        lines.append("  ".join(cells).rstrip())
        if k == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def goals_table(goals):
    rows = [("goal", "measured", "met")]
    for g in goals:
        met = {True: "yes", False: "NO", None: "n/a"}[g["met"]]
        rows.append((g["goal"], g["measured"], met))
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    out = []
    for k, r in enumerate(rows):
        out.append("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        if k == 0:
            out.append("  ".join("-" * w for w in widths))
    return "\n".join(out)


def plot(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    groups = []
    for res in results:
        if res["group"] not in groups:
            groups.append(res["group"])
    curves = [g for g in groups if len({r["size"] for r in results if r["group"] == g}) > 1]
    n = len(curves) + 1
    cols = 3
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(5 * cols, 3.6 * rows), squeeze=False)
    for ax, group in zip(axes.flat, curves):
        points = [r for r in results if r["group"] == group]
        names = [k for k in points[0]["contenders"] if k != BASELINE]
        for name in names:
            xs = [r["size"] for r in points if name in r["contenders"]]
            ys = [r["contenders"][name]["median"] for r in points if name in r["contenders"]]
            ax.loglog(xs, ys, marker="o", label=name, linewidth=2.5 if name == points[0]["ours"] else 1.2)
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_title(group)
        ax.set_xlabel("size (n, elements or atoms)")
        ax.set_ylabel("median time [s]")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    ax = axes.flat[len(curves)]
    labels, ratios = [], []
    for res in results:
        if res.get("peer"):
            labels.append("%s %s" % (res["group"], res["size"]))
            ratios.append(res["contenders"][res["peer"]]["paired_ratio"])
    ax.barh(range(len(ratios)), ratios, color=["tab:green" if r <= 1 else "tab:red" for r in ratios])
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_yticks(range(len(ratios)))
    ax.set_yticklabels(labels, fontsize=6)
    ax.set_xscale("log")
    ax.set_title("ours / main peer (median of paired ratios)")
    for extra in list(axes.flat)[len(curves) + 1 :]:
        extra.axis("off")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
