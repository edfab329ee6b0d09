"""help() and inspect.signature of the companions at run time: the stubs' parameters, a
docstring for every function, and __version__ from the project's CMakeLists.txt."""

import ast
import inspect
import os
import pydoc
import re
import sys

import pytest

import atomfile_numpy
import linops_numpy

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def stub_functions(module):
    """{name: (parameter names, keyword-only parameter names)} of the stub's functions."""
    with open(os.path.join(ROOT, "stubs", module.__name__ + ".pyi")) as f:
        tree = ast.parse(f.read())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args
            keyword_only = [a.arg for a in args.kwonlyargs]
            found[node.name] = [a.arg for a in args.args] + keyword_only, keyword_only
    return found


@pytest.mark.parametrize("module", [linops_numpy, atomfile_numpy], ids=lambda m: m.__name__)
def test_every_function_has_the_stubs_parameters_and_a_docstring(module):
    functions = {k: v for k, v in stub_functions(module).items() if not k.startswith("_")}
    public = [n for n in dir(module) if not n.startswith("_") and inspect.isbuiltin(getattr(module, n))]
    assert sorted(public) == sorted(functions)
    for name, (parameters, keyword_only) in functions.items():
        function = getattr(module, name)
        signature = inspect.signature(function)
        assert list(signature.parameters) == parameters, name
        assert [
            p for p, v in signature.parameters.items() if v.kind == inspect.Parameter.KEYWORD_ONLY
        ] == keyword_only, name
        assert len(function.__doc__) > 40 and not function.__doc__.startswith(name + "("), name
        text = pydoc_text(function)
        assert pydoc_signature(name, signature) in text and function.__doc__.split("\n")[0] in text
    defaults = {k: v.default for k, v in inspect.signature(linops_numpy.eigh).parameters.items()}
    assert defaults == {
        "a": inspect.Parameter.empty,
        "eigvals_only": False,
        "subset_by_index": None,
        "subset_by_value": None,
        "driver": None,
    }


def pydoc_text(function):
    return pydoc.plain(pydoc.render_doc(function))


def pydoc_signature(name, signature):
    """The signature as help() shows it: on one line, but from CPython 3.13 on, one parameter a
    line when the line would be longer than 80 characters (a default such as a tuple keeps its
    own commas)."""
    text = name + str(signature)
    if sys.version_info >= (3, 13) and len(text) > 80:
        pieces, depth, start, inner = [], 0, 0, str(signature)[1:-1]
        for k, c in enumerate(inner):
            depth += c in "([{"
            depth -= c in ")]}"
            if c == "," and depth == 0:
                pieces.append(inner[start:k])
                start = k + 2
        pieces.append(inner[start:])
        return name + "(\n    " + ",\n    ".join(pieces) + "\n)"
    return text


def test_version_is_the_projects():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        version = re.search(r"project\(varsko\b[^)]*\bVERSION ([0-9.]+)", f.read()).group(1)
    assert linops_numpy.__version__ == atomfile_numpy.__version__ == version
