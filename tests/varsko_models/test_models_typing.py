"""The model layer is typed (inline type comments, py.typed): mypy checks it clean, and code
that calls it wrongly is flagged."""

import os
import sys

import pytest
from child import run_python

if sys.version_info < (3, 10):
    pytest.skip("mypy is installed for the default interpreter only", allow_module_level=True)
pytest.importorskip("mypy", reason="mypy is not installed for this interpreter")

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
STUBS = os.path.join(ROOT, "stubs")
MISUSE = """import varsko_models as vm
model = vm.Model.from_arrays([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [[0, 0, 0]], [6])
model.add_hopping(("C", "C"), -1.0, shell=1).set_disorder("wide")
vm.plot_bands(vm.dos(model, (2, 2, 2)))
"""


def test_mypy_checks_the_package_and_flags_misuse(tmp_path):
    env = dict(os.environ, MYPYPATH=STUBS)
    target = tmp_path / "misuse.py"
    target.write_text(MISUSE)
    result = run_python(
        None,
        "--cache-dir",
        str(tmp_path / "cache"),
        os.path.join(ROOT, "varsko_models"),
        str(target),
        module="mypy",
        env=env,
        cwd=ROOT,
        merge_output=True,
        timeout=900,
    )
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert all("misuse.py:" in line for line in lines), result.stdout
    assert any(
        "misuse.py:3:" in line and '"set_disorder" of "Model" has incompatible type "str"' in line for line in lines
    ), result.stdout
    assert any("misuse.py:4:" in line and '"plot_bands" has incompatible type "Dos"' in line for line in lines), (
        result.stdout
    )
    assert len(lines) == 2, result.stdout
