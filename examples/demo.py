"""Tight-binding chain: build the Hamiltonian element by element, diagonalise it and
compare the band energies with the analytic result."""
import math

import linops

N_SITES = 6
HOPPING = 1.0  # t, in units of the on-site energy scale
ONSITE = 0.0   # epsilon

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
print("Eigenvalues (column) and eigenvectors (matrix):", flush=True)
h.print_eigen()

# Open chain: E_k = epsilon - 2 t cos(k pi / (N + 1)), k = 1..N.
exact = sorted(ONSITE - 2.0 * HOPPING * math.cos(k * math.pi / (N_SITES + 1))
               for k in range(1, N_SITES + 1))
print("Exact band energies:")
for e in exact:
    print("  %+.6f" % e)

# The trace of H times its inverse (shifted away from singularity) checks the linear algebra.
shifted = linops.OperatorReal()
shifted.eye(N_SITES, N_SITES)
shifted = h + shifted + shifted + shifted  # H + 3 I is positive definite
print("det(H + 3I) = %.6f" % shifted.det())
product = 1.0
for e in exact:
    product *= e + 3.0
print("product of (E_k + 3) = %.6f" % product)
