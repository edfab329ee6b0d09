# Type stubs for the atomfile_numpy extension module.

import os
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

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
    # Pickling and copying, every protocol: the state is (cell, numbers, symbols, positions,
    # natom).
    def __getstate__(self) -> Tuple[Any, ...]: ...
    def __setstate__(self, __state: Tuple[Any, ...]) -> None: ...
    def __reduce__(self) -> Tuple[Any, ...]: ...

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class Frames(metaclass=_Pybind11Type):
    """The blocks of one file, read one at a time."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """Not for calling: raises TypeError "No constructor defined!"; iter_frames makes them."""
    def __iter__(self) -> Iterator[Structure]: ...
    def __next__(self) -> Structure: ...
    def close(self) -> None:
        """Closes the file; the iteration ends."""
    def __enter__(self) -> "Frames": ...
    def __exit__(self, *args: Any) -> None: ...

def read_xyz(path: _Path) -> Structure:
    """Reads a structure file exactly as atomfile.read_xyz does (same checks, same exceptions
    and messages) and returns it as a Structure. Of a file with several blocks, the first."""

def read_frames(path: _Path) -> List[Structure]:
    """Every block of a file of several structures one after another, each read and checked
    as read_xyz reads a file; line numbers count from the start of the file."""

def iter_frames(path: _Path) -> Frames:
    """The blocks of the file one Structure at a time, as read_frames reads them."""

def write_xyz(
    path: _Path,
    cell: npt.ArrayLike,
    atoms: Union[Sequence[Union[int, str]], npt.NDArray[np.integer[Any]]],
    positions: npt.ArrayLike,
    *,
    append: bool = False,
) -> None:
    """Writes a structure file in atomfile's native writer's layout, through a temporary file
    renamed over the target, so that a failed or interrupted write leaves the old file whole;
    append=True adds one more block at the end of the file instead, and a failed or
    interrupted append cuts the file back to its former length. ValueError or TypeError for
    input that does not fit or a path that ends in blanks (nothing is written), the OSError of
    the errno, with the file name, when the file cannot be written."""

def to_ase(structure: Structure) -> Any:
    """The structure as an ase.Atoms (cell, pbc=True, atomic numbers and positions as read);
    imports ASE on the call."""

def from_ase(atoms: Any) -> Structure:
    """A Structure of an ase.Atoms, copied; ValueError when its cell is not three non-zero
    vectors or an atomic number is outside 1 to 118."""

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
        Pairs with distance < cutoff are kept (strictly, as a sum over images gives them).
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
    >>> i, j, S, d = neighbour_list(np.eye(3) * 2.0, np.zeros((1, 3)), 2.5)
    >>> len(i), float(d.max())
    (6, 2.0)
    """
