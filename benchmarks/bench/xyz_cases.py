"""atomfile.read_xyz against numpy.loadtxt, ASE and the read-and-scan bound."""

import json
import os
import subprocess
import sys

from . import xyz_files
from .timing import Case
from .xyz_readers import READERS

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMPLE_ASE_MAX = 10**3  # beyond this ASE's quadratic reference reader takes minutes


def _child(reader, cell_path, plain_path, timeout=600):
    proc = subprocess.run([sys.executable, "-m", "bench.xyz_memory", reader, cell_path, plain_path],
                          cwd=HERE, capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        return {"error": "exit status %d: %s" % (proc.returncode, proc.stderr.strip()[-500:])}
    return json.loads(proc.stdout)


def reader_names(natom):
    names = ["atomfile.read_xyz", "numpy.loadtxt", "ase.io.read (extxyz)"]
    if natom <= SIMPLE_ASE_MAX:
        names.append("ase.io.read (plain xyz)")
    names.append("read + find line ends")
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
        yield Case("read_xyz", natom, contenders, unit_bytes=os.path.getsize(cell_path),
                   unit_items=natom, note="warm page cache")
