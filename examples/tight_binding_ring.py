"""Periodic tight-binding ring: the band energies are the cosine band
E(k) = epsilon - 2 t cos(k a), sampled at the N allowed momenta k a = 2 pi m / N.

Builds H for a ring of N sites, diagonalises it with eigen and takes the eigenvalues and
eigenvectors at full precision with linops_numpy.eigen_result."""

import math

import linops
from linops_numpy import eigen_result

N_SITES = 12
HOPPING = 1.0  # t
ONSITE = 0.5  # epsilon
TOLERANCE = 1e-12  # full precision: degenerate pairs agree to rounding


def ring_hamiltonian(n, t, eps):
    h = linops.HamiltonianReal()
    h.zeros(n, n)
    for i in range(n):
        j = (i + 1) % n  # the bond from the last site back to the first closes the ring
        h.set(i, i, eps)
        h.set(i, j, -t)
        h.set(j, i, -t)
    return h


def main():
    h = ring_hamiltonian(N_SITES, HOPPING, ONSITE)
    assert h.is_hermitian()
    h.eigen()
    energies, vectors = eigen_result(h)

    band = sorted(ONSITE - 2.0 * HOPPING * math.cos(2.0 * math.pi * m / N_SITES) for m in range(N_SITES))
    print("Ring of %d sites, t = %g, epsilon = %g" % (N_SITES, HOPPING, ONSITE))
    print("  numerical    cosine band")
    for e_num, e_band in zip(energies, band):
        print("  %+.5f    %+.5f" % (e_num, e_band))
        assert abs(e_num - e_band) < TOLERANCE, (e_num, e_band)

    # Band edges: the bandwidth is 4t, centred on epsilon.
    width = energies[-1] - energies[0]
    print("bandwidth %.5f (4t = %.5f)" % (width, 4.0 * HOPPING))
    assert abs(width - 4.0 * HOPPING) < TOLERANCE

    # The ground state is the k = 0 Bloch state: the same amplitude 1/sqrt(N) on every site
    # (up to a global sign).
    ground = [row[0] for row in vectors]
    amplitude = 1.0 / math.sqrt(N_SITES)
    print("ground-state amplitudes:", " ".join("%+.4f" % a for a in ground))
    assert all(abs(abs(a) - amplitude) < TOLERANCE for a in ground)
    assert len(set(a > 0 for a in ground)) == 1

    # Interior levels come in degenerate pairs, +k and -k.
    for m in range(1, N_SITES // 2):
        assert abs(energies[2 * m - 1] - energies[2 * m]) < TOLERANCE
    print("cosine band reproduced")


if __name__ == "__main__":
    main()
