"""Level statistics of random matrices: the ratio of consecutive level spacings,
r_n = min(s_n, s_n+1) / max(s_n, s_n+1), needs no unfolding of the spectrum. Its mean is
about 0.5307 for the Gaussian orthogonal ensemble (real symmetric matrices), 0.5996 for the
Gaussian unitary ensemble (complex Hermitian matrices) and 2 ln 2 - 1 = 0.3863 for
uncorrelated (Poisson) levels: level repulsion shows as a larger mean ratio.

The random elements come from linops' normal fill; A + A^T (for the complex flavour the
conjugate transpose) is exactly symmetric (Hermitian), so eigen takes the symmetric solver.

With --plot FILE (and matplotlib installed) the histograms of r are saved as a figure against
the Wigner-like surmise for the ratio, P(r) = 2 (r + r^2)^b / (Z_b (1 + r + r^2)^(1 + 3b/2))
on [0, 1] (b = 1 for GOE, 2 for GUE), and 2 / (1 + r)^2 for Poisson levels."""

import argparse
import math
import random
import sys

import linops
from linops_numpy import eigen_result

SIZE = 250
SAMPLES = 6
TOLERANCE = 0.03  # a few standard errors of the mean ratio for SAMPLES x SIZE levels
EXPECTED = {"GOE": 0.5307, "GUE": 0.5996, "Poisson": 2.0 * math.log(2.0) - 1.0}


def spacing_ratios(levels):
    levels = sorted(levels)
    gaps = [b - a for a, b in zip(levels, levels[1:])]
    return [min(s, t) / max(s, t) for s, t in zip(gaps, gaps[1:]) if max(s, t) > 0]


def mean_spacing_ratio(levels):
    ratios = spacing_ratios(levels)
    return sum(ratios) / len(ratios)


def surmise(name, r):
    """The Wigner-like surmise for the ratio on [0, 1] (Poisson: 2 / (1 + r)^2)."""
    if name == "Poisson":
        return 2.0 / (1.0 + r) ** 2
    beta, z = {"GOE": (1, 8.0 / 27.0), "GUE": (2, 4.0 * math.pi / (81.0 * math.sqrt(3.0)))}[name]
    return 2.0 * (r + r * r) ** beta / (z * (1.0 + r + r * r) ** (1.0 + 1.5 * beta))


def plot(ratios, path):
    try:
        import matplotlib  # type: ignore[import-not-found,unused-ignore]

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt  # type: ignore[import-not-found,unused-ignore]
    except ImportError:
        print("matplotlib is not installed: no plot written")
        return
    fig, ax = plt.subplots(figsize=(5, 4))
    grid = [i / 200.0 for i in range(201)]
    for (name, values), color in zip(ratios.items(), ["tab:blue", "tab:red", "tab:grey"]):
        ax.hist(values, bins=25, range=(0.0, 1.0), density=True, alpha=0.35, color=color, label=name)
        ax.plot(grid, [surmise(name, r) for r in grid], color=color)
    ax.set_xlabel("r = min(s_n, s_n+1) / max(s_n, s_n+1)")
    ax.set_ylabel("P(r)")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    print("plot written to %s" % path)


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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="FILE", help="save the histograms as a figure (matplotlib)")
    args = parser.parse_args(argv)
    rng = random.Random(1)
    spectra = {
        "GOE": [gaussian_ensemble(linops.OperatorReal) for _ in range(SAMPLES)],
        "GUE": [gaussian_ensemble(linops.OperatorComplex) for _ in range(SAMPLES)],
        "Poisson": [poisson_levels(rng) for _ in range(SAMPLES)],
    }
    results = {name: [mean_spacing_ratio(levels) for levels in samples] for name, samples in spectra.items()}

    print("%d matrices of size %d per ensemble" % (SAMPLES, SIZE))
    print("ensemble   <r>      expected")
    for name, values in results.items():
        mean = sum(values) / len(values)
        print("%-8s   %.4f   %.4f" % (name, mean, EXPECTED[name]))
        assert abs(mean - EXPECTED[name]) < TOLERANCE, (name, mean)
    means = {name: sum(values) / len(values) for name, values in results.items()}
    assert means["GUE"] > means["GOE"] > means["Poisson"]
    print("level repulsion: GUE > GOE > Poisson")
    if args.plot:
        plot(
            {name: [r for levels in samples for r in spacing_ratios(levels)] for name, samples in spectra.items()},
            args.plot,
        )


if __name__ == "__main__":
    main(sys.argv[1:])
