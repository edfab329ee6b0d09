"""atomfile.read_xyz against numpy.loadtxt, ASE, the read-and-scan and line-count bounds (in
Python and in C) and `wc -l` itself; ASE's reading through the package's plugin against its own
extxyz reader; a trajectory through iter_frames against as many single reads;
atomfile_numpy.write_xyz against reading what it wrote and against the C bound of writing the
same bytes."""

import json
import os
import subprocess
import sys

from . import xyz_files, xyz_readers
from .timing import Case
from .xyz_readers import READERS

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMPLE_ASE_MAX = 10**3  # beyond this ASE's quadratic reference reader takes minutes


def _child(reader, cell_path, plain_path, timeout=600):
    proc = subprocess.run(
        [sys.executable, "-m", "bench.xyz_memory", reader, cell_path, plain_path],
        cwd=HERE,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    if proc.returncode != 0:
        return {"error": "exit status %d: %s" % (proc.returncode, proc.stderr.strip()[-500:])}
    return json.loads(proc.stdout)


def reader_names(natom):
    names = ["atomfile.read_xyz", "numpy.loadtxt", "ase.io.read (extxyz)"]
    if natom <= SIMPLE_ASE_MAX:
        names.append("ase.io.read (plain xyz)")
    names.append("read + find line ends")
    names.append("read + count lines (128 KiB pieces)")
    return names


def prepare(data_dir, sizes):
    """Makes the files, then reads each once per reader in a child process: that gives the
    peak memory and proves the file readable before a failure could end this process."""
    files, memory = {}, {}
    for natom in sizes:
        files[natom] = xyz_files.make(data_dir, natom)
        memory[natom] = {name: _child(name, *files[natom]) for name in reader_names(natom)}
    return files, memory


def cases(files, memory, atomfile_ok):
    for natom, (cell_path, plain_path) in sorted(files.items()):
        names = [n for n in reader_names(natom) if atomfile_ok or n != "atomfile.read_xyz"]
        if "error" in memory[natom].get("atomfile.read_xyz", {}):
            names = [n for n in names if n != "atomfile.read_xyz"]
        contenders = [(name, READERS[name](cell_path, plain_path)) for name in names]
        c_lines = xyz_readers.c_count_lines(cell_path, plain_path)
        if c_lines is not None:
            contenders.append((xyz_readers.C_COUNT_LINES, c_lines))
        wc = xyz_readers.wc_lines(cell_path, plain_path)
        if wc is not None:
            contenders.append(("wc -l (a process)", wc))
        yield Case(
            "read_xyz",
            natom,
            contenders,
            unit_bytes=os.path.getsize(cell_path),
            unit_items=natom,
            note="warm page cache",
        )


def _plugin_found():
    try:
        from ase.io.formats import ioformats
    except ImportError:
        return False
    return "varsko-xyz" in ioformats


def plugin_cases(files):
    """ase.io.read(format="varsko-xyz") against ase.io.read(format="extxyz") of the same
    structure (the plain file holds the same atoms, the cell in its comment line)."""
    if not _plugin_found():
        return
    for natom, (cell_path, plain_path) in sorted(files.items()):
        names = ["ase.io.read (varsko-xyz)", "ase.io.read (extxyz)"]
        contenders = [
            (name, (READERS[name] if name in READERS else xyz_readers.ase_varsko_read)(cell_path, plain_path))
            for name in names
        ]
        yield Case(
            "ase read",
            natom,
            contenders,
            unit_bytes=os.path.getsize(cell_path),
            unit_items=natom,
            note="warm page cache",
        )


def frame_cases(data_dir, nframes, natom):
    """Every block of a trajectory through iter_frames against read_xyz of one such block as
    many times: the same atoms read, one file open against many."""
    try:
        import atomfile_numpy
    except ImportError:
        return
    frames_path, single_path = xyz_files.make_frames(data_dir, nframes, natom)

    def frames():
        count = 0
        for _ in atomfile_numpy.iter_frames(frames_path):
            count += 1
        assert count == nframes, count

    def singles():
        for _ in range(nframes):
            atomfile_numpy.read_xyz(single_path)

    yield Case(
        "iter_frames",
        nframes,
        [("atomfile_numpy.iter_frames", frames), ("atomfile_numpy.read_xyz per block", singles)],
        unit_bytes=os.path.getsize(frames_path),
        unit_items=nframes * natom,
        note="%d frames of %d atoms, warm page cache" % (nframes, natom),
    )


WRITE_DIR = "/dev/shm" if os.path.isdir("/dev/shm") else None


def write_cases(data_dir, sizes):
    """atomfile_numpy.write_xyz of the benchmark structure against atomfile.read_xyz of the
    file it writes, the read-and-scan bound of that file and the C bound of writing its bytes
    (write, fsync, close, rename). The file goes to tmpfs where
    there is one, so that the disk's sync does not hide the formatting."""
    try:
        import numpy as np

        import atomfile  # noqa: F401
        import atomfile_numpy
    except ImportError:
        return
    for natom in sizes:
        rng = np.random.default_rng(natom)
        z = rng.integers(1, 87, natom)
        xyz = rng.random((natom, 3)) * xyz_files.EDGE
        cell = np.eye(3) * xyz_files.EDGE
        path = os.path.join(WRITE_DIR or data_dir, "varsko_bench_write_%d.xyz" % natom)
        atomfile_numpy.write_xyz(path, cell, z, xyz)
        contenders = [
            (
                "atomfile_numpy.write_xyz",
                lambda path=path, z=z, xyz=xyz, cell=cell: atomfile_numpy.write_xyz(path, cell, z, xyz),
            ),
            ("atomfile.read_xyz of the written file", READERS["atomfile.read_xyz"](path, path)),
            ("read + find line ends", READERS["read + find line ends"](path, path)),
        ]
        with open(path, "rb") as f:
            written = f.read()
        bound = xyz_readers.c_write_synced(path, written)
        if bound is not None:
            contenders.append((xyz_readers.C_WRITE_SYNCED, bound))
        yield Case(
            "write_xyz",
            natom,
            contenders,
            unit_bytes=os.path.getsize(path),
            unit_items=natom,
            note="into %s, warm page cache" % ("tmpfs" if WRITE_DIR else "the data folder"),
        )
