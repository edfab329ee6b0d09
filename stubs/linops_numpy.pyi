# Type stubs for the linops_numpy extension module.
#
# Each function takes the linops objects themselves (a Hamiltonian is accepted where its
# Operator class is) and raises TypeError for anything else; the eigen solvers eigh,
# eigvalsh, eig and eigvals take arrays as well. Matrices come out in
# column-major (Fortran) order. Importing the module makes the six classes picklable.

from typing import Any, Dict, List, Literal, Optional, Sequence, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from linops import BasisComplex, BasisReal, OperatorComplex, OperatorReal

_Real = npt.NDArray[np.float64]
_Complex = npt.NDArray[np.complex128]
_Either = npt.NDArray[Union[np.float64, np.complex128]]

__version__: str

@overload
def to_numpy(x: Union[OperatorReal, BasisReal]) -> _Real:
    """A new array holding a copy of the matrix (2-D) or the vector (1-D): float64 for the
    real classes, complex128 for the complex ones, element (i, j) equal to x.get(i, j)."""

@overload
def to_numpy(x: Union[OperatorComplex, BasisComplex]) -> _Complex: ...
def from_numpy(x: Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex], a: npt.ArrayLike) -> None:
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

_Matrix = Union[OperatorReal, OperatorComplex, npt.NDArray[Any], Sequence[Any]]
_Driver = Optional[Literal["evd", "evr", "evx", "ev"]]
_Index = Optional[Tuple[SupportsIndex, SupportsIndex]]
_Value = Optional[Tuple[float, float]]

@overload
def eigh(
    a: OperatorReal,
    *,
    eigvals_only: Literal[False] = False,
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> Tuple[_Real, _Real]:
    """(values, vectors) of the Hermitian matrix that the upper triangle of a stands for (a
    linops operator or Hamiltonian, or an array of shape (n, n) or a stack (..., n, n));
    values only with eigvals_only=True. Ascending float64 values; subset_by_index=(lo, hi)
    inclusive, subset_by_value=(vmin, vmax) half-open (vmin, vmax]; driver 'evd', 'evr',
    'evx', 'ev' or None. a is unchanged; for a linops object with no subset and no driver the
    result is what eigen stores. ValueError for bad input, numpy.linalg.LinAlgError when
    LAPACK does not converge."""

@overload
def eigh(
    a: OperatorComplex,
    *,
    eigvals_only: Literal[False] = False,
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> Tuple[_Real, _Complex]: ...
@overload
def eigh(
    a: _Matrix,
    *,
    eigvals_only: Literal[False] = False,
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> Tuple[_Real, _Either]: ...
@overload
def eigh(
    a: _Matrix,
    *,
    eigvals_only: Literal[True],
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> _Real: ...
def eigvalsh(
    a: _Matrix,
    *,
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> _Real:
    """The eigenvalues of eigh(a, eigvals_only=True, ...), ascending float64, no vectors."""

def eig(a: _Matrix) -> Tuple[_Complex, _Complex]:
    """(values, vectors) of a general matrix or stack (as numpy.linalg.eig): complex128
    values and unit-length right vectors, column k belonging to values[k]."""

def eigvals(a: _Matrix) -> _Complex:
    """The eigenvalues of eig(a) (complex128), without computing vectors."""

def seed(value: Union[SupportsIndex, np.random.SeedSequence, None] = None) -> None:
    """Seeds the calling thread's generator, the one randu and randn draw from: an integer
    from 0 to 2**64 - 1, a SeedSequence (its first 64-bit word), or None for the operating
    system's entropy."""

def spawn_seeds(n: SupportsIndex, entropy: Union[int, List[int], Tuple[int, ...], None] = None) -> List[int]:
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
