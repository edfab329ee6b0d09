"""Structure files for the reader benchmark: the cell-line layout that atomfile reads
("Z x y z" atom lines) and the equivalent plain XYZ file for ASE (symbol, same coordinates,
the cell in the comment line), made once per size and kept under benchmarks/.data/."""

import os

import numpy as np

FORMAT_VERSION = 1
ATOM = "%3s %15.8f %15.8f %15.8f\n"
EDGE = 100.0


def _symbols():
    from ase.data import chemical_symbols

    return chemical_symbols


def paths(data_dir, natom):
    stem = os.path.join(data_dir, "v%d_%d" % (FORMAT_VERSION, natom))
    return stem + "_cell.xyz", stem + "_plain.xyz"


def make(data_dir, natom):
    cell_path, plain_path = paths(data_dir, natom)
    if os.path.exists(cell_path) and os.path.exists(plain_path):
        return cell_path, plain_path
    os.makedirs(data_dir, exist_ok=True)
    rng = np.random.default_rng(natom)
    z = rng.integers(1, 87, natom).tolist()
    xyz = (rng.random((natom, 3)) * EDGE).tolist()
    cell = [[EDGE, 0.0, 0.0], [0.0, EDGE, 0.0], [0.0, 0.0, EDGE]]
    rows = " | ".join(" ".join("%.8f" % v for v in row) for row in cell)
    lattice = " ".join("%.8f" % v for row in cell for v in row)
    symbols = _symbols()
    _write(cell_path, "%d\ncell: %s\n" % (natom, rows), (ATOM % (zi, x, y, w) for zi, (x, y, w) in zip(z, xyz)))
    _write(
        plain_path,
        '%d\nLattice="%s" Properties=species:S:1:pos:R:3 pbc="T T T"\n' % (natom, lattice),
        (ATOM % (symbols[zi], x, y, w) for zi, (x, y, w) in zip(z, xyz)),
    )
    return cell_path, plain_path


def _write(path, header, lines):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(header)
        f.writelines(lines)
    os.replace(tmp, path)


def record_bytes(natom):
    """What the reader's record holds: three doubles and a two-character symbol per atom."""
    return natom * (3 * 8 + 2)


def make_frames(data_dir, nframes, natom):
    """A trajectory in the cell-line layout: `nframes` blocks of `natom` atoms, and one block
    of the same size alone, for the single reads it is measured against."""
    stem = os.path.join(data_dir, "v%d_frames_%d_%d" % (FORMAT_VERSION, nframes, natom))
    frames_path, single_path = stem + ".xyz", stem + "_single.xyz"
    if os.path.exists(frames_path) and os.path.exists(single_path):
        return frames_path, single_path
    os.makedirs(data_dir, exist_ok=True)
    rng = np.random.default_rng(nframes * natom)
    z = rng.integers(1, 87, natom).tolist()
    rows = " | ".join(" ".join("%.8f" % v for v in row) for row in np.eye(3) * EDGE)
    header = "%d\ncell: %s\n" % (natom, rows)

    def block():
        xyz = (rng.random((natom, 3)) * EDGE).tolist()
        return header + "".join(ATOM % (zi, x, y, w) for zi, (x, y, w) in zip(z, xyz))

    _write(single_path, block(), [])
    _write(frames_path, "", (block() for _ in range(nframes)))
    return frames_path, single_path
