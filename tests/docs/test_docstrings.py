"""The companions' docstrings: numpydoc's sections in every function's, the same text in help()
and in the stubs, and their examples run (doctest) and show what the function gives."""

import ast
import doctest
import importlib
import inspect
import os

import pytest

import atomfile_numpy
import linops_numpy

STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "stubs")
MODULES = [linops_numpy, atomfile_numpy]


def stub_docstrings(module):
    """{name: docstring} of the stub's public functions (an overloaded one's on its first)."""
    with open(os.path.join(STUBS, module.__name__ + ".pyi")) as f:
        tree = ast.parse(f.read())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            doc = ast.get_docstring(node)
            if doc is not None:
                found.setdefault(node.name, doc)
    return found


def functions(module):
    """The public functions of the module (new ones included as they come)."""
    return sorted(n for n in dir(module) if not n.startswith("_") and inspect.isbuiltin(getattr(module, n)))


def sections(doc):
    lines = doc.split("\n")
    return [lines[k] for k in range(len(lines) - 1) if lines[k] and lines[k + 1] == "-" * len(lines[k])]


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_docstrings_are_the_stubs_and_have_numpydoc_sections(module):
    stub = stub_docstrings(module)
    names = [n for n in functions(module) if n in stub]
    assert names and len(names) == len(stub), sorted(set(stub) ^ set(functions(module)))
    for name in names:
        function = getattr(module, name)
        doc = inspect.cleandoc(function.__doc__)
        assert doc == stub[name], name
        expected = ["Parameters"] if inspect.signature(function).parameters else []
        expected += ["Returns", "Raises", "Examples"]
        found = sections(doc)
        assert [s for s in found if s not in ("Notes", "Warns")] == expected, name
        # numpydoc's order: a warning's section follows the exceptions'.
        assert "Warns" not in found or found[found.index("Warns") - 1] == "Raises", name


def examples():
    for module in MODULES:
        for name in functions(module):
            doc = getattr(module, name).__doc__ or ""
            if ">>>" in doc:
                yield pytest.param(module.__name__, name, id="%s.%s" % (module.__name__, name))


@pytest.mark.parametrize("module_name, name", list(examples()))
def test_docstring_examples_run(module_name, name, tmp_path, monkeypatch):
    doc = getattr(importlib.import_module(module_name), name).__doc__
    if "import ase\n" in doc or ".to_ase(" in doc:
        pytest.importorskip("ase", reason="the example of %s uses ASE" % name)
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(doc, {}, "%s.%s" % (module_name, name), None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report = []
    runner.run(test, out=report.append)
    assert runner.failures == 0 and test.examples, "".join(report)
