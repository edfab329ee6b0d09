"""Calls the module refuses at run time; mypy must flag each line marked "# E: <text>"
with an error containing <text>, and nothing else."""

import numpy as np

import atomfile
import atomfile_numpy
import linops
import linops_numpy

op = linops.OperatorReal()
cop = linops.OperatorComplex()
vec = linops.BasisReal()
RealArray = np.ndarray[tuple[int, ...], np.dtype[np.float64]]

op.get(0.5, 0)  # E: "get" of "OperatorReal" has incompatible type "float"
op.set(0, 0, 1j)  # E: "set" of "OperatorReal" has incompatible type "complex"
cop.set(0, 0, 1j)  # E: "set" of "OperatorComplex" has incompatible type "complex"
op.zeros(2)  # E: No overload variant of "zeros" of "OperatorReal" matches
vec.zeros(2, 2)  # E: No overload variant of "zeros" of "BasisReal" matches
vec.eye(2)  # E: "BasisReal" has no attribute "eye"
op.get(0, j=0)  # E: Unexpected keyword argument "j"
op + cop  # E: Unsupported operand types for + ("OperatorReal" and "OperatorComplex")
op * 2.0  # E: Unsupported operand types for * ("OperatorReal" and "float")
vec * vec  # E: Unsupported left operand type for * ("BasisReal")
linops.OperatorReal(1)  # E: Too many arguments for "OperatorReal"
h: linops.HamiltonianReal = op + op  # E: Incompatible types in assignment
x: float = cop.det()  # E: Incompatible types in assignment
atomfile.read_xyz(b"water.xyz")  # E: "read_xyz" has incompatible type "bytes"
atomfile.read_xyz(xyz_file_in="water.xyz")  # E: Unexpected keyword argument "xyz_file_in"
result: int = atomfile.read_xyz("water.xyz")  # E: "read_xyz" does not return a value
linops_numpy.eigh(vec)  # E: No overload variant of "eigh" matches argument type "BasisReal"
linops_numpy.eigen_result(np.eye(2))  # E: "eigen_result" has incompatible type
real: RealArray = linops_numpy.to_numpy(cop)  # E: Incompatible types in assignment
linops_numpy.seed(1.5)  # E: "seed" has incompatible type "float"
linops_numpy.from_numpy(op)  # E: Missing positional argument "a"
atomfile_numpy.read_xyz(42)  # E: "read_xyz" has incompatible type "int"
atomfile_numpy.write_xyz("w.xyz", np.eye(3), [1], [[0, 0, 0]], True)  # E: No overload variant of "write_xyz"
atomfile_numpy.read_xyz("water.xyz").natom = 2  # E: Property "natom" defined in "Structure" is read-only
atomfile_numpy.write_xyz("w.xyz", np.eye(3), [1.0], [[0, 0, 0]])  # E: List item 0 has incompatible type "float"
