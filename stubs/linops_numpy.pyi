# Type stubs for the linops_numpy extension module.
#
# Each function takes the linops objects themselves (a Hamiltonian is accepted where its
# Operator class is) and raises TypeError for anything else; the eigen solvers eigh,
# eigvalsh, eig and eigvals take arrays as well. Matrices come out in
# column-major (Fortran) order. Importing the module makes the six classes picklable.

from typing import Any, Dict, List, Literal, NamedTuple, Optional, Sequence, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from linops import BasisComplex, BasisReal, OperatorComplex, OperatorReal

_Real = npt.NDArray[np.float64]
_Complex = npt.NDArray[np.complex128]
_Either = npt.NDArray[Union[np.float64, np.complex128]]

__version__: str

class EighResult(NamedTuple):
    """eigh's pair: unpacks as values, vectors."""

    eigenvalues: _Real
    eigenvectors: _Either

class EigResult(NamedTuple):
    """eig's pair: unpacks as values, vectors."""

    eigenvalues: _Complex
    eigenvectors: _Complex

@overload
def to_numpy(x: Union[OperatorReal, BasisReal]) -> _Real:
    """A new array holding a copy of an object's matrix or vector.

    Parameters
    ----------
    x : linops object
        An operator or Hamiltonian (a matrix) or a basis vector.

    Returns
    -------
    numpy.ndarray
        2-D for a matrix (column-major, Fortran order), 1-D for a vector;
        float64 for the real classes, complex128 for the complex ones;
        element (i, j) equal to x.get(i, j).

    Raises
    ------
    TypeError
        x is not a linops object.
    ValueError
        A dimension does not fit in a numpy array.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> op = linops.OperatorReal()
    >>> linops_numpy.from_numpy(op, [[1.0, 2.0], [3.0, 4.0]])
    >>> linops_numpy.to_numpy(op)
    array([[1., 2.],
           [3., 4.]])
    """

@overload
def to_numpy(x: Union[OperatorComplex, BasisComplex]) -> _Complex: ...
def from_numpy(x: Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex], a: npt.ArrayLike) -> None:
    """Give a linops object the shape and values of an array.

    Parameters
    ----------
    x : linops object
        An operator or Hamiltonian (2-D a) or a basis vector (1-D a).
    a : array_like
        Anything numpy.asarray accepts, in any memory layout. bool, integer
        and real values convert; complex values only into a complex class.

    Returns
    -------
    None

    Raises
    ------
    TypeError
        Complex values into a real class, object or string input, a 0-d
        value, or x not a linops object.
    ValueError
        A wrong number of dimensions.
    RuntimeError, MemoryError
        A size beyond the limits, as set_size raises it.

    Notes
    -----
    On any failure x is unchanged; the stored eigen results always stay as
    they are.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> op = linops.OperatorComplex()
    >>> linops_numpy.from_numpy(op, [[1, 2j], [-2j, 1]])
    >>> op.get(0, 1), linops_numpy.shape(op)
    (2j, (2, 2))
    """

@overload
def shape(x: Union[OperatorReal, OperatorComplex]) -> Tuple[int, int]:
    """The shape of a linops object's matrix or vector.

    Parameters
    ----------
    x : linops object
        An operator, Hamiltonian or basis vector.

    Returns
    -------
    tuple of int
        (rows, columns) of an operator or Hamiltonian, (length,) of a basis
        vector.

    Raises
    ------
    TypeError
        x is not a linops object.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> v = linops.BasisReal()
    >>> linops_numpy.from_numpy(v, [1.0, 0.0, 0.0])
    >>> linops_numpy.shape(v)
    (3,)
    """

@overload
def shape(x: Union[BasisReal, BasisComplex]) -> Tuple[int]: ...
def eigen_result(x: Union[OperatorReal, OperatorComplex]) -> Tuple[_Either, _Either]:
    """The eigen pair that x.print_eigen() would print now, at full precision.

    Parameters
    ----------
    x : linops operator or Hamiltonian
        An object whose eigen() has run (empty arrays before).

    Returns
    -------
    values, vectors : tuple of numpy.ndarray
        The symmetric pair (float64 values) when x.is_hermitian(), otherwise
        the general pair (complex128). Column k of vectors belongs to
        values[k].

    Raises
    ------
    TypeError
        x is not an operator or Hamiltonian of linops.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> h = linops.HamiltonianReal()
    >>> linops_numpy.from_numpy(h, [[0.0, -1.0], [-1.0, 0.0]])
    >>> h.eigen()
    >>> values, vectors = linops_numpy.eigen_result(h)
    >>> values
    array([-1.,  1.])
    """

