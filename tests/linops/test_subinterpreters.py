"""A subinterpreter's import of either module or of a companion fails at once with ImportError
and leaves the main interpreter free to import and use it, whether the main interpreter
imported it before or after. Each case runs in a child process with a timeout: the first
import used to wait for ever, and an import after the main interpreter's used to hand the
subinterpreter the main interpreter's module."""

import sys

import pytest

CODE = """
import _xxsubinterpreters as interpreters
%(before)s
sub = interpreters.create()
interpreters.run_string(sub, '''
try:
    import %(name)s
except ImportError as e:
    print("ImportError:", e)
''')
interpreters.destroy(sub)
import %(name)s
%(use)s
"""


def refused(name):
    return "ImportError: %s cannot be imported in a subinterpreter: import it in the main interpreter\n" % name


CASES = {
    "linops": ("a = linops.OperatorReal(); a.eye(3, 3); print(a.det())", refused("linops"), "1.0\n"),
    "atomfile": (
        "print(atomfile.read_xyz.__name__)",
        "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process.\n",
        "read_xyz\n",
    ),
    "linops_numpy": (
        "import linops; a = linops.OperatorReal(); a.eye(2, 2); print(linops_numpy.shape(a))",
        refused("linops_numpy"),
        "(2, 2)\n",
    ),
    "atomfile_numpy": ("print(atomfile_numpy.Structure.__name__)", refused("atomfile_numpy"), "Structure\n"),
}


def expected_message(name, main_first):
    # From CPython 3.12 on, the subinterpreter that _xxsubinterpreters makes is isolated, and
    # CPython itself refuses a module of single-phase init there: one that the main interpreter
    # has imported, and one whose init returned instead of refusing on its own (atomfile).
    if sys.version_info >= (3, 12) and (main_first or name == "atomfile"):
        return "ImportError: module %s does not support loading in subinterpreters\n" % name
    return CASES[name][1]


@pytest.mark.parametrize("main_first", [False, True], ids=["sub-first", "main-first"])
@pytest.mark.parametrize("name", sorted(CASES))
def test_subinterpreter_import_is_refused_and_main_imports_too(name, main_first, run_python):
    pytest.importorskip("_xxsubinterpreters")
    use, _, output = CASES[name]
    message = expected_message(name, main_first)
    before = "import %s" % name if main_first else ""
    result = run_python(CODE % {"name": name, "use": use, "before": before}, timeout=60)
    assert (result.returncode, result.stdout) == (0, message + output), result.stderr
