"""The sdist and the wheel of `python -m build` hold what they must: the modules, stubs,
bundled OpenBLAS, plugins and their entry points; the sources needed to build, and no
environments or builds.

    python tools/release/dist_contents.py DIST
"""

import glob
import os
import sys
import tarfile
import zipfile

dist = sys.argv[1]
sdists = glob.glob(os.path.join(dist, "varsko-*.tar.gz"))
wheels = glob.glob(os.path.join(dist, "varsko-*.whl"))
assert len(sdists) == 1 and len(wheels) == 1, os.listdir(dist)
names = zipfile.ZipFile(wheels[0]).namelist()
for module in ("linops", "atomfile", "linops_numpy", "atomfile_numpy"):
    for want in (module + ".pyi", module + "-stubs/__init__.pyi"):
        assert want in names, want
    # atomfile_numpy is a package whose __init__ is the extension (python -m runs its __main__).
    so = module + ("/__init__" if module == "atomfile_numpy" else "") + ".cpython-"
    assert any(n.startswith(so) and n.endswith(".so") for n in names), names
assert "atomfile_numpy/__main__.py" in names, names
assert "varsko.libs/libscipy_openblas.so" in names, names
for want in ("__init__.py", "ase.py", "pymatgen.py"):
    assert "atomfile_plugins/" + want in names, want
# One distribution's metadata (the development install's own stays out of a wheel), with the
# plugins' entry points.
infos = sorted({n.split("/")[0] for n in names if n.split("/")[0].endswith(".dist-info")})
assert len(infos) == 1, infos
entry_points = zipfile.ZipFile(wheels[0]).read(infos[0] + "/entry_points.txt").decode()
for want in (
    "[ase.ioformats]",
    "varsko-xyz = atomfile_plugins.ase:format",
    "[pymatgen.io.structure_formats]",
    "varsko-xyz = atomfile_plugins.pymatgen",
):
    assert want in entry_points, entry_points
top = os.path.basename(sdists[0])[: -len(".tar.gz")]
members = tarfile.open(sdists[0]).getnames()
for want in (
    "pyproject.toml",
    "CMakeLists.txt",
    "stubs/linops.pyi",
    "linops/CMakeLists.txt",
    "atomfile/CMakeLists.txt",
    "README.md",
    "PKG-INFO",
):
    assert top + "/" + want in members, want
assert not any("/.venv/" in m or "/build/" in m for m in members)
print("sdist and wheel:", os.path.basename(sdists[0]), os.path.basename(wheels[0]))
