import ctypes
import glob
import json
import os
import re
import shutil
import sys

import child
import pytest
from linops_tables import CLASS_NAMES, CLASSES

import linops

HAMILTONIAN_BASES = [(linops.HamiltonianReal, linops.OperatorReal), (linops.HamiltonianComplex, linops.OperatorComplex)]


def test_module_holds_the_six_classes_in_registration_order_and_no_docstring():
    public = [name for name in vars(linops) if not name.startswith("__")]
    assert public == CLASS_NAMES
    assert linops.__doc__ is None
    assert linops.__name__ == "linops"


@pytest.mark.parametrize("cls", CLASSES, ids=CLASS_NAMES)
def test_class_names_docstring_and_pybind11_machinery(cls):
    name = CLASS_NAMES[CLASSES.index(cls)]
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("linops", name, name)
    assert cls.__doc__ is None
    assert type(cls).__name__ == "pybind11_type"
    assert cls.__mro__[-2].__name__ == "pybind11_object"
    assert cls.__mro__[-1] is object


@pytest.mark.parametrize("cls", CLASSES, ids=CLASS_NAMES)
def test_method_resolution_order(cls):
    bases = dict(HAMILTONIAN_BASES)
    expected = [cls] + ([bases[cls]] if cls in bases else [])
    assert list(cls.__mro__[:-2]) == expected


def test_instance_relations_between_the_six_classes():
    related = {(cls, cls) for cls in CLASSES} | set(HAMILTONIAN_BASES)
    got = {(a, b): isinstance(a(), b) for a in CLASSES for b in CLASSES}
    assert got == {(a, b): (a, b) in related for a in CLASSES for b in CLASSES}


@pytest.mark.parametrize("cls", CLASSES, ids=CLASS_NAMES)
def test_instances_refuse_new_attributes_and_the_buffer_protocol(cls):
    obj = cls()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError) as excinfo:
        obj.tag = 1
    # CPython 3.13 adds why the attribute cannot be made.
    tail = " and no __dict__ for setting new attributes" if sys.version_info >= (3, 13) else ""
    assert str(excinfo.value) == "'linops.%s' object has no attribute 'tag'%s" % (cls.__name__, tail)
    with pytest.raises(TypeError) as excinfo:
        memoryview(obj)
    assert str(excinfo.value) == ("memoryview: a bytes-like object is required, not 'linops.%s'" % cls.__name__)


@pytest.mark.parametrize("hamiltonian, base", HAMILTONIAN_BASES)
def test_hamiltonian_init_replaces_the_base_init(hamiltonian, base):
    assert hamiltonian.__dict__["__init__"] is not base.__dict__["__init__"]
    assert hamiltonian.__init__.__doc__ == ("__init__(self: linops.%s) -> None\n" % hamiltonian.__name__)


@pytest.mark.parametrize("hamiltonian, base", HAMILTONIAN_BASES)
def test_results_of_a_hamiltonian_are_plain_operators(hamiltonian, base):
    h = hamiltonian()
    op = base()
    for result in (h.transpose(), h.inverse(), h + h, h - op, op * h):
        assert type(result) is base


def test_subclass_calling_the_base_init_behaves_as_an_operator():
    class Site(linops.OperatorReal):
        def __init__(self, tag):
            linops.OperatorReal.__init__(self)
            self.tag = tag

    op = Site("chain")
    op.set_size(2, 2)
    op.set(1, 0, 4.5)
    assert (op.tag, op.get(1, 0)) == ("chain", 4.5)
    assert isinstance(op, linops.OperatorReal)
    assert type(op.transpose()) is linops.OperatorReal
    assert (op + op).get(1, 0) == 9.0


@pytest.mark.parametrize("base", [linops.OperatorReal, linops.HamiltonianReal, linops.BasisComplex])
def test_subclass_that_skips_the_base_init_cannot_be_instantiated(base):
    class Forgetful(base):
        def __init__(self):
            pass

    class Grandchild(Forgetful):
        pass

    # The message names the class of this module whose __init__ was skipped.
    message = "linops.%s.__init__() must be called when overriding __init__" % base.__name__
    for cls in (Forgetful, Grandchild):
        with pytest.raises(TypeError) as excinfo:
            cls()
        assert str(excinfo.value) == message


def test_subclass_without_its_own_init_gets_the_base_init():
    class Plain(linops.HamiltonianComplex):
        pass

    op = Plain()
    op.set_size(1, 1)
    op.set(0, 0, -1.0)
    assert op.get(0, 0) == -1 + 0j