@overload
def eigen_symmetric(x: OperatorReal) -> Tuple[_Real, _Real]:
    """The stored symmetric eigen pair, as it is.

    Parameters
    ----------
    x : linops operator or Hamiltonian

    Returns
    -------
    values, vectors : tuple of numpy.ndarray
        float64 values and vectors of x's element type; empty arrays (shapes
        (0,) and (0, 0)) where eigen never took the symmetric solver.

    Raises
    ------
    TypeError
        x is not an operator or Hamiltonian of linops.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> h = linops.HamiltonianReal()
    >>> linops_numpy.from_numpy(h, [[0.0, -1.0], [-1.0, 0.0]])
    >>> h.eigen()
    >>> linops_numpy.eigen_symmetric(h)[0]
    array([-1.,  1.])
    """

@overload
def eigen_symmetric(x: OperatorComplex) -> Tuple[_Real, _Complex]: ...
def eigen_general(x: Union[OperatorReal, OperatorComplex]) -> Tuple[_Complex, _Complex]:
    """The stored general eigen pair, as it is.

    Parameters
    ----------
    x : linops operator or Hamiltonian

    Returns
    -------
    values, vectors : tuple of numpy.ndarray
        complex128 values and vectors; empty arrays (shapes (0,) and (0, 0))
        where eigen never took the general solver.

    Raises
    ------
    TypeError
        x is not an operator or Hamiltonian of linops.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> h = linops.HamiltonianReal()
    >>> linops_numpy.from_numpy(h, [[0.0, -1.0], [-1.0, 0.0]])
    >>> h.eigen()
    >>> [a.shape for a in linops_numpy.eigen_general(h)]
    [(0,), (0, 0)]
    """

_Matrix = Union[OperatorReal, OperatorComplex, npt.NDArray[Any], Sequence[Any]]
_Driver = Optional[Literal["evd", "evr", "evx", "ev"]]
_Index = Optional[Tuple[SupportsIndex, SupportsIndex]]
_Value = Optional[Tuple[float, float]]

@overload
def eigh(
    a: _Matrix,
    *,
    eigvals_only: Literal[False] = False,
    subset_by_index: _Index = None,
    subset_by_value: _Value = None,
    driver: _Driver = None,
) -> EighResult:
    """Eigenvalues and eigenvectors of a Hermitian matrix or stack of them.

    The matrix is the one that the upper triangle of a stands for, as LAPACK
    reads it: the lower triangle is never read.

    Parameters
    ----------
    a : linops operator or Hamiltonian, or array_like
        One matrix (n, n) or a stack (..., n, n) of bool, integer, real or
        complex values; left unchanged.
    eigvals_only : bool, optional
        Return the values alone, computing no vectors.
    subset_by_index : (int, int), optional
        Only the pairs lo to hi, inclusive, counted from the lowest.
    subset_by_value : (float, float), optional
        Only the pairs whose values lie in (vmin, vmax].
    driver : {'evd', 'evr', 'evx', 'ev'}, optional
        LAPACK's solver; None picks the fastest for the request.

    Returns
    -------
    EighResult
        A named pair (eigenvalues, eigenvectors) that unpacks as
        ``values, vectors``: ascending float64 values, shape (..., m), and
        orthonormal vectors, shape (..., n, m), column k belonging to
        eigenvalues[k]. With eigvals_only=True, the values array alone. For
        a linops object with no subset and no driver, bit for bit what eigen
        stores.

    Raises
    ------
    ValueError
        A non-square or non-finite input, or bad keyword values.
    TypeError
        Input that is not numbers, or an unexpected keyword (lower= and
        UPLO= among them: the upper triangle is always read).
    numpy.linalg.LinAlgError
        LAPACK did not converge.

    Examples
    --------
    >>> import numpy as np
    >>> import linops_numpy
    >>> result = linops_numpy.eigh(np.array([[2.0, 1.0], [1.0, 2.0]]))
    >>> result.eigenvalues
    array([1., 3.])
    >>> values, vectors = result
    >>> np.allclose(vectors @ np.diag(values) @ vectors.T, [[2, 1], [1, 2]])
    True
    >>> linops_numpy.eigh(np.eye(3), subset_by_index=(0, 1), eigvals_only=True)
    array([1., 1.])
    """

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
    """Eigenvalues of a Hermitian matrix or stack, without computing vectors.

    The same as eigh(a, eigvals_only=True, ...).

    Parameters
    ----------
    a : linops operator or Hamiltonian, or array_like
        One matrix (n, n) or a stack (..., n, n); its upper triangle is read.
    subset_by_index : (int, int), optional
        Only the values lo to hi, inclusive, counted from the lowest.
    subset_by_value : (float, float), optional
        Only the values in (vmin, vmax].
    driver : {'evd', 'evr', 'evx', 'ev'}, optional
        LAPACK's solver; None picks the fastest for the request.

    Returns
    -------
    numpy.ndarray
        Ascending float64 values, shape (..., m).

    Raises
    ------
    ValueError, TypeError, numpy.linalg.LinAlgError
        As eigh raises them.

    Examples
    --------
    >>> import linops_numpy
    >>> linops_numpy.eigvalsh([[0.0, 1.0], [1.0, 0.0]])
    array([-1.,  1.])
    """

