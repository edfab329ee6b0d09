"""Level statistics of random matrices: the ratio of consecutive level spacings,
r_n = min(s_n, s_n+1) / max(s_n, s_n+1), needs no unfolding of the spectrum. Its mean is
about 0.5307 for the Gaussian orthogonal ensemble (real symmetric matrices), 0.5996 for the
Gaussian unitary ensemble (complex Hermitian matrices) and 2 ln 2 - 1 = 0.3863 for
uncorrelated (Poisson) levels: level repulsion shows as a larger mean ratio.

The random elements come from linops' normal fill; A + A^T (for the complex flavour the
conjugate transpose) is exactly symmetric (Hermitian), so eigen takes the symmetric solver."""
import math
import random

import linops
from linops_numpy import eigen_result

SIZE = 250
SAMPLES = 6
TOLERANCE = 0.03  # a few standard errors of the mean ratio for SAMPLES x SIZE levels
EXPECTED = {"GOE": 0.5307, "GUE": 0.5996, "Poisson": 2.0 * math.log(2.0) - 1.0}


def mean_spacing_ratio(levels):
    levels = sorted(levels)
    gaps = [b - a for a, b in zip(levels, levels[1:])]
    ratios = [min(s, t) / max(s, t) for s, t in zip(gaps, gaps[1:]) if max(s, t) > 0]
    return sum(ratios) / len(ratios)


def gaussian_ensemble(cls):
    a = cls()
    a.randn(SIZE, SIZE)
    h = a + a.transpose()
    assert h.is_hermitian()
    h.eigen()
    values, _ = eigen_result(h)
    assert len(values) == SIZE
    return values


def poisson_levels(rng):
    # Independent levels: the eigenvalues of a diagonal matrix of uniform random numbers.
    d = linops.OperatorReal()
    d.zeros(SIZE, SIZE)
    for i in range(SIZE):
        d.set(i, i, rng.random())
    d.eigen()
    values, _ = eigen_result(d)
    return values


def main():
    rng = random.Random(1)
    results = {
        "GOE": [mean_spacing_ratio(gaussian_ensemble(linops.OperatorReal)) for _ in range(SAMPLES)],
        "GUE": [mean_spacing_ratio(gaussian_ensemble(linops.OperatorComplex)) for _ in range(SAMPLES)],
        "Poisson": [mean_spacing_ratio(poisson_levels(rng)) for _ in range(SAMPLES)],
    }

    print("%d matrices of size %d per ensemble" % (SAMPLES, SIZE))
    print("ensemble   <r>      expected")
    for name, values in results.items():
        mean = sum(values) / len(values)
        print("%-8s   %.4f   %.4f" % (name, mean, EXPECTED[name]))
        assert abs(mean - EXPECTED[name]) < TOLERANCE, (name, mean)
    means = {name: sum(values) / len(values) for name, values in results.items()}
    assert means["GUE"] > means["GOE"] > means["Poisson"]
    print("level repulsion: GUE > GOE > Poisson")


if __name__ == "__main__":
    main()
