"""Open tight-binding chain: fill the Hamiltonian element by element, diagonalise it,
print the eigen decomposition and compare the band energies with the analytic result."""
import math
import sys

import linops
from linops_output import captured_output, parse_matrix

N_SITES = 6
HOPPING = 1.0  # t
ONSITE = 0.0   # epsilon
TOLERANCE = 1e-3  # the printed eigenvalues carry five significant digits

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
# print_eigen writes to file descriptor 1; capture it once, show it and read the numbers.
text = captured_output(h.print_eigen)
print("Eigenvalues (column) and eigenvectors (matrix):")
print(text, end="")
lines = text.splitlines()
computed = [row[0] for row in parse_matrix(lines[:N_SITES])]

# Open chain: E_k = epsilon - 2 t cos(k pi / (N + 1)), k = 1..N, ascending in k.
exact = [ONSITE - 2.0 * HOPPING * math.cos(k * math.pi / (N_SITES + 1))
         for k in range(1, N_SITES + 1)]
print("   k    computed       exact        diff")
worst = 0.0
for k, (e_num, e_exact) in enumerate(zip(computed, exact), start=1):
    worst = max(worst, abs(e_num - e_exact))
    print("%4d  %+.6f   %+.6f   %.1e" % (k, e_num, e_exact, abs(e_num - e_exact)))
print("largest difference: %.1e (tolerance %.0e)" % (worst, TOLERANCE))

# det(H + 3I) is the product of (E_k + 3): a check at full precision.
shifted = linops.OperatorReal()
shifted.eye(N_SITES, N_SITES)
shifted = h + shifted + shifted + shifted  # H + 3I is positive definite
product = 1.0
for e in exact:
    product *= e + 3.0
print("det(H + 3I) = %.10f, product of (E_k + 3) = %.10f" % (shifted.det(), product))

ok = worst < TOLERANCE and abs(shifted.det() - product) < 1e-9 * product
print("agreement with the analytic band:", "yes" if ok else "NO")
sys.exit(0 if ok else 1)