def eig(a: _Matrix) -> EigResult:
    """Eigenvalues and right eigenvectors of a general square matrix or stack.

    Parameters
    ----------
    a : linops operator or Hamiltonian, or array_like
        One matrix (n, n) or a stack (..., n, n); left unchanged.

    Returns
    -------
    EigResult
        A named pair (eigenvalues, eigenvectors) that unpacks as
        ``values, vectors``: complex128 values in LAPACK's order and
        unit-length right vectors, column k belonging to eigenvalues[k].

    Raises
    ------
    ValueError
        A non-square or non-finite input.
    TypeError
        Input that is not numbers.
    numpy.linalg.LinAlgError
        LAPACK did not converge.

    Examples
    --------
    >>> import numpy as np
    >>> import linops_numpy
    >>> result = linops_numpy.eig([[0.0, -1.0], [1.0, 0.0]])
    >>> np.sort_complex(result.eigenvalues)
    array([0.-1.j, 0.+1.j])
    >>> result.eigenvectors.shape
    (2, 2)
    """

def eigvals(a: _Matrix) -> _Complex:
    """Eigenvalues of a general square matrix or stack, without vectors.

    Parameters
    ----------
    a : linops operator or Hamiltonian, or array_like
        One matrix (n, n) or a stack (..., n, n).

    Returns
    -------
    numpy.ndarray
        The eigenvalues of eig(a), complex128.

    Raises
    ------
    ValueError, TypeError, numpy.linalg.LinAlgError
        As eig raises them.

    Examples
    --------
    >>> import linops_numpy
    >>> linops_numpy.eigvals([[2.0, 0.0], [0.0, 3.0]])
    array([2.+0.j, 3.+0.j])
    """

def seed(value: Union[SupportsIndex, np.random.SeedSequence, None] = None) -> None:
    """Seed the calling thread's random generator.

    It is the generator that linops's randu and randn draw from.

    Parameters
    ----------
    value : int or numpy.random.SeedSequence, optional
        An integer from 0 to 2**64 - 1, or a SeedSequence (its first 64-bit
        word of state); None seeds from the operating system's entropy.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        An integer outside 0 to 2**64 - 1.
    TypeError
        A value of another type.

    Examples
    --------
    >>> import linops, linops_numpy
    >>> op = linops.OperatorReal()
    >>> linops_numpy.seed(42)
    >>> op.randu(2, 2)
    >>> first = linops_numpy.to_numpy(op)
    >>> linops_numpy.seed(42)
    >>> op.randu(2, 2)
    >>> bool((linops_numpy.to_numpy(op) == first).all())
    True
    """

def spawn_seeds(n: SupportsIndex, entropy: Union[int, List[int], Tuple[int, ...], None] = None) -> List[int]:
    """Integer seeds of independent streams, one per worker or job.

    Parameters
    ----------
    n : int
        How many seeds.
    entropy : int or sequence of int, optional
        The entropy of numpy.random.SeedSequence; None takes fresh entropy
        from the system.

    Returns
    -------
    list of int
        The first 64-bit word of state of each child of
        numpy.random.SeedSequence(entropy).spawn(n); the same entropy gives
        the same seeds.

    Raises
    ------
    ValueError
        A negative n.
    TypeError
        n or entropy of another type.

    Examples
    --------
    >>> import linops_numpy
    >>> a = linops_numpy.spawn_seeds(3, entropy=2024)
    >>> len(a), a == linops_numpy.spawn_seeds(3, entropy=2024)
    (3, True)
    """

