"""The readers compared on one structure: each takes (cell-layout path, plain XYZ path)."""

import os


def atomfile_read(cell_path, plain_path):
    import atomfile

    return lambda: atomfile.read_xyz(cell_path)


def numpy_loadtxt(cell_path, plain_path):
    import numpy as np

    return lambda: np.loadtxt(cell_path, skiprows=2)


def ase_read(cell_path, plain_path):
    # What ase.io.read picks for a .xyz name: the extended-XYZ reader, which reads plain files.
    import ase.io

    return lambda: ase.io.read(plain_path, format="extxyz")


def ase_simple_read(cell_path, plain_path):
    # ASE's reference plain reader; it pops lines off the front of a list (quadratic).
    import ase.io

    return lambda: ase.io.read(plain_path, format="xyz")


def ase_varsko_read(cell_path, plain_path):
    # The package's plugin format, as a user of ASE calls it.
    import ase.io

    return lambda: ase.io.read(cell_path, format="varsko-xyz")


def read_and_scan(cell_path, plain_path):
    """The floor for any reader: the file's bytes into memory and its line ends found."""
    buf = bytearray(os.path.getsize(cell_path))

    def run():
        with open(cell_path, "rb", buffering=0) as f:
            f.readinto(buf)
        return buf.count(b"\n")

    return run


READERS = {
    "atomfile.read_xyz": atomfile_read,
    "numpy.loadtxt": numpy_loadtxt,
    "ase.io.read (extxyz)": ase_read,
    "ase.io.read (plain xyz)": ase_simple_read,
    "read + find line ends": read_and_scan,
}
