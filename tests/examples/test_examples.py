"""Every example script runs to completion: each one checks its own physics with assertions
against the analytic result, so a wrong number fails it."""

import glob
import os
import sys

import pytest
from child import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
HELPERS = {"linops_output.py"}
SCRIPTS = sorted(
    os.path.basename(p) for p in glob.glob(os.path.join(EXAMPLES, "*.py")) if os.path.basename(p) not in HELPERS
)


def run(script, cwd, *args):
    # One BLAS and OpenMP thread: with the machine's counts a loaded machine took minutes over
    # level_statistics.py, which takes half a second on one thread.
    return run_python(None, *args, script=os.path.join(EXAMPLES, script), cwd=cwd, timeout=300)


def test_the_examples_are_there():
    assert {
        "demo.py",
        "tight_binding_ring.py",
        "heisenberg_dimer.py",
        "level_statistics.py",
        "read_structure.py",
        "band_structure.py",
        "square_lattice.py",
        "slab.py",
        "boron_nitride.py",
    } <= set(SCRIPTS)


@pytest.mark.parametrize("script", SCRIPTS)
def test_example_runs_and_its_checks_pass(script, tmp_path):
    # Run from elsewhere: an example must find its data and helper beside itself.
    result = run(script, str(tmp_path))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize("script", SCRIPTS)
def test_importing_an_example_runs_nothing(script):
    code = "import sys; sys.path.insert(0, sys.argv[1]); import %s" % script[: -len(".py")]
    result = run_python(code, EXAMPLES, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_demo_prints_the_eigen_decomposition_and_the_comparison(tmp_path):
    out = run("demo.py", str(tmp_path)).stdout
    lines = out.splitlines()
    start = lines.index("Eigenvalues (column) and eigenvectors (matrix):")
    # Six eigenvalues in Armadillo's print format, then the 6 x 6 eigenvector matrix.
    assert lines[start + 1].split() == ["-1.8019"]
    assert len(lines[start + 7].split()) == 6
    # The comparison is at full precision: each difference is a few units of rounding.
    table = lines.index("   k   computed              exact                 diff")
    rows = [line.split() for line in lines[table + 1 : table + 7]]
    assert [row[0] for row in rows] == ["1", "2", "3", "4", "5", "6"]
    assert rows[0][1:3] == ["-1.801937735804838"] * 2
    assert all(float(row[3]) < 1e-14 for row in rows)
    assert lines[-1] == "agreement with the analytic band: yes"


@pytest.mark.parametrize("script", ["band_structure.py", "level_statistics.py"])
def test_plot_option_saves_a_figure_where_matplotlib_is_installed(script, tmp_path):
    target = tmp_path / "figure.png"
    result = run(script, str(tmp_path), "--plot", str(target))
    assert result.returncode == 0, result.stdout + result.stderr
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert "matplotlib is not installed: no plot written" in result.stdout
        assert not target.exists()
    else:
        with open(str(target), "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_band_structure_solves_every_k_point_and_matches_the_analytic_bands(tmp_path):
    lines = run("band_structure.py", str(tmp_path)).stdout.splitlines()
    assert lines[0] == "graphene: 602 k-points on Gamma-K-M-Gamma"
    assert lines[1] == "band width at Gamma: 16.2000 eV (6t = 16.2000 eV)"
    assert float(lines[-1].rsplit(":", 1)[1].split()[0]) < 1e-13


def test_the_ratio_surmise_is_a_normalised_density():
    sys.path.insert(0, EXAMPLES)
    try:
        import level_statistics
    finally:
        sys.path.remove(EXAMPLES)
    steps = 4000
    for name, mean in [("GOE", 0.5359), ("GUE", 0.6027), ("Poisson", 0.3863)]:
        grid = [(i + 0.5) / steps for i in range(steps)]
        density = [level_statistics.surmise(name, r) for r in grid]
        assert abs(sum(density) / steps - 1.0) < 1e-6, name
        assert abs(sum(p * r for p, r in zip(density, grid)) / steps - mean) < 1e-4, name
