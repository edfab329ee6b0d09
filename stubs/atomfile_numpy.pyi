# Type stubs for the atomfile_numpy extension module.

from typing import Any, List, Sequence, Tuple, Union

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

def read_xyz(path: str) -> Structure:
    """Reads a structure file exactly as atomfile.read_xyz does (same checks, same exceptions
    and messages) and returns it as a Structure."""

def write_xyz(
    path: str,
    cell: npt.ArrayLike,
    atoms: Union[Sequence[Union[int, str]], npt.NDArray[np.integer[Any]]],
    positions: npt.ArrayLike,
) -> None:
    """Writes a structure file in atomfile's native writer's layout, through a temporary file
    renamed over the target, so that a failed or interrupted write leaves the old file whole.
    ValueError or TypeError for input that does not fit or a path that ends in blanks (nothing
    is written), the OSError of the errno, with the file name, when the file cannot be
    written."""
