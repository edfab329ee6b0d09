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
    assert goals.evaluate(example["results"], example["instructions_per_loop_step"]) == example["goals"]


def test_report_shows_every_contender_with_its_median_and_every_goal(example):
    lines = "\n".join(run.summary(example)).splitlines()
    for res in example["results"]:
        for name, timing in res["contenders"].items():
            median = report.fmt_time(timing["median"])
            assert any(name in line and median in line for line in lines), (res["group"], name)
    for goal in example["goals"]:
        met = {True: "yes", False: "NO", None: "n/a"}[goal["met"]]
        assert any(line.startswith(goal["goal"]) and line.endswith(met) for line in lines), goal
