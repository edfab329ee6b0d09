"""Every method of both modules once, on the success and the failure paths, for tools/valgrind.sh.
Uses nothing outside the standard library, so that memcheck watches only the interpreter and
this project's modules."""

import os
import sys
import tempfile

import atomfile
import linops


def expect(exception, function, *args):
    try:
        function(*args)
    except exception:
        return
    raise AssertionError("%s%r did not raise %s" % (function.__name__, args, exception.__name__))


def operators(cls):
    a = cls()
    a.set_size(3, 3)
    for i in range(3):
        for j in range(3):
            a.set(i, j, float(1 + i * j + (i == j)))
    assert a.is_symmetric() and a.is_hermitian()
    a.eigen()
    a.print_eigen()
    b = a.transpose()
    b.set(0, 1, 5.0)
    b.eigen()  # the general path
    b.print_eigen()
    c = (a + b) - (a * b.inverse())
    c.print()
    assert abs(a.det()) > 0
    a.inplace_transpose()
    for fill in ("zeros", "ones", "eye", "randu", "randn"):
        getattr(a, fill)()
        getattr(a, fill)(2, 4)
    a.randn(300, 300)  # large enough for the parallel fill
    a.set_size(3, 0)
    a.set_size(-1, 0)
    expect(IndexError, a.get, 0, 0)
    expect(RuntimeError, a.set_size, 2**31 - 1, 2**31 - 1)
    expect(RuntimeError, a.set_size, -1, 3)
    expect(RuntimeError, lambda: a + b)
    expect(RuntimeError, a.inverse)
    expect(TypeError, a.get, 0.5, 0)
    expect(TypeError, cls.det, None)
    z = cls()
    z.zeros(2, 2)
    expect(RuntimeError, z.inverse)


def bases(cls):
    v = cls()
    v.print()
    for fill in ("zeros", "ones", "randu", "randn"):
        getattr(v, fill)()
        getattr(v, fill)(20)
    v.set(3, 2.5)
    assert v.get(3) == 2.5
    w = v + v - v
    w.print()
    expect(RuntimeError, v.set_size, -1)
    expect(IndexError, v.get, 0)
    expect(RuntimeError, lambda: v + w)


def structures(folder):
    cases = {
        "water.xyz": "3\ncell: 10 0 0 | 0 10 0 | 0 0 10\n8 0 0 0\n1 0.76 0.59 0\nH -0.76 0.59 0\n",
        "bad.xyz": "2\ncell: 1 0 0 | 0 1 0 | 0 0 1\n6 0 0 0\n",
        "count.xyz": "2147483648\n",
        "empty.xyz": "",
    }
    for name, text in sorted(cases.items()):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        try:
            atomfile.read_xyz(path)
        except ValueError as e:
            assert name != "water.xyz", e
    expect(OSError, atomfile.read_xyz, os.path.join(folder, "missing.xyz"))
    expect(TypeError, atomfile.read_xyz, b"bytes")
    expect(AttributeError, atomfile.read_xyz, None)


for cls in (linops.OperatorReal, linops.OperatorComplex, linops.HamiltonianReal, linops.HamiltonianComplex):
    operators(cls)
for cls in (linops.BasisReal, linops.BasisComplex):
    bases(cls)
with tempfile.TemporaryDirectory() as folder:
    structures(folder)
sys.stdout.flush()
print("smoke run done")
