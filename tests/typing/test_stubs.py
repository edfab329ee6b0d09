"""The stubs against the built modules (stubtest), and mypy over typed code that uses them."""

import os
import re
import sys

import pytest
from child import run_python

if sys.version_info < (3, 10):
    pytest.skip("mypy is installed for the default interpreter only", allow_module_level=True)
# Against an installed wheel on another interpreter, mypy may not be there either.
pytest.importorskip("mypy", reason="mypy is not installed for this interpreter")

HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "..", "..", "stubs")


def run_mypy(args, tmp_path, mypypath=STUBS):
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    if mypypath:
        env["MYPYPATH"] = mypypath
    args = list(args)
    if args[0] == "mypy":
        args += ["--cache-dir", str(tmp_path / "cache")]
    return run_python(None, *args[1:], module=args[0], env=env, cwd=str(tmp_path), merge_output=True, timeout=900)


def test_stubtest_finds_the_stubs_consistent_with_the_modules(tmp_path):
    allowlist = os.path.join(HERE, "stubtest_allowlist.txt")
    modules = ["linops", "atomfile", "linops_numpy", "atomfile_numpy"]
    result = run_mypy(["mypy.stubtest", "--allowlist", allowlist] + modules, tmp_path)
    assert result.returncode == 0, result.stdout


def test_typed_example_passes_strict_mypy(tmp_path):
    result = run_mypy(["mypy", "--strict", os.path.join(HERE, "typed_usage.py")], tmp_path)
    assert result.returncode == 0, result.stdout


def test_installed_stubs_are_found_without_a_search_path(tmp_path):
    # The stub-only packages (linops-stubs, atomfile-stubs, ...) installed beside the modules.
    result = run_mypy(["mypy", "--strict", os.path.join(HERE, "typed_usage.py")], tmp_path, mypypath=None)
    assert result.returncode == 0, result.stdout


def test_mypy_flags_each_refused_call_and_nothing_else(tmp_path):
    path = os.path.join(HERE, "misuse.py")
    expected = {}
    with open(path) as f:
        for number, line in enumerate(f, start=1):
            if "  # E: " in line:
                expected[number] = line.split("  # E: ", 1)[1].strip()
    result = run_mypy(["mypy", "--show-error-codes", "--no-error-summary", path], tmp_path)
    found = {}
    for line in result.stdout.splitlines():
        match = re.match(r".*misuse\.py:(\d+): error: (.*)", line)
        if match:
            found.setdefault(int(match.group(1)), []).append(match.group(2))
    assert sorted(found) == sorted(expected), result.stdout
    for number, fragment in expected.items():
        assert any(fragment in message for message in found[number]), (number, found[number])


def test_the_examples_type_check(tmp_path):
    examples = os.path.join(HERE, "..", "..", "examples")
    result = run_mypy(["mypy", "--check-untyped-defs", examples], tmp_path)
    assert result.returncode == 0, result.stdout
