"""The installed package checked from outside its source (run from another directory, so that the
installed modules are the ones imported): stubs and metadata in place, a small computation, the
errors' texts, the plugins' entry points and the demo.

    python tools/release/smoke.py SOURCE
"""

import os
import re
import subprocess
import sys
import sysconfig

import atomfile
import atomfile_numpy
import atomfile_plugins
import linops
import linops_numpy

src = sys.argv[1]
site = sysconfig.get_paths()["platlib"]
for module in ("linops", "atomfile", "linops_numpy", "atomfile_numpy"):
    for name in (module + ".pyi", module + "-stubs/__init__.pyi"):
        assert os.path.isfile(os.path.join(site, name)), "stub missing: " + name
assert os.path.dirname(linops.__file__) == site, linops.__file__

with open(os.path.join(src, "CMakeLists.txt")) as f:
    version = re.search(r"project\(varsko[^)]*VERSION\s+([0-9.]+)", f.read()).group(1)
show = subprocess.run(
    [sys.executable, "-m", "pip", "show", "varsko"], stdout=subprocess.PIPE, universal_newlines=True, check=True
).stdout
assert "Version: %s\n" % version in show, show

m = linops.OperatorReal()
m.set_size(2, 2)
for (i, j), x in {(0, 0): 1.0, (0, 1): 2.0, (1, 0): 3.0, (1, 1): 4.0}.items():
    m.set(i, j, x)
assert m.inverse().get(1, 0) == 1.5 and m.det() == -2.0
try:
    m.get(2, 0)
except IndexError as err:
    assert str(err) == "Mat::operator(): index out of bounds"
try:
    m + linops.OperatorComplex()
except TypeError:
    pass
else:
    raise AssertionError("mixed flavours accepted")
atomfile.read_xyz(os.path.join(src, "examples", "graphene.xyz"))
try:
    atomfile.read_xyz(b"x")
except TypeError as err:
    assert str(err) == "Argument 'xyz_file_in' has incorrect type (expected str, got bytes)"
graphene = atomfile_numpy.read_xyz(os.path.join(src, "examples", "graphene.xyz"))
if sys.version_info >= (3, 10):
    from importlib.metadata import entry_points

    for group, value in (
        ("ase.ioformats", "atomfile_plugins.ase:format"),
        ("pymatgen.io.structure_formats", "atomfile_plugins.pymatgen"),
    ):
        assert [(e.name, e.value) for e in entry_points(group=group)] == [("varsko-xyz", value)], group
assert os.path.dirname(os.path.dirname(atomfile_plugins.__file__)) == site, atomfile_plugins.__file__
assert graphene.symbols == ["C", "C"] and graphene.positions.shape == (2, 3)
linops_numpy.from_numpy(m, [[2.0, 1.0], [1.0, 2.0]])
m.eigen()
assert linops_numpy.eigen_result(m)[0].tolist() == [1.0, 3.0]
subprocess.run([sys.executable, os.path.join(src, "examples", "demo.py")], check=True, stdout=subprocess.DEVNULL)
print("smoke check passed: varsko", version)
