"""The wheel group's verdicts, and its child: the same fill gives the same checksum in two
children (what the group relies on to compare both builds on the same numbers), and a bad
request is answered with an error while the child goes on serving."""

import json
import os

import pytest
from bench import goals
from child import run_python

WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "benchmarks", "bench", "wheel_worker.py")


def _result(group, wheel_rounds, calls=1):
    return {
        "group": group,
        "size": 10**7,
        "calls": calls,
        "ours": "wheel",
        "peer": "dev build",
        "contenders": {
            "wheel": {"rounds": wheel_rounds, "median": sorted(wheel_rounds)[len(wheel_rounds) // 2]},
            "dev build": {
                "rounds": [1.0] * len(wheel_rounds),
                "median": 1.0,
                "paired_ratio": sorted(wheel_rounds)[len(wheel_rounds) // 2],
            },
        },
    }


@pytest.mark.parametrize(
    "rounds, met, measured",
    [
        ([1.04, 1.02, 1.04, 1.02, 1.04], True, "1.040 [1.02-1.04]"),
        ([1.06, 1.08, 1.06, 1.08, 1.06], False, "1.060 [1.06-1.08]"),
        ([1.40, 0.60, 1.00, 0.60, 1.40], True, "1.000 [0.60-1.40] noisy"),
    ],
)
def test_wheel_cases_are_judged_on_the_median_of_paired_ratios(rounds, met, measured):
    (goal,) = goals.evaluate([_result("wheel: product real, 4 threads", rounds)])
    assert (goal["met"], goal["measured"]) == (met, measured)


def test_randu_reports_ns_per_element_of_both_builds_and_get_set_are_judged_net_of_the_loop():
    counts = {
        "wheel pass": 50.0,
        "wheel op.get(i, j)": 150.0,
        "dev build pass": 40.0,
        "dev build op.get(i, j)": 140.0,
        "wheel op.set(i, j, x)": 160.0,
        "dev build op.set(i, j, x)": 140.0,
    }
    judged = goals.evaluate([_result("wheel: randu fill, 1 thread", [0.02] * 5, calls=10**7)], counts)
    verdicts = [(g["met"], g["measured"]) for g in judged]
    assert verdicts == [
        (True, "0.020 [0.02-0.02]"),
        (None, "wheel 2.00, dev build 100.00"),  # ns/element
        (True, "1.000 (100 / 100)"),  # get
        (False, "1.100 (110 / 100)"),  # set
    ]


SERVE = """
import json, sys
sys.path.insert(0, {folder!r})
import wheel_worker
wheel_worker.serve([json.dumps(r) for r in {requests!r}], lambda reply: print(json.dumps(reply)))
"""
REQUESTS = [
    {"op": "setup", "case": "eigen", "size": 20},
    {"op": "setup", "case": "randu", "size": 10**4},
    {"op": "setup", "case": "nonesuch", "size": 1},
    {"op": "time"},
    {"op": "setup", "case": "randn", "size": 10**4},
    {"op": "time", "settle": 0.01},
]


def _served(tmp_path):
    code = SERVE.format(folder=os.path.dirname(os.path.abspath(WORKER)), requests=REQUESTS)
    proc = run_python(code, flags=["-I"], cwd=str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()]


def test_worker_children_fill_the_same_numbers_and_answer_a_bad_request_with_an_error(tmp_path):
    first, second = _served(tmp_path), _served(tmp_path)
    assert len(first) == len(REQUESTS)
    assert first[1]["digest"] == second[1]["digest"]
    assert first[4]["digest"] == second[4]["digest"] != first[1]["digest"]
    assert "unknown case" in first[2]["error"]
    assert "error" in first[3]  # nothing set up: an error, not a dead child
    assert first[5]["seconds"] > 0
