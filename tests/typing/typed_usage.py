"""A small typed program over both modules; mypy --strict must accept it as it is."""

import pathlib
from typing import List, Tuple

import numpy as np
import numpy.typing as npt

import atomfile
import atomfile_numpy
import linops
import linops_numpy


def chain(n: int, t: float) -> linops.HamiltonianReal:
    h = linops.HamiltonianReal()
    h.zeros(n, n)
    for i in range(n - 1):
        h.set(i, i + 1, -t)
        h.set(i + 1, i, -t)
    return h


def commutator(a: linops.OperatorReal, b: linops.OperatorReal) -> linops.OperatorReal:
    return a * b - b * a


h = chain(4, 1.0)
shifted: linops.OperatorReal = h + h.transpose()  # a Hamiltonian is accepted as an operator
assert not commutator(h, shifted).is_hermitian() or shifted.is_symmetric()
det: float = shifted.det()
h.eigen()
h.print_eigen()

c = linops.OperatorComplex()
c.randn(3, 3)
z: complex = (c * c.transpose()).inverse().get(0, 0)

v = linops.BasisComplex()
v.ones(3)
v.set(0, 2.5)
w: linops.BasisComplex = v + v - v
element: complex = w.get(0)


def check(path: str) -> None:
    try:
        atomfile.read_xyz(path)
    except (OSError, ValueError) as err:
        print("not a structure file:", err)


def spectrum(h: linops.HamiltonianComplex) -> Tuple[npt.NDArray[np.float64], int]:
    linops_numpy.seed(7)
    h.randn(4, 4)
    hermitian = h + h.transpose()
    hermitian.eigen()
    values, _ = linops_numpy.eigen_result(hermitian)
    exact, vectors = linops_numpy.eigh(hermitian)
    named: npt.NDArray[np.float64] = linops_numpy.eigh(hermitian).eigenvalues
    assert named.size == exact.size
    stored: npt.NDArray[np.complex128] = linops_numpy.eigen_general(hermitian)[0]
    rows, cols = linops_numpy.shape(hermitian)
    (length,) = linops_numpy.shape(v)
    matrix: npt.NDArray[np.complex128] = linops_numpy.to_numpy(hermitian) @ vectors
    linops_numpy.from_numpy(h, matrix)
    linops_numpy.from_numpy(v, [1, 2, 3])
    assert values.size == exact.size == rows == cols and stored.size == 0 and length == 3
    return exact, rows


def atoms(path: str) -> List[str]:
    s = atomfile_numpy.read_xyz(path)
    atomfile_numpy.write_xyz(path, s.cell, s.symbols, s.positions)
    atomfile_numpy.write_xyz(path, s.cell, s.numbers, s.positions.tolist())
    atomfile_numpy.write_xyz(pathlib.Path(path), s.cell, s.numbers, s.positions, append=True)
    atomfile_numpy.write_xyz(path, s, append=True)
    frames: List[atomfile_numpy.Structure] = atomfile_numpy.read_frames(path.encode())
    with atomfile_numpy.iter_frames(path) as each:
        counts = [f.natom for f in each]
    assert len(frames) == len(counts)
    volume: float = float(np.linalg.det(s.cell))
    assert s.natom == len(s.symbols) and volume != 0.0
    return s.symbols
