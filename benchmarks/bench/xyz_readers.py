"""The readers compared on one structure: each takes (cell-layout path, plain XYZ path)."""

import os
import shutil
import subprocess

PIECE_BYTES = 128 * 1024
C_COUNT_LINES = "read + count lines in C (128 KiB pieces)"
C_WRITE_SYNCED = "write + fsync + rename in C"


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


def read_and_count_lines(cell_path, plain_path):
    """The bound of `wc -l`: the file read in 128 KiB pieces into one reused buffer and the line
    feeds of each piece counted (by numpy, which counts as fast as wc's own loop; bytearray.count
    takes three times as long)."""
    import numpy as np

    buf = bytearray(PIECE_BYTES)
    view = np.frombuffer(buf, np.uint8)

    def run():
        lines = 0
        with open(cell_path, "rb", buffering=0) as f:
            while True:
                n = f.readinto(buf)
                if not n:
                    return lines
                lines += int(np.count_nonzero(view[:n] == 10))

    return run


def _floor():
    try:
        import bench_floor
    except ImportError:  # built by ./benchmarks/run; absent when run.py is started by hand
        return None
    return bench_floor


def c_count_lines(cell_path, plain_path):
    """The same bound in C (the floor module): read(2) into a 128 KiB buffer and a plain loop
    over its bytes. None without the floor module."""
    floor = _floor()
    if floor is None:
        return None
    return lambda: floor.count_lines(cell_path)


def c_write_synced(path, data):
    """The writer's bound in C (the floor module): the same bytes written to a new file, synced,
    closed and renamed over the old one, as write_xyz replaces a file. None without the floor
    module."""
    floor = _floor()
    if floor is None:
        return None
    return lambda: floor.write_synced(path, data)


def wc_lines(cell_path, plain_path):
    """`wc -l` itself, as a process: its start (about 0.5 ms) included. None without wc."""
    wc = shutil.which("wc")
    if wc is None:
        return None
    return lambda: subprocess.run([wc, "-l", cell_path], stdout=subprocess.DEVNULL, check=True)


READERS = {
    "atomfile.read_xyz": atomfile_read,
    "numpy.loadtxt": numpy_loadtxt,
    "ase.io.read (extxyz)": ase_read,
    "ase.io.read (plain xyz)": ase_simple_read,
    "read + find line ends": read_and_scan,
    "read + count lines (128 KiB pieces)": read_and_count_lines,
}
