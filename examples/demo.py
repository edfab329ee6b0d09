"""Open tight-binding chain: fill the Hamiltonian element by element, diagonalise it,
print the eigen decomposition and compare the band energies, taken at full precision with
linops_numpy, with the analytic result."""

import math
import os
import sys
import tempfile

import atomfile
import linops
import linops_numpy

N_SITES = 6
HOPPING = 1.0  # t
ONSITE = 0.0  # epsilon
TOLERANCE = 1e-13  # the eigenvalues come at full precision


def main():
    h = linops.HamiltonianReal()
    h.zeros(N_SITES, N_SITES)
    for i in range(N_SITES):
        h.set(i, i, ONSITE)
        if i + 1 < N_SITES:
            h.set(i, i + 1, -HOPPING)
            h.set(i + 1, i, -HOPPING)

    print("Open tight-binding chain of %d sites, t = %g" % (N_SITES, HOPPING))
    print("Hamiltonian:", flush=True)
    h.print()

    print("Hermitian:", h.is_hermitian(), flush=True)
    h.eigen()
    # print_eigen writes to file descriptor 1, for looking at; the numbers come from linops_numpy.
    print("Eigenvalues (column) and eigenvectors (matrix):", flush=True)
    h.print_eigen()
    computed, _ = linops_numpy.eigen_result(h)

    # Open chain: E_k = epsilon - 2 t cos(k pi / (N + 1)), k = 1..N, ascending in k.
    exact = [ONSITE - 2.0 * HOPPING * math.cos(k * math.pi / (N_SITES + 1)) for k in range(1, N_SITES + 1)]
    print("   k   computed              exact                 diff")
    worst = 0.0
    for k, (e_num, e_exact) in enumerate(zip(computed, exact), start=1):
        worst = max(worst, abs(e_num - e_exact))
        print("%4d  %+.15f  %+.15f  %.1e" % (k, e_num, e_exact, abs(e_num - e_exact)))
    print("largest difference: %.1e (tolerance %.0e)" % (worst, TOLERANCE))

    # det(H + 3I) is the product of (E_k + 3): a check at full precision.
    shifted = linops.OperatorReal()
    shifted.eye(N_SITES, N_SITES)
    shifted = h + shifted + shifted + shifted  # H + 3I is positive definite
    product = 1.0
    for e in exact:
        product *= e + 3.0
    print("det(H + 3I) = %.10f, product of (E_k + 3) = %.10f" % (shifted.det(), product))

    # The structure-file module checks a water molecule in its cell, then a damaged copy:
    # a bad file raises, naming the line and the item, and the session goes on.
    water = os.path.join(os.path.dirname(os.path.abspath(__file__)), "water.xyz")
    atomfile.read_xyz(water)
    print("water.xyz: well formed")
    with open(water) as f:
        damaged_text = f.read().replace("5.756950", "5.75x950")
    damaged = os.path.join(tempfile.mkdtemp(), "damaged.xyz")
    with open(damaged, "w") as f:
        f.write(damaged_text)
    try:
        atomfile.read_xyz(damaged)
        rejected = False
    except ValueError as error:
        print("damaged copy refused:", str(error).replace(os.path.dirname(damaged) + os.sep, ""))
        rejected = True

    ok = worst < TOLERANCE and abs(shifted.det() - product) < 1e-9 * product
    print("agreement with the analytic band:", "yes" if ok else "NO")
    sys.exit(0 if ok and rejected else 1)


if __name__ == "__main__":
    main()