def threadpool_info() -> List[Dict[str, Any]]:
    """The thread pools linops computes with, as threadpoolctl describes pools.

    Returns
    -------
    list of dict
        One dict each for its BLAS (OpenBLAS) and its OpenMP runtime (the
        random fills), with user_api, internal_api, prefix, filepath and
        num_threads (the calling thread's current size).

    Raises
    ------
    TypeError
        Any argument is given: it takes none.

    Examples
    --------
    >>> import linops_numpy
    >>> sorted(pool["user_api"] for pool in linops_numpy.threadpool_info())
    ['blas', 'openmp']
    """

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
    sigma: Optional[float] = None,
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
    sigma : float, optional
        The k eigenpairs nearest sigma (which='LM' only), by Lanczos on a polynomial of a
        peaked at sigma: no factorisation, memory that of the basis.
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
    ValueError
        k out of range, a matrix that is not square, an unknown which, non-finite
        values, or (with check_hermitian) a matrix that is not Hermitian.
    NotImplementedError
        A sigma with a which other than 'LM'.

    Examples
    --------
    >>> import numpy as np
    >>> import scipy.sparse as sp
    >>> import linops_numpy
    >>> n = 200
    >>> chain = sp.diags([-np.ones(n - 1), -np.ones(n - 1)], [-1, 1], format="csr")
    >>> w, v = linops_numpy.eigsh(chain, 2, which="SA")
    >>> bool(np.allclose(w, -2 * np.cos(np.pi * np.arange(1, 3) / (n + 1))))
    True
    >>> v.shape
    (200, 2)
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

    Parameters
    ----------
    a : scipy.sparse matrix or array, or an object with matvec and shape
    moments : int
        How many moments, mu_0 to mu_(moments - 1).
    random_vectors : int
        Random vectors of the stochastic trace (entries of modulus 1).
    seed : int or SeedSequence, optional
        Vector s is drawn from numpy.random.default_rng(spawn_seeds(random_vectors, seed)[s]).
    sites : array_like of int, optional
        The moments of these sites' local densities instead (no random vectors).
    bounds : (lo, hi), optional
        The spectrum's interval (default: estimated by 64 Lanczos steps, widened).

    Returns
    -------
    mu : ndarray of float64, shape (moments,) or (len(sites), moments)
        tr T_n(b) / n over random vectors, or <i|T_n(b)|i> per site, b = (a - c) / h.
    bounds : (lo, hi)
        The interval used, c = (lo + hi) / 2, h = (hi - lo) / 2.

    Raises
    ------
    ValueError
        A matrix that is not square or not finite, moments or random_vectors below 1,
        sites out of range, bounds that do not hold the spectrum (a moment grows past mu_0).
    MemoryError
        Before the start, naming the memory the vectors would need.

    Examples
    --------
    >>> import numpy as np
    >>> import scipy.sparse as sp
    >>> import linops_numpy
    >>> chain = sp.diags([-np.ones(99), -np.ones(99)], [-1, 1], format="csr")
    >>> mu, bounds = linops_numpy.kpm_moments(chain, 4, sites=[50], bounds=(-2.5, 2.5))
    >>> mu.shape, float(mu[0, 0])
    ((1, 4), 1.0)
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

    Raises
    ------
    ValueError
        As kpm_moments, and an unknown kernel or energies that are not 1-D and finite.
    MemoryError
        Before the start, naming the memory the vectors would need.

    Examples
    --------
    >>> import numpy as np
    >>> import scipy.sparse as sp
    >>> import linops_numpy
    >>> chain = sp.diags([-np.ones(999), -np.ones(999)], [-1, 1], format="csr")
    >>> energies = np.linspace(-1.9, 1.9, 381)
    >>> rho = linops_numpy.dos_kpm(chain, energies, moments=128, seed=0)
    >>> bool(abs(np.sum(rho) * (energies[1] - energies[0]) - 0.8) < 0.1)
    True
    """

# Importing the module registers copyreg reducers for the six linops classes; pickles made
# with them name _restore.
_Linops = Union[OperatorReal, OperatorComplex, BasisReal, BasisComplex]

def _reduce(x: _Linops) -> Tuple[Any, Tuple[Any, ...]]: ...
def _restore(cls: type, version: int, parts: Tuple[Any, ...]) -> _Linops:
    """Makes the linops object that a pickle of linops_numpy's reducer describes."""
