# Type stubs for the linops_numpy extension module.
#
# Each function takes the linops objects themselves (a Hamiltonian is accepted where its
# Operator class is) and raises TypeError for anything else. Matrices come out in
# column-major (Fortran) order. Importing the module makes the six classes picklable.

from typing import Any, Dict, List, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt
from linops import BasisComplex, BasisReal, OperatorComplex, OperatorReal

_Real = npt.NDArray[np.float64]
_Complex = npt.NDArray[np.complex128]
_Either = npt.NDArray[Union[np.float64, np.complex128]]

@overload
def to_numpy(x: Union[OperatorReal, BasisReal]) -> _Real:
    """A new array holding a copy of the matrix (2-D) or the vector (1-D): float64 for the
    real classes, complex128 for the complex ones, element (i, j) equal to x.get(i, j)."""
@overload
def to_numpy(x: Union[OperatorComplex, BasisComplex]) -> _Complex: ...
def from_numpy(
    x: Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex], a: npt.ArrayLike
) -> None:
    """Gives x the shape and values of a (2-D for operators, 1-D for basis vectors, any
    layout). bool, integer and real values convert; complex values into a real class,
    object, string and 0-d input raise TypeError, a wrong number of dimensions ValueError;
    sizes fail as set_size does. On failure x is unchanged; eigen results always stay."""
@overload
def shape(x: Union[OperatorReal, OperatorComplex]) -> Tuple[int, int]:
    """(rows, columns) of an operator, (length,) of a basis vector."""
@overload
def shape(x: Union[BasisReal, BasisComplex]) -> Tuple[int]: ...
def eigen_result(x: Union[OperatorReal, OperatorComplex]) -> Tuple[_Either, _Either]:
    """(values, vectors) that x.print_eigen() would print now, at full precision: the
    symmetric pair (float64 values) when x.is_hermitian(), else the general pair
    (complex128). Column k of vectors belongs to values[k]."""
@overload
def eigen_symmetric(x: OperatorReal) -> Tuple[_Real, _Real]:
    """The stored symmetric pair as it is (empty arrays before eigen took that solver)."""
@overload
def eigen_symmetric(x: OperatorComplex) -> Tuple[_Real, _Complex]: ...
def eigen_general(x: Union[OperatorReal, OperatorComplex]) -> Tuple[_Complex, _Complex]:
    """The stored general pair as it is (empty arrays before eigen took that solver)."""
@overload
def eigh(x: OperatorReal) -> Tuple[_Real, _Real]:
    """(values, vectors) of the Hermitian decomposition of the current matrix, from its upper
    triangle, whatever the exact test says; x is unchanged. RuntimeError for a non-square
    matrix, ValueError for a NaN or infinity in the upper triangle."""
@overload
def eigh(x: OperatorComplex) -> Tuple[_Real, _Complex]: ...
def seed(value: Union[SupportsIndex, np.random.SeedSequence, None] = None) -> None:
    """Seeds the calling thread's generator, the one randu and randn draw from: an integer
    from 0 to 2**64 - 1, a SeedSequence (its first 64-bit word), or None for the operating
    system's entropy."""
def spawn_seeds(
    n: SupportsIndex, entropy: Union[int, List[int], Tuple[int, ...], None] = None
) -> List[int]:
    """n integer seeds of independent streams: the children of SeedSequence(entropy)."""
def threadpool_info() -> List[Dict[str, Any]]:
    """linops's BLAS and OpenMP pools: user_api, internal_api, prefix, filepath,
    num_threads."""

# Importing the module registers copyreg reducers for the six linops classes; pickles made
# with them name _restore.
_Linops = Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex]

def _reduce(x: _Linops) -> Tuple[Any, Tuple[Any, ...]]: ...
def _restore(cls: type, version: int, parts: Tuple[Any, ...]) -> _Linops:
    """Makes the linops object that a pickle of linops_numpy's reducer describes."""

