# Type stubs for the atomfile extension module.

from typing import Any, Dict

__test__: Dict[Any, Any]

def read_xyz(xyz_file_in: str, /) -> None: ...
