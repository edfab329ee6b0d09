# Type stubs for the atomfile extension module.

from typing import Any, Dict

__test__: Dict[Any, Any]

def read_xyz(xyz_file_in: str, /) -> None:
    """Reads and checks an XYZ structure file whose second line carries the 3 x 3 cell.

    Returns None. Raises FileNotFoundError, PermissionError, IsADirectoryError (or another
    OSError) when the file cannot be opened or read; ValueError
    'File "PATH", line N, ITEM: expected WHAT, found TEXT' for malformed content; MemoryError;
    TypeError when the argument is not exactly a str."""
