"""Two spins 1/2 coupled by the Heisenberg exchange H = J S1.S2, in a field along z.

In the basis |uu>, |ud>, |du>, |dd> (u = spin up, d = spin down),
    S1.S2 = Sz1 Sz2 + (S+1 S-2 + S-1 S+2) / 2,
which is real. With S = S1 + S2, S1.S2 = (S(S+1) - 3/2) / 2: the singlet (S = 0) lies at
-3J/4 and the triplet (S = 1) at +J/4. A field B (Zeeman term B Sz, g mu_B = 1) splits the
triplet into J/4 - B, J/4, J/4 + B and leaves the singlet alone.

The spin operators are built as 4 x 4 matrices and multiplied with linops; a number c
multiplies an operator as the diagonal operator c I."""

import math

from linops_output import eigen_result

import linops

J = 1.0
FIELD = 0.3  # B, below J so the singlet stays the ground state
TOLERANCE = 1e-3  # the printed values carry five significant digits
DIM = 4


def spin_z(bit):
    return 0.5 if bit == 0 else -0.5  # bit 0 = up


def single_site(kind, site):
    """Sz, S+ or S- of one site (site 0 is the left spin of |s0 s1>)."""
    op = linops.OperatorReal()
    op.zeros(DIM, DIM)
    for state in range(DIM):
        bits = [(state >> 1) & 1, state & 1]
        if kind == "z":
            op.set(state, state, spin_z(bits[site]))
        elif kind == "+" and bits[site] == 1:  # S+ raises a down spin
            bits[site] = 0
            op.set(bits[0] * 2 + bits[1], state, 1.0)
        elif kind == "-" and bits[site] == 0:
            bits[site] = 1
            op.set(bits[0] * 2 + bits[1], state, 1.0)
    return op


def scalar(c):
    op = linops.OperatorReal()
    op.eye(DIM, DIM)
    for i in range(DIM):
        op.set(i, i, c)
    return op


def main():
    sz1, sp1, sm1 = (single_site(k, 0) for k in "z+-")
    sz2, sp2, sm2 = (single_site(k, 1) for k in "z+-")
    exchange = scalar(J) * (sz1 * sz2 + scalar(0.5) * (sp1 * sm2 + sm1 * sp2))

    h = exchange
    print("H = J S1.S2:", flush=True)
    h.print()
    assert h.is_symmetric()
    h.eigen()
    energies, vectors = eigen_result(h)
    print("energies:", " ".join("%+.4f" % e for e in energies))
    expected = [-0.75 * J] + [0.25 * J] * 3
    assert all(abs(e - x) < TOLERANCE for e, x in zip(energies, expected)), energies
    print(
        "singlet %+.4f (exact %+.4f), triplet %+.4f x3 (exact %+.4f)" % (energies[0], -0.75 * J, energies[1], 0.25 * J)
    )

    # The singlet is (|ud> - |du>) / sqrt(2), up to a global sign.
    singlet = [row[0] for row in vectors]
    print("singlet vector:", " ".join("%+.4f" % a for a in singlet))
    s = 1.0 / math.sqrt(2.0)
    assert abs(singlet[0]) < TOLERANCE and abs(singlet[3]) < TOLERANCE
    assert abs(abs(singlet[1]) - s) < TOLERANCE and abs(singlet[1] + singlet[2]) < TOLERANCE

    # Zeeman splitting of the triplet.
    zeeman = h + scalar(FIELD) * (sz1 + sz2)
    zeeman.eigen()
    energies_b, _ = eigen_result(zeeman)
    expected_b = sorted([-0.75 * J, 0.25 * J - FIELD, 0.25 * J, 0.25 * J + FIELD])
    print("in the field B = %g:" % FIELD, " ".join("%+.4f" % e for e in energies_b))
    assert all(abs(e - x) < TOLERANCE for e, x in zip(energies_b, expected_b)), energies_b
    print("singlet and triplet energies reproduced")


if __name__ == "__main__":
    main()
