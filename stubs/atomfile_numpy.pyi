# Type stubs for the atomfile_numpy extension module.

import os
from typing import Any, Iterator, List, Optional, Protocol, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

# Stands for pybind11's metaclass of every class here ("pybind11_builtins.pybind11_type").
class _Pybind11Type(type): ...

class Structure(metaclass=_Pybind11Type):
    """One structure as read by read_xyz."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """Not for calling: raises TypeError "No constructor defined!"; read_xyz makes them."""

    @property
    def cell(self) -> npt.NDArray[np.float64]:
        """3 x 3 float64 array, rows as in the file."""
    @property
    def numbers(self) -> npt.NDArray[np.int64]:
        """Atomic numbers, an int64 array."""
    @property
    def symbols(self) -> List[str]:
        """Element symbols, a list of str."""
    @property
    def positions(self) -> npt.NDArray[np.float64]:
        """natom x 3 float64 array."""
    @property
    def natom(self) -> int:
        """The number of atoms."""
    def __len__(self) -> int: ...
    # Pickling and copying, every protocol: the state is (cell, numbers, symbols, positions,
    # natom).
    def __getstate__(self) -> Tuple[Any, ...]: ...
    def __setstate__(self, __state: Tuple[Any, ...]) -> None: ...
    def __reduce__(self) -> Tuple[Any, ...]: ...

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# What write_xyz takes for an ase.Atoms (duck-typed; ASE is not imported).
class _AtomsLike(Protocol):
    cell: Any
    def get_atomic_numbers(self) -> Any: ...
    def get_positions(self) -> Any: ...

class Frames(metaclass=_Pybind11Type):
    """The blocks of one file, read one at a time."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """Not for calling: raises TypeError "cannot create 'atomfile_numpy.Frames' instances"
        (so do Frames.__new__ and a pickle); iter_frames makes them."""
    def __iter__(self) -> Iterator[Structure]: ...
    def __next__(self) -> Structure: ...
    def close(self) -> None:
        """Closes the file; the iteration ends."""
    def __enter__(self) -> "Frames": ...
    def __exit__(self, *args: Any) -> None: ...

def read_xyz(path: _Path) -> Structure:
    """Read the first structure of a structure file into numpy arrays.

    The file is read and checked exactly as atomfile.read_xyz does: the same
    checks, exceptions and messages. Of a file with several blocks, the first.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to read.

    Returns
    -------
    Structure
        Its cell (3 x 3 float64), numbers (int64), symbols (list of str),
        positions (natom x 3 float64) and natom.

    Raises
    ------
    OSError
        The file cannot be opened or read (the errno's, with the file name).
    ValueError
        The content is malformed: 'File "NAME", line L, ITEM: expected ...,
        found ...'. When the cell cannot be read and line 2 shows an
        extended XYZ or a plain XYZ file, a hint naming that layout and what
        reads it follows on a new line.
    TypeError
        path is not a str, bytes or os.PathLike.

    Examples
    --------
    >>> import atomfile_numpy
    >>> with open("water.xyz", "w") as f:
    ...     _ = f.write("3\\ncell: 10 0 0 | 0 10 0 | 0 0 10\\n"
    ...                 "O 0 0 0.119\\nH 0 0.763 -0.477\\nH 0 -0.763 -0.477\\n")
    >>> water = atomfile_numpy.read_xyz("water.xyz")
    >>> water
    Structure(natom=3, cell=[[10, 0, 0], [0, 10, 0], [0, 0, 10]])
    >>> water.symbols, len(water)
    (['O', 'H', 'H'], 3)
    """

def read_frames(path: _Path) -> List[Structure]:
    """Read every block of a file of several structures one after another.

    Each block (count, cell, atoms) is read and checked as read_xyz reads a
    file, with the same messages; line numbers count from the start of the
    file. The file may end right after a block (blanks and line ends may
    follow); anything else there fails as the next block's atom count.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to read.

    Returns
    -------
    list of Structure
        The blocks in the file's order.

    Raises
    ------
    OSError
        The file cannot be opened or read.
    ValueError
        A block is malformed (read_xyz's messages and hints).
    TypeError
        path is not a str, bytes or os.PathLike.

    Examples
    --------
    >>> import atomfile_numpy
    >>> for z in (0.7, 0.8):
    ...     atomfile_numpy.write_xyz("h2.xyz", [[5, 0, 0], [0, 5, 0], [0, 0, 5]],
    ...                              ["H", "H"], [[0, 0, 0], [0, 0, z]],
    ...                              append=True)
    >>> [float(f.positions[1, 2]) for f in atomfile_numpy.read_frames("h2.xyz")]
    [0.7, 0.8]
    """

def iter_frames(path: _Path) -> Frames:
    """Yield the blocks of a file one Structure at a time.

    The blocks are read as read_frames reads them, holding one at a time.
    The file opens on the call and closes after the last block, after a
    failed block, or on close() or the end of a with block.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to read.

    Returns
    -------
    Frames
        An iterator of Structure, also a context manager.

    Raises
    ------
    OSError
        The file cannot be opened (on the call) or read.
    ValueError
        A block is malformed (raised by the iteration that reaches it).
    TypeError
        path is not a str, bytes or os.PathLike.

    Examples
    --------
    >>> import atomfile_numpy
    >>> atomfile_numpy.write_xyz("he.xyz", [[4, 0, 0], [0, 4, 0], [0, 0, 4]],
    ...                          ["He"], [[0, 0, 0]])
    >>> with atomfile_numpy.iter_frames("he.xyz") as frames:
    ...     print([len(f) for f in frames])
    [1]
    """

@overload
def write_xyz(
    path: _Path,
    cell: Union[Structure, _AtomsLike],
    atoms: None = None,
    positions: None = None,
    *,
    append: bool = False,
) -> None:
    """Write one structure in atomfile's native writer's layout.

    The text goes to a temporary file beside the target, renamed over it
    once it is on the disk, so a failed or interrupted write (Ctrl-C) leaves
    the old file whole.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to write.
    cell : array_like, Structure or ase.Atoms
        The 3 x 3 cell, rows the cell vectors; or a whole structure (a
        Structure as read_xyz returns it, or an ase.Atoms, duck-typed: ASE
        is not imported), given alone.
    atoms : sequence of int or str, optional
        Atomic numbers (1 to 118) or element symbols, one per atom; needed
        with a cell array.
    positions : array_like, optional
        N x 3 coordinates; needed with a cell array.
    append : bool, optional
        Add the structure as one more block at the end of the file (a
        trajectory), creating the file when it is missing; a failed or
        interrupted append cuts the file back to its former length.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        Input that does not fit (shapes, atomic numbers, an ase.Atoms
        without a cell) or a path that ends in blanks; nothing is written.
    TypeError
        Arguments of the wrong kind or number.
    OSError
        The file cannot be written (the errno's, with the file name).

    Examples
    --------
    >>> import atomfile_numpy
    >>> atomfile_numpy.write_xyz("h2.xyz", [[5, 0, 0], [0, 5, 0], [0, 0, 5]],
    ...                          ["H", "H"], [[0, 0, 0], [0, 0, 0.74]])
    >>> h2 = atomfile_numpy.read_xyz("h2.xyz")
    >>> atomfile_numpy.write_xyz("again.xyz", h2)
    >>> atomfile_numpy.read_xyz("again.xyz").positions[1]
    array([0.  , 0.  , 0.74])
    """

@overload
def write_xyz(
    path: _Path,
    cell: npt.ArrayLike,
    atoms: Union[Sequence[Union[int, str]], npt.NDArray[np.integer[Any]]],
    positions: npt.ArrayLike,
    *,
    append: bool = False,
) -> None: ...
def to_ase(structure: Structure) -> Any:
    """The structure as an ase.Atoms.

    Parameters
    ----------
    structure : Structure
        A structure as read_xyz returns it.

    Returns
    -------
    ase.Atoms
        Its cell, pbc=True, atomic numbers and positions as read.

    Raises
    ------
    ImportError
        ASE is not installed (it is imported on the call).
    TypeError
        structure is not a Structure.

    Examples
    --------
    >>> import atomfile_numpy
    >>> atomfile_numpy.write_xyz("h2.xyz", [[5, 0, 0], [0, 5, 0], [0, 0, 5]],
    ...                          ["H", "H"], [[0, 0, 0], [0, 0, 0.74]])
    >>> atomfile_numpy.to_ase(atomfile_numpy.read_xyz("h2.xyz")).get_chemical_formula()
    'H2'
    """

def from_ase(atoms: Any) -> Structure:
    """A Structure of an ase.Atoms, copied.

    Parameters
    ----------
    atoms : ase.Atoms
        Or anything with its cell, numbers and positions.

    Returns
    -------
    Structure
        The cell, atomic numbers, symbols and positions, copied.

    Raises
    ------
    ValueError
        The cell is not three non-zero vectors (a structure file holds a
        3 x 3 cell) or an atomic number is outside 1 to 118.

    Warns
    -----
    UserWarning
        Once a call, naming what a structure file cannot keep: a non-periodic
        axis (read back, every axis is periodic), info keys, other per-atom
        arrays, constraints, calculator results.

    Examples
    --------
    >>> import ase
    >>> import atomfile_numpy
    >>> atomfile_numpy.from_ase(ase.Atoms("H2", positions=[[0, 0, 0], [0, 0, 0.74]],
    ...                                   cell=[6, 6, 6], pbc=True))
    Structure(natom=2, cell=[[6, 0, 0], [0, 6, 0], [0, 0, 6]])
    """

def neighbour_list(
    cell: Union[Structure, npt.ArrayLike],
    positions: Union[npt.ArrayLike, float, None] = None,
    cutoff: Optional[float] = None,
    *,
    pbc: Union[bool, Sequence[bool]] = ...,
    quantities: str = "ijSd",
    self_interaction: bool = False,
    bothways: bool = True,
) -> Any:
    """The pairs of atoms closer than `cutoff`, the images of a periodic cell included.

    Parameters
    ----------
    cell : Structure or array_like, 3 x 3
        The cell, rows the vectors; or a Structure (as read_xyz returns it), whose cell and
        positions are used: then ``neighbour_list(structure, cutoff)`` or
        ``neighbour_list(structure, cutoff=cutoff)``.
    positions : array_like, (n, 3)
        Cartesian positions; they may lie outside the cell along any axis.
    cutoff : float
        Pairs with distance < cutoff are kept (strictly, as a sum over images gives them and
        as ASE keeps them; matscipy also keeps a pair at exactly the cutoff).
    pbc : bool or 3 bools, default (True, True, True)
        Periodic axes. A non-periodic axis has no images, and its cell vector may be zero.
    quantities : str, default "ijSd"
        The arrays returned, in this order: ``i``, ``j`` (int64 atom indices), ``S`` (int64,
        (npairs, 3), the cell shift of j), ``d`` (float64 distance), ``D`` (float64, (npairs,
        3), the vector ``positions[j] + S @ cell - positions[i]``).
    self_interaction : bool, default False
        Also the pair (i, i, S = 0) of each atom with itself.
    bothways : bool, default True
        The full list, (i, j, S) and (j, i, -S); False gives each pair once: i < j, or
        i == j with the first non-zero component of S positive.

    Returns
    -------
    numpy.ndarray or tuple of numpy.ndarray
        One array a letter of `quantities` (the array alone for one letter), the pairs sorted
        by i, then j, then S, whatever the number of threads.

    Raises
    ------
    ValueError
        A cutoff not positive or not finite; a cell not 3 x 3, not finite, with a zero vector
        or singular on its periodic axes; positions not (n, 3) or not finite; pbc not 3
        booleans; an unknown or no letter in quantities.
    TypeError
        A missing positions or cutoff, arguments of the wrong type.
    MemoryError
        The pairs within the cutoff would need more than the machine's memory (the message
        says how many and how much).

    Examples
    --------
    >>> import numpy as np
    >>> import atomfile_numpy
    >>> i, j, S, d = atomfile_numpy.neighbour_list(np.eye(3) * 2.0, np.zeros((1, 3)), 2.5)
    >>> len(i), float(d.max())
    (6, 2.0)
    """
