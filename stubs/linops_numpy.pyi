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

# Sparse Hermitian solvers: scipy.sparse matrices and arrays, or objects with matvec and shape.
_Sparse = Any
_Which = Literal["LM", "SM", "LA", "SA", "BE"]

class NoConvergence(RuntimeError):
    """eigsh did not converge within maxiter restarts.

    Attributes
    ----------
    eigenvalues : ndarray of float64
        The eigenvalues that did converge (possibly none), ascending.
    eigenvectors : ndarray, shape (n, len(eigenvalues))
        Their eigenvectors, one column each.
    """

    eigenvalues: _Real
    eigenvectors: _Either
    def __init__(self, message: str, eigenvalues: _Real, eigenvectors: _Either) -> None: ...

def eigsh(
    a: _Sparse,
    k: SupportsIndex = 6,
    *,
    which: _Which = "LM",
    sigma: None = None,
    v0: Optional[npt.ArrayLike] = None,
    tol: float = 0,
    maxiter: Optional[SupportsIndex] = None,
    return_eigenvectors: bool = True,
    ncv: Optional[SupportsIndex] = None,
    check_hermitian: bool = False,
) -> Any:
    """k eigenpairs of a large sparse real symmetric or complex Hermitian matrix.

    Names and conventions of scipy.sparse.linalg.eigsh; thick-restart Lanczos with full
    reorthogonalisation on a threaded (OpenMP) CSR product.

    Parameters
    ----------
    a : scipy.sparse matrix or array, or an object with matvec and shape
        CSR and CSC are read in place (CSC as the conjugate transpose of CSR), other formats
        through .tocsr(); an operator is called back with a 1-D array (its dtype attribute,
        when complex, makes the problem complex).
    k : int
        How many eigenpairs, 1 <= k < n.
    which : {'LM', 'SM', 'LA', 'SA', 'BE'}
        Largest or smallest magnitude, largest or smallest algebraic, both ends.
    sigma : None
        Shift-invert is not available: NotImplementedError.
    v0 : array_like, optional
        Start vector (default a fixed pseudo-random one).
    tol : float
        Relative residual of the Ritz pairs; 0 is machine precision.
    maxiter : int, optional
        Restarts allowed (default 10 n).
    return_eigenvectors : bool
        False gives the values alone, least wanted first, as scipy does.
    ncv : int, optional
        Basis size, k < ncv <= n (default min(n, max(2 k + 1, 20))).
    check_hermitian : bool
        Compare <y|A x> with <A y|x> for two random vectors first (two products).

    Returns
    -------
    w : ndarray of float64, shape (k,)
        Ascending eigenvalues.
    v : ndarray, shape (n, k)
        Eigenvectors, column i for w[i] (when return_eigenvectors).

    Raises
    ------
    NoConvergence
        With the converged pairs, after maxiter restarts.
    MemoryError
        Before the start, naming the memory the basis would need.
    """

def kpm_moments(
    a: _Sparse,
    moments: int = 256,
    *,
    random_vectors: int = 8,
    seed: Union[int, np.random.SeedSequence, None] = None,
    sites: Optional[npt.ArrayLike] = None,
    bounds: Optional[Tuple[float, float]] = None,
) -> Tuple[_Real, Tuple[float, float]]:
    """Chebyshev moments of a Hermitian matrix rescaled into [-1, 1].

    Returns
    -------
    mu : ndarray of float64, shape (moments,) or (len(sites), moments)
        tr T_n(b) / n over random vectors, or <i|T_n(b)|i> per site, b = (a - c) / h.
    bounds : (lo, hi)
        The interval used, c = (lo + hi) / 2, h = (hi - lo) / 2.
    """

def dos_kpm(
    a: _Sparse,
    energies: npt.ArrayLike,
    *,
    moments: int = 256,
    random_vectors: int = 8,
    kernel: Literal["jackson", "lorentz", "dirichlet"] = "jackson",
    seed: Union[int, np.random.SeedSequence, None] = None,
    sites: Optional[npt.ArrayLike] = None,
    bounds: Optional[Tuple[float, float]] = None,
) -> _Real:
    """The density of states by the kernel polynomial method.

    Parameters
    ----------
    a : scipy.sparse matrix or array, or an object with matvec and shape
    energies : array_like, 1-D
    moments : int
        Chebyshev moments (resolution about pi h / moments).
    random_vectors : int
        Random vectors of the stochastic trace (entries of modulus 1).
    kernel : {'jackson', 'lorentz', 'dirichlet'}
    seed : int or SeedSequence, optional
        Vector s is drawn from numpy.random.default_rng(spawn_seeds(random_vectors, seed)[s]).
    sites : array_like of int, optional
        The local density of states at these sites instead (no random vectors).
    bounds : (lo, hi), optional
        The spectrum's interval (default: estimated by 64 Lanczos steps, widened).

    Returns
    -------
    ndarray of float64, shape (len(energies),) or (len(sites), len(energies))
        Normalised to integrate to 1.
    """

# Importing the module registers copyreg reducers for the six linops classes; pickles made
# with them name _restore.
_Linops = Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex]

def _reduce(x: _Linops) -> Tuple[Any, Tuple[Any, ...]]: ...
def _restore(cls: type, version: int, parts: Tuple[Any, ...]) -> _Linops:
    """Makes the linops object that a pickle of linops_numpy's reducer describes."""
