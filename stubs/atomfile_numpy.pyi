# Type stubs for the atomfile_numpy extension module.

import os
from typing import Any, Iterator, List, Sequence, Tuple, Union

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
        """Not for calling: raises TypeError "cannot create 'atomfile_numpy.Frames' instances"
        (so do Frames.__new__ and a pickle); iter_frames makes them."""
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
