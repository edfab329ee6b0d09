# Type stubs for the linops extension module.
#
# Every bound parameter is positional-only: the module gives its parameters no names, so any
# keyword argument is refused at run time. Index, size and count parameters are 32-bit ints
# (a float is refused, even 2.0); value parameters are floats on the Complex classes too.
# The fills exist with and without a new size. Arithmetic takes an operand of the left
# operand's own Operator (or Basis) class and returns a new object of that plain class, also
# for a Hamiltonian; any other operand raises TypeError. Methods that print write to file
# descriptor 1, not to sys.stdout.

from typing import overload

# Stands for pybind11's metaclass of every class here ("pybind11_builtins.pybind11_type").
class _Pybind11Type(type): ...

class OperatorReal(metaclass=_Pybind11Type):
    """Dense real matrix that keeps its last eigen decomposition."""

    def __init__(self) -> None:
        """A new operator: a 0 by 0 matrix, no eigen results."""
    def eigen(self) -> None:
        """Diagonalises the matrix and keeps the result, read by print_eigen.

        Hermitian matrices: ascending real eigenvalues, orthonormal eigenvectors;
        others: complex eigenvalues and eigenvectors. Raises RuntimeError
        "eig_gen(): given matrix must be square sized" for a non-square matrix."""
    def __add__(self, other: OperatorReal, /) -> OperatorReal:
        """Element-wise sum, as a new OperatorReal. Raises RuntimeError
        "addition: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def __sub__(self, other: OperatorReal, /) -> OperatorReal:
        """Element-wise difference, as a new OperatorReal. Raises RuntimeError
        "subtraction: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def __mul__(self, other: OperatorReal, /) -> OperatorReal:
        """Matrix product, as a new OperatorReal. Raises RuntimeError
        "matrix multiplication: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def transpose(self) -> OperatorReal:
        """The transpose, as a new OperatorReal."""
    def inplace_transpose(self) -> None:
        """Replaces the matrix by its transpose; the eigen results are kept."""
    def inverse(self) -> OperatorReal:
        """The inverse, as a new OperatorReal. Raises RuntimeError "inv(): matrix is singular"
        or "inv(): given matrix must be square sized"."""
    def is_hermitian(self) -> bool:
        """Whether the matrix equals its conjugate transpose exactly (no tolerance)."""
    def is_symmetric(self) -> bool:
        """Whether the matrix equals its plain transpose exactly (no tolerance)."""
    def det(self) -> float:
        """The determinant (1.0 for 0 by 0). Raises RuntimeError
        "det(): given matrix must be square sized"."""
    def get(self, row: int, col: int, /) -> float:
        """Element (row, col).
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    def set_size(self, n_rows: int, n_cols: int, /) -> None:
        """Resizes; the values are unspecified unless the size is unchanged. Raises
        RuntimeError "Mat::init(): requested size is too large" or
        "arma::memory::acquire(): requested size is too large" for negative sizes."""
    def set(self, row: int, col: int, value: float, /) -> None:
        """Stores the real value in element (row, col).
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    @overload
    def zeros(self) -> None:
        """Every element 0, at the current size or after set_size(n_rows, n_cols)."""
    @overload
    def zeros(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def ones(self) -> None:
        """Every element 1, at the current size or after set_size(n_rows, n_cols)."""
    @overload
    def ones(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def randu(self) -> None:
        """Uniform draws on [0, 1) (complex: both parts), optionally after a resize."""
    @overload
    def randu(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def randn(self) -> None:
        """Standard normal draws (complex: both parts), optionally after a resize."""
    @overload
    def randn(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def eye(self) -> None:
        """The identity pattern for any shape, optionally after a resize."""
    @overload
    def eye(self, n_rows: int, n_cols: int, /) -> None: ...
    def print(self) -> None:
        """Writes the matrix to file descriptor 1."""
    def print_eigen(self) -> None:
        """Writes the eigenvalues, then the eigenvectors, of the pair that
        is_hermitian() selects, to file descriptor 1."""

class OperatorComplex(metaclass=_Pybind11Type):
    """Dense complex matrix that keeps its last eigen decomposition."""

    def __init__(self) -> None:
        """A new operator: a 0 by 0 matrix, no eigen results."""
    def eigen(self) -> None:
        """Diagonalises the matrix and keeps the result, read by print_eigen.

        Hermitian matrices: ascending real eigenvalues, orthonormal eigenvectors;
        others: complex eigenvalues and eigenvectors. Raises RuntimeError
        "eig_gen(): given matrix must be square sized" for a non-square matrix."""
    def __add__(self, other: OperatorComplex, /) -> OperatorComplex:
        """Element-wise sum, as a new OperatorComplex. Raises RuntimeError
        "addition: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def __sub__(self, other: OperatorComplex, /) -> OperatorComplex:
        """Element-wise difference, as a new OperatorComplex. Raises RuntimeError
        "subtraction: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def __mul__(self, other: OperatorComplex, /) -> OperatorComplex:
        """Matrix product, as a new OperatorComplex. Raises RuntimeError
        "matrix multiplication: incompatible matrix dimensions: ..."
        when the shapes do not fit."""
    def transpose(self) -> OperatorComplex:
        """The conjugate transpose, as a new OperatorComplex."""
    def inplace_transpose(self) -> None:
        """Replaces the matrix by its conjugate transpose; the eigen results are kept."""
    def inverse(self) -> OperatorComplex:
        """The inverse, as a new OperatorComplex. Raises RuntimeError "inv(): matrix is singular"
        or "inv(): given matrix must be square sized"."""
    def is_hermitian(self) -> bool:
        """Whether the matrix equals its conjugate transpose exactly (no tolerance)."""
    def is_symmetric(self) -> bool:
        """Whether the matrix equals its plain transpose exactly (no tolerance)."""
    def det(self) -> complex:
        """The determinant (1.0 for 0 by 0). Raises RuntimeError
        "det(): given matrix must be square sized"."""
    def get(self, row: int, col: int, /) -> complex:
        """Element (row, col).
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    def set_size(self, n_rows: int, n_cols: int, /) -> None:
        """Resizes; the values are unspecified unless the size is unchanged. Raises
        RuntimeError "Mat::init(): requested size is too large" or
        "arma::memory::acquire(): requested size is too large" for negative sizes."""
    def set(self, row: int, col: int, value: float, /) -> None:
        """Stores the real value in element (row, col).
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    @overload
    def zeros(self) -> None:
        """Every element 0, at the current size or after set_size(n_rows, n_cols)."""
    @overload
    def zeros(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def ones(self) -> None:
        """Every element 1, at the current size or after set_size(n_rows, n_cols)."""
    @overload
    def ones(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def randu(self) -> None:
        """Uniform draws on [0, 1) (complex: both parts), optionally after a resize."""
    @overload
    def randu(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def randn(self) -> None:
        """Standard normal draws (complex: both parts), optionally after a resize."""
    @overload
    def randn(self, n_rows: int, n_cols: int, /) -> None: ...
    @overload
    def eye(self) -> None:
        """The identity pattern for any shape, optionally after a resize."""
    @overload
    def eye(self, n_rows: int, n_cols: int, /) -> None: ...
    def print(self) -> None:
        """Writes the matrix to file descriptor 1."""
    def print_eigen(self) -> None:
        """Writes the eigenvalues, then the eigenvectors, of the pair that
        is_hermitian() selects, to file descriptor 1."""

class BasisReal(metaclass=_Pybind11Type):
    """Dense real column vector."""

    def __init__(self) -> None:
        """A new basis vector with no elements."""
    def __add__(self, other: BasisReal, /) -> BasisReal:
        """Element-wise sum, as a new BasisReal. Raises RuntimeError
        "addition: incompatible matrix dimensions: ..." for different lengths."""
    def __sub__(self, other: BasisReal, /) -> BasisReal:
        """Element-wise difference, as a new BasisReal. Raises RuntimeError
        "subtraction: incompatible matrix dimensions: ..." for different lengths."""
    def get(self, index: int, /) -> float:
        """Element index.
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    def set_size(self, n_elem: int, /) -> None:
        """Resizes; the values are unspecified unless the size is unchanged. Raises
        RuntimeError "arma::memory::acquire(): requested size is too large" for n < 0."""
    def set(self, index: int, value: float, /) -> None:
        """Stores the real value in element index.
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    @overload
    def zeros(self) -> None:
        """Every element 0, at the current size or after set_size(n_elem)."""
    @overload
    def zeros(self, n_elem: int, /) -> None: ...
    @overload
    def ones(self) -> None:
        """Every element 1, at the current size or after set_size(n_elem)."""
    @overload
    def ones(self, n_elem: int, /) -> None: ...
    @overload
    def randu(self) -> None:
        """Uniform draws on [0, 1) (complex: both parts), optionally after a resize."""
    @overload
    def randu(self, n_elem: int, /) -> None: ...
    @overload
    def randn(self) -> None:
        """Standard normal draws (complex: both parts), optionally after a resize."""
    @overload
    def randn(self, n_elem: int, /) -> None: ...
    def print(self) -> None:
        """Writes the elements to file descriptor 1."""

class BasisComplex(metaclass=_Pybind11Type):
    """Dense complex column vector."""

    def __init__(self) -> None:
        """A new basis vector with no elements."""
    def __add__(self, other: BasisComplex, /) -> BasisComplex:
        """Element-wise sum, as a new BasisComplex. Raises RuntimeError
        "addition: incompatible matrix dimensions: ..." for different lengths."""
    def __sub__(self, other: BasisComplex, /) -> BasisComplex:
        """Element-wise difference, as a new BasisComplex. Raises RuntimeError
        "subtraction: incompatible matrix dimensions: ..." for different lengths."""
    def get(self, index: int, /) -> complex:
        """Element index.
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    def set_size(self, n_elem: int, /) -> None:
        """Resizes; the values are unspecified unless the size is unchanged. Raises
        RuntimeError "arma::memory::acquire(): requested size is too large" for n < 0."""
    def set(self, index: int, value: float, /) -> None:
        """Stores the real value in element index.
        Raises IndexError "Mat::operator(): index out of bounds" outside the object."""
    @overload
    def zeros(self) -> None:
        """Every element 0, at the current size or after set_size(n_elem)."""
    @overload
    def zeros(self, n_elem: int, /) -> None: ...
    @overload
    def ones(self) -> None:
        """Every element 1, at the current size or after set_size(n_elem)."""
    @overload
    def ones(self, n_elem: int, /) -> None: ...
    @overload
    def randu(self) -> None:
        """Uniform draws on [0, 1) (complex: both parts), optionally after a resize."""
    @overload
    def randu(self, n_elem: int, /) -> None: ...
    @overload
    def randn(self) -> None:
        """Standard normal draws (complex: both parts), optionally after a resize."""
    @overload
    def randn(self, n_elem: int, /) -> None: ...
    def print(self) -> None:
        """Writes the elements to file descriptor 1."""

class HamiltonianReal(OperatorReal):
    """An OperatorReal under a class name of its own."""

    def __init__(self) -> None:
        """A new, empty Hamiltonian."""

class HamiltonianComplex(OperatorComplex):
    """An OperatorComplex under a class name of its own."""

    def __init__(self) -> None:
        """A new, empty Hamiltonian."""
