"""The benchmark's goal evaluation and printed report over the committed example runs: a change
to either that no longer reads a full run's JSON fails here, without running the benchmark."""

import glob
import json
import os

import pytest
import run
from bench import goals, report

RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "benchmarks", "results")
EXAMPLES = sorted(glob.glob(os.path.join(RESULTS, "example-*.json")))


@pytest.fixture(scope="module", params=EXAMPLES, ids=os.path.basename)
def example(request):
    with open(request.param) as f:
        return json.load(f)


def test_there_is_an_example_run():
    assert EXAMPLES


def test_goal_evaluation_reproduces_the_goals_recorded_with_the_run(example):
    assert run.judge(example["results"], example["instructions_per_loop_step"]) == example["goals"]


def test_report_shows_every_contender_with_its_median_and_every_goal(example):
    lines = "\n".join(run.summary(example)).splitlines()
    for res in example["results"]:
        for name, timing in res["contenders"].items():
            median = report.fmt_time(timing["median"])
            assert any(name in line and median in line for line in lines), (res["group"], name)
    for goal in example["goals"]:
        met = {True: "yes", False: "NO", None: "n/a"}[goal["met"]]
        assert any(line.startswith(goal["goal"]) and line.endswith(met) for line in lines), goal


def _case(ours_rounds, numpy_rounds):
    ratios = sorted(a / b for a, b in zip(ours_rounds, numpy_rounds))
    median = ratios[len(ratios) // 2]
    return {
        "group": "det real",
        "size": 1000,
        "ours": "linops det",
        "contenders": {
            "linops det": {"rounds": ours_rounds},
            "numpy.linalg.det": {"rounds": numpy_rounds, "paired_ratio": median},
        },
    }


@pytest.mark.parametrize(
    "ours, met, verdict",
    [
        ([0.97, 0.98, 0.99, 1.00, 0.96], True, "0.98 [0.96-0.99]"),  # faster: met
        ([1.03, 0.99, 1.02, 0.98, 1.01], True, "1.01 [0.98-1.02] parity"),  # above 1, spread reaches it
        ([1.30, 0.70, 1.02, 0.60, 1.40], False, "1.02 [0.65-1.35] too noisy"),
        ([1.06, 1.05, 1.07, 1.08, 1.04], False, "1.06 [1.04-1.08]"),  # spread above 1: a miss
    ],
)
def test_linalg_goals_read_a_ratio_within_a_narrow_spread_as_parity(ours, met, verdict):
    (goal,) = goals.evaluate([_case(ours, [1.0] * len(ours))])
    assert (goal["met"], goal["measured"]) == (met, verdict)


def _xyz_case(group, ours, others, bound, bound_ratio):
    contenders = {ours: {"median": 1.0}}
    contenders.update({name: {"median": 1.0, "paired_ratio": 1.0} for name in others})
    if bound is not None:
        contenders[bound] = {"median": 1.0 / bound_ratio, "paired_ratio": bound_ratio}
    return {"group": group, "size": 10**6, "ours": ours, "unit_bytes": 10**9, "contenders": contenders}


@pytest.mark.parametrize(
    "group, ours, others, bound, limit",
    [
        (
            "write_xyz",
            "atomfile_numpy.write_xyz",
            ["atomfile.read_xyz of the written file"],
            "write + fsync + rename in C",
            2.0,
        ),
        ("read_xyz", "atomfile.read_xyz", ["read + find line ends"], "read + count lines in C (128 KiB pieces)", 4.0),
    ],
)
def test_structure_file_goals_against_their_c_bounds(group, ours, others, bound, limit):
    def bound_goals(result):
        return [g for g in goals.evaluate([result]) if g["goal"].endswith("ours/%s <= %.2f" % (bound, limit))]

    for ratio, met in ((limit * 0.99, True), (limit * 1.01, False)):
        (goal,) = bound_goals(_xyz_case(group, ours, others, bound, ratio))
        assert (goal["met"], goal["measured"]) == (met, "%.2f" % ratio)
    assert bound_goals(_xyz_case(group, ours, others, None, 1.0)) == []  # no floor module: no goal
