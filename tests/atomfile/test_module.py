import pytest
from xyz_support import run_python

import atomfile


def test_module_holds_read_xyz_and_an_empty_test_dict():
    standard = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}
    assert set(dir(atomfile)) - standard == {"read_xyz", "__test__"}
    assert atomfile.__test__ == {} and type(atomfile.__test__) is dict
    assert atomfile.__doc__
    assert atomfile.read_xyz.__doc__ is None


def test_no_version_warning_in_the_interpreter_built_for():
    result = run_python(
        "import atomfile",
    )
    assert result.returncode == 0
    strict = run_python("import warnings; warnings.simplefilter('error'); import atomfile")
    assert (strict.returncode, strict.stderr) == (0, "")


def test_second_module_object_is_refused():
    result = run_python("""
        import sys
        import atomfile
        del sys.modules["atomfile"]
        try:
            import atomfile
        except RuntimeError as e:
            print(e)
        atomfile.read_xyz  # the first module object still works
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("Module 'atomfile' has already been imported. Re-initialisation is not supported.\n")


def test_second_interpreter_is_refused():
    pytest.importorskip("_testcapi")
    result = run_python("""
        import atomfile
        import _testcapi
        print(_testcapi.run_in_subinterp("import atomfile"))
        atomfile.read_xyz  # the main interpreter's module still works
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "-1\n"
    assert result.stderr.splitlines()[-1] == (
        "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."
    )