@pytest.mark.parametrize("cls", CLASSES, ids=CLASS_NAMES)
def test_calling_init_again_changes_nothing(cls):
    obj = cls()
    if cls in (linops.BasisReal, linops.BasisComplex):
        obj.set_size(1)
        obj.set(0, 7.0)

        def read():
            return obj.get(0)
    else:
        obj.set_size(1, 1)
        obj.set(0, 0, 7.0)

        def read():
            return obj.get(0, 0)

    assert obj.__init__() is None
    assert cls.__init__(obj) is None
    assert read() == 7.0


@pytest.mark.parametrize("hamiltonian, base", HAMILTONIAN_BASES)
def test_base_init_on_an_initialised_hamiltonian_changes_nothing(run_python, hamiltonian, base):
    # A Hamiltonian is an instance of its Operator class, so the base __init__ accepts it
    # and, as the object is initialised already, does nothing.
    code = """if True:
        import linops
        h = linops.%s()
        h.set_size(1, 1)
        h.set(0, 0, 3.0)
        print(repr(linops.%s.__init__(h)), repr(h.get(0, 0)))
    """ % (hamiltonian.__name__, base.__name__)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    value = 3.0 if base is linops.OperatorReal else 3 + 0j
    assert result.stdout == "None %r\n" % value


LOAD_AS_LINOPS = """if True:
    import importlib.machinery, importlib.util, json, sys
    path = sys.argv[1]
    loader = importlib.machinery.ExtensionFileLoader("linops", path)
    spec = importlib.util.spec_from_file_location("linops", path, loader=loader)
    try:
        importlib.util.module_from_spec(spec)
        error = None
    except ImportError as e:
        error = str(e)
    print(json.dumps([sys.version, list(sys.version_info[:2]), error]))
"""


HAS_C_API_FUNCTION = """if True:
    import ctypes, sys
    print(hasattr(ctypes.pythonapi, sys.argv[1]))
"""


def _runs(python):
    return child.run_python("import sys", python=python, timeout=60).returncode == 0


def other_interpreter():
    """An installed CPython of a neighbouring minor version, or None."""
    major, minor = sys.version_info[:2]
    roots = [os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))]
    if shutil.which("pyenv"):
        # Not a Python: run_python with neither code, script nor module runs the program.
        pyenv = child.run_python(None, "root", python=shutil.which("pyenv"), timeout=60)
        if pyenv.returncode == 0:
            roots.insert(0, pyenv.stdout.strip())
    for other in (minor + 1, minor - 1):
        name = "python%d.%d" % (major, other)
        candidates = []
        for root in roots:
            pattern = os.path.join(root, "versions", "%d.%d*" % (major, other), "bin", name)
            candidates += sorted(glob.glob(pattern))
        candidates.append(shutil.which(name))
        for candidate in candidates:
            # A pyenv shim of a version that is not selected exits with an error.
            if candidate and _runs(candidate):
                return candidate
    return None


def test_import_into_another_interpreter_version_is_refused(run_python):
    python = other_interpreter()
    if python is None:
        pytest.skip("no CPython of a neighbouring minor version is installed")
    result = run_python(LOAD_AS_LINOPS, linops.__file__, python=python, flags=["-I"])
    assert result.returncode == 0, result.stderr
    version, version_info, error = json.loads(result.stdout)
    assert tuple(version_info) != sys.version_info[:2]
    missing = re.match(r"^%s: undefined symbol: (\w+)$" % re.escape(linops.__file__), error or "")
    if missing:
        # Refused by the loader before the module's own check runs: the module calls a C API
        # function that one of the two versions lacks (3.13 dropped _PyThreadState_UncheckedGet
        # for PyThreadState_GetUnchecked). It must be a real difference between the two.
        name = missing.group(1)
        assert hasattr(ctypes.pythonapi, name), error
        other = run_python(HAS_C_API_FUNCTION, name, python=python, flags=["-I"])
        assert other.stdout == "False\n", (error, other.stderr)
        return
    assert error == (
        "Python version mismatch: module was compiled for Python %d.%d, but the interpreter "
        "version is incompatible: %s." % (sys.version_info[0], sys.version_info[1], version)
    )


def test_second_copy_of_the_module_in_one_process_is_refused(run_python, tmp_path):
    copy = str(tmp_path / os.path.basename(linops.__file__))
    shutil.copyfile(linops.__file__, copy)
    code = (
        "import linops\n"
        + LOAD_AS_LINOPS
        + """
op = linops.OperatorReal()
op.set_size(1, 1)
op.set(0, 0, 2.0)
print(op.get(0, 0))
"""
    )
    result = run_python(code, copy)
    assert result.returncode == 0, result.stderr
    loaded, after = result.stdout.splitlines()
    assert json.loads(loaded)[2] == 'generic_type: type "OperatorReal" is already registered!'
    # The first copy stays usable.
    assert after == "2.0"
