"""The comparison of OpenBLAS builds: run.py's --size and the table of ours/numpy per build."""

import json
import os
import sys

import pytest
import run
from bench import openblas_table


def _write_run(root, version, threads, round_, ratios, load=(3.0, 0, 0)):
    """One run's latest.json: per case, ours first, then a non-numpy contender, then numpy's."""
    results = []
    for (group, size), ratio in ratios.items():
        results.append(
            {
                "group": group,
                "size": size,
                "peer": "direct call",
                "contenders": {
                    "linops eigen": {"paired_ratio": 1.0},
                    "direct call": {"paired_ratio": 5.0},
                    "numpy.linalg.eigh": {"paired_ratio": ratio},
                },
            }
        )
    folder = os.path.join(str(root), version, "t%d-r%d" % (threads, round_))
    os.makedirs(folder)
    with open(os.path.join(folder, "latest.json"), "w") as f:
        json.dump(
            {"machine": {"load_average_at_start": list(load), "load_average_at_end": [9.0, 0, 0]}, "results": results},
            f,
        )


def test_table_takes_numpy_median_over_rounds_per_build_and_threads(tmp_path):
    case = ("eigen complex Hermitian", 1000)
    for r, ratio in enumerate([1.30, 1.10, 1.20], 1):
        _write_run(tmp_path, "0.3.34.481.3", 4, r, {case: ratio})
    for r, ratio in enumerate([0.80, 0.90, 0.85], 1):
        _write_run(tmp_path, "0.3.31.188.0", 4, r, {case: ratio})
    _write_run(tmp_path, "0.3.31.188.0", 1, 1, {case: 1.01, ("product real", 2000): 0.99})

    cells, versions, threads, loads = openblas_table.collect(str(tmp_path))
    assert versions == ["0.3.31.188.0", "0.3.34.481.3"]
    assert threads == [1, 4]
    assert cells[case][(4, "0.3.34.481.3")] == pytest.approx([1.30, 1.10, 1.20])
    assert (min(loads), max(loads)) == (3.0, 9.0)

    lines = openblas_table.table(str(tmp_path))
    assert lines[0].split()[2:] == [
        "0.3.31.188.0",
        "@1",
        "0.3.34.481.3",
        "@1",
        "0.3.31.188.0",
        "@4",
        "0.3.34.481.3",
        "@4",
    ]
    rows = {tuple(line.split()[:-4]): line.split()[-4:] for line in lines[1:-1]}
    assert rows[("eigen", "complex", "Hermitian", "1000")] == ["1.01", "-", "0.85", "1.20"]
    assert rows[("product", "real", "2000")] == ["0.99", "-", "-", "-"]
    assert lines[-1].endswith("load average 3-9")


def test_table_of_an_empty_folder_says_so(tmp_path):
    assert openblas_table.table(str(tmp_path)) == ["no runs under %s" % tmp_path]


@pytest.mark.parametrize(
    "argv, sizes",
    [
        (["--size", "eigen=1000,2000"], {"eigen": [1000, 2000]}),
        (["--size", "eigen=4000", "--size", "fill=1e7"], {"eigen": [4000], "fill": [10**7]}),
        ([], {}),
    ],
)
def test_size_replaces_lists_of_the_plan(monkeypatch, argv, sizes):
    monkeypatch.setattr(sys, "argv", ["run.py"] + argv)
    assert run.parse_args().sizes == sizes


@pytest.mark.parametrize("value", ["stacks=2", "eigen=", "eigen=10,x", "eigen=0", "eigen"])
def test_size_refuses_what_it_cannot_use(monkeypatch, capsys, value):
    monkeypatch.setattr(sys, "argv", ["run.py", "--size", value])
    with pytest.raises(SystemExit):
        run.parse_args()
    assert "--size %s" % value in capsys.readouterr().err
