"""The model-layer examples print the numbers they check (each also runs in test_examples.py)."""

import os

import numpy as np
import pytest
from child import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def lines(script, cwd):
    result = run_python(None, script=os.path.join(EXAMPLES, script), cwd=cwd, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


def test_boron_nitride_gap_at_k_is_the_onsite_difference(tmp_path):
    out = lines("boron_nitride.py", str(tmp_path))
    assert out[1] == "gap at K: 4.720000 eV (|E_B - E_N| = 4.720000 eV), the smallest on the path"
    assert float(out[2].rsplit(":", 1)[1].split()[0]) < 1e-13


def test_square_lattice_with_next_nearest_hopping(tmp_path):
    out = lines("square_lattice.py", str(tmp_path))
    assert out[1] == "shells at 1.0000 and 1.4142 a"
    assert out[2] == "band bottom -5.2000 (-4t - 4t' = -5.2000), X at 1.2000 (4t' = 1.2000)"
    assert out[4].endswith("second moment 4.360000 (4t^2 + 4t'^2 = 4.360000)")


def test_slab_levels_and_its_sparse_supercell(tmp_path):
    out = lines("slab.py", str(tmp_path))
    assert out[0] == "slab of 6 layers, open along z: 6 levels at each of 202 k-points"
    try:
        import scipy.sparse  # noqa: F401
    except ImportError:
        pytest.skip("scipy is not installed: the example leaves out the sparse supercell")
    assert out[2] == "sparse supercell 8 x 8 x 1: 384 x 384, 2176 stored entries; levels as folded: yes"


def test_graphene_flake_density_and_states_nearest_zero(tmp_path):
    out = lines("graphene_flake.py", str(tmp_path))
    assert out[0] == "graphene flake: 1982 atoms (991 and 991 on the two sublattices), 2915 bonds"
    assert out[1].startswith("density of states: sum rule 1.000, van Hove peaks at -2.7")
    levels = [float(e) for e in out[2].split(":", 1)[1].split()]
    assert len(levels) == 8 and np.allclose(levels, -np.array(levels[::-1]), atol=1e-5)
    assert out[4].startswith("the dense solve's 8 levels nearest 0: the same within")
