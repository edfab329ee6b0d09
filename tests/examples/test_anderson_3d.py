"""examples/anderson_3d.py: the lowest 10 states and the KPM density of the 3D Anderson model,
checked by the script itself against the dense problem; here its printed table."""

import os

from child import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def test_the_lowest_states_and_the_density_agree_with_the_dense_problem(tmp_path):
    script = os.path.join(EXAMPLES, "anderson_3d.py")
    child = run_python(None, "10", "--disorder", "6", script=script, cwd=str(tmp_path), timeout=300, threads=2)
    assert child.returncode == 0, child.stdout + child.stderr
    lines = child.stdout.splitlines()
    assert lines[0] == "3D Anderson model: L = 10, n = 1000, W = 6, 7000 non-zeros"
    rows = [line.split() for line in lines[lines.index("   k   energy              PR") + 1 :][:10]]
    assert [int(r[0]) for r in rows] == list(range(10))
    energies = [float(r[1]) for r in rows]
    assert energies == sorted(energies) and -9 < energies[0] < -6
    # The lowest states of a disordered band edge are localised: well below an extended 1.
    assert all(0 < float(r[2]) < 0.6 for r in rows)
    assert lines[-1].startswith("dense check: lowest 10 agree to 1e-10")
