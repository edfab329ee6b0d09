"""A subinterpreter's import of either module fails at once with ImportError and leaves the
main interpreter free to import and use it. Each case runs in a child process with a timeout:
the first import used to wait for ever."""
import pytest

CODE = """
import _xxsubinterpreters as interpreters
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

CASES = {
    "linops": ("a = linops.OperatorReal(); a.eye(3, 3); print(a.det())",
               "ImportError: linops cannot be imported in a subinterpreter: import it in the main "
               "interpreter\n1.0\n"),
    "atomfile": ("print(atomfile.read_xyz.__name__)",
                 "ImportError: Interpreter change detected - this module can only be loaded into "
                 "one interpreter per process.\nread_xyz\n"),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_subinterpreter_import_is_refused_and_main_imports_after(name, run_python):
    pytest.importorskip("_xxsubinterpreters")
    use, expected = CASES[name]
    result = run_python(CODE % {"name": name, "use": use}, timeout=60)
    assert (result.returncode, result.stdout) == (0, expected), result.stderr
