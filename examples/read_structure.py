"""Read a structure file with its cell: graphene's two-atom hexagonal cell.

atomfile.read_xyz checks the file (count line, cell line, one line per atom with the atomic
number and Cartesian coordinates in angstrom) and raises on anything malformed; it returns
nothing, so the script then takes the numbers from the checked file itself. The rows of the
cell line are the cell vectors a1, a2, a3. With them linops gives the cell volume
(|det A|), the fractional coordinates (r A^-1) and, through the periodic images, each atom's
neighbours, all compared with the analytic values for a honeycomb lattice of constant a:
volume a^2 c sqrt(3)/2, the second atom at (1/3, 1/3, 0), three neighbours at a/sqrt(3)."""

import math
import os
import shutil
import tempfile

import atomfile
import linops

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, "graphene.xyz")
A, C = 2.46, 10.0  # lattice constant and cell height (vacuum), angstrom
TOLERANCE = 1e-6
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O"}


def load(path):
    """(cell rows, [(Z, (x, y, z))]) of a file that atomfile.read_xyz has accepted."""
    atomfile.read_xyz(path)
    with open(path) as f:
        lines = [line for line in f if line.strip()]
    natom = int(lines[0].split()[0])
    values = lines[1].replace("|", " ").split()[1:]
    cell = [[float(x) for x in values[3 * i : 3 * i + 3]] for i in range(3)]
    atoms = []
    for line in lines[2 : 2 + natom]:
        z, x, y, w = line.split()[:4]
        atoms.append((int(z), (float(x), float(y), float(w))))
    return cell, atoms


def operator(rows):
    op = linops.OperatorReal()
    op.set_size(len(rows), len(rows[0]))
    for i, row in enumerate(rows):
        for j, x in enumerate(row):
            op.set(i, j, x)
    return op


def main():
    cell, atoms = load(PATH)
    print("%s: %d atoms, %s" % (os.path.basename(PATH), len(atoms), " ".join(SYMBOLS.get(z, str(z)) for z, _ in atoms)))
    lattice = operator(cell)
    volume = abs(lattice.det())
    print("cell volume %.6f A^3 (a^2 c sqrt(3)/2 = %.6f)" % (volume, A * A * C * math.sqrt(3) / 2))
    assert abs(volume - A * A * C * math.sqrt(3) / 2) < 1e-9 * volume

    to_fractional = lattice.inverse()
    for k, (_, r) in enumerate(atoms, start=1):
        f = operator([r]) * to_fractional  # a row vector times A^-1
        frac = [f.get(0, j) for j in range(3)]
        print("atom %d fractional (%.6f, %.6f, %.6f)" % ((k,) + tuple(frac)))
    expected = [1.0 / 3.0, 1.0 / 3.0, 0.0]
    assert all(abs(x - y) < TOLERANCE for x, y in zip(frac, expected))

    # Neighbours across the cell boundaries: images shifted by n1 a1 + n2 a2.
    bond = A / math.sqrt(3)
    for k, (_, r) in enumerate(atoms):
        distances = []
        for m, (_, s) in enumerate(atoms):
            for n1 in (-1, 0, 1):
                for n2 in (-1, 0, 1):
                    if m == k and n1 == n2 == 0:
                        continue
                    image = [s[j] + n1 * cell[0][j] + n2 * cell[1][j] for j in range(3)]
                    distances.append(math.sqrt(sum((image[j] - r[j]) ** 2 for j in range(3))))
        nearest = sorted(distances)[:3]
        print(
            "atom %d: nearest neighbours at %s A (a/sqrt(3) = %.6f)"
            % (k + 1, ", ".join("%.6f" % d for d in nearest), bond)
        )
        assert all(abs(d - bond) < 1e-4 for d in nearest)
        assert sorted(distances)[3] > bond + 0.5  # and only three of them

    # A damaged copy is refused with the file, the line and what was found.
    scratch = tempfile.mkdtemp()
    try:
        broken = os.path.join(scratch, "broken.xyz")
        with open(PATH) as f:
            text = f.read()
        with open(broken, "w") as f:
            f.write(text.replace("1.23 0.", "1.23 O."))  # letter O for digit 0
        try:
            atomfile.read_xyz(broken)
        except ValueError as err:
            print("damaged copy refused:", str(err).replace(scratch + os.sep, ""))
        else:
            raise AssertionError("a damaged file was accepted")
    finally:
        shutil.rmtree(scratch)
    print("cell, fractional coordinates and bonds agree with the honeycomb lattice")


if __name__ == "__main__":
    main()
