"""The band structure of graphene in the nearest-neighbour tight-binding model, along the
path Gamma - K - M - Gamma: one 2 x 2 Bloch Hamiltonian per k-point,

    H(k) = [[0, -t f(k)], [-t conj(f(k)), 0]],   f(k) = sum_j exp(i k . delta_j),

over the three vectors delta_j from an atom to its neighbours. The bands are +-t |f(k)|, and
they touch at K (the Dirac point). All k-points go to linops_numpy.eigvalsh as one stack of
shape (k-points, 2, 2), spread over threads; the values are checked against the analytic
bands. With --plot FILE (and matplotlib installed) the bands are saved as a figure."""

import argparse
import sys

import numpy as np

import linops_numpy

HOPPING = 2.7  # eV
BOND = 1.42  # carbon-carbon distance, angstrom
POINTS = 600  # k-points on the whole path
NEIGHBOURS = BOND * np.array([[0.0, 1.0], [np.sqrt(3) / 2, -0.5], [-np.sqrt(3) / 2, -0.5]])


def k_path(points):
    """(k-points, distance along the path, tick positions) of Gamma - K - M - Gamma."""
    a = BOND * np.sqrt(3)  # lattice constant
    corners = {
        "Gamma": np.zeros(2),
        "K": np.array([4 * np.pi / (3 * a), 0.0]),
        "M": np.array([np.pi / a, np.pi / (np.sqrt(3) * a)]),
    }
    legs = [("Gamma", "K"), ("K", "M"), ("M", "Gamma")]
    lengths = [float(np.linalg.norm(corners[b] - corners[a_])) for a_, b in legs]
    ks, ticks = [], [0.0]
    for (start, end), length in zip(legs, lengths):
        count = max(2, int(round(points * length / sum(lengths))))
        t = np.linspace(0.0, 1.0, count, endpoint=False)[:, None]
        ks.append(corners[start] + t * (corners[end] - corners[start]))
        ticks.append(ticks[-1] + length)
    ks.append(corners["Gamma"][None, :])
    k = np.vstack(ks)
    distance = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(k, axis=0), axis=1))])
    return k, distance, ticks


def structure_factor(k):
    return np.exp(1j * k @ NEIGHBOURS.T).sum(axis=1)


def bloch_hamiltonians(k):
    f = structure_factor(k)
    h = np.zeros((len(k), 2, 2), dtype=complex)
    h[:, 0, 1] = -HOPPING * f
    h[:, 1, 0] = -HOPPING * np.conj(f)
    return h


def bands(k):
    return linops_numpy.eigvalsh(bloch_hamiltonians(k))


def plot(distance, energies, ticks, path):
    try:
        import matplotlib  # type: ignore[import-not-found,unused-ignore]

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt  # type: ignore[import-not-found,unused-ignore]
    except ImportError:
        print("matplotlib is not installed: no plot written")
        return
    fig, ax = plt.subplots(figsize=(5, 4))
    ax.plot(distance, energies, color="tab:blue")
    ax.set_xticks(ticks)
    ax.set_xticklabels(["$\\Gamma$", "K", "M", "$\\Gamma$"])
    ax.set_xlim(ticks[0], ticks[-1])
    ax.axhline(0.0, color="grey", lw=0.5)
    ax.set_ylabel("energy (eV)")
    ax.set_title("graphene, nearest-neighbour tight binding")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    print("plot written to %s" % path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="FILE", help="save the bands as a figure (matplotlib)")
    args = parser.parse_args(argv)
    k, distance, ticks = k_path(POINTS)
    energies = bands(k)
    exact = HOPPING * np.abs(structure_factor(k))
    error = np.max(np.abs(energies - np.stack([-exact, exact], axis=1)))
    assert energies.shape == (len(k), 2)
    assert error < 1e-13, error
    gap_at_k = energies[np.argmin(exact), 1] - energies[np.argmin(exact), 0]
    assert gap_at_k < 1e-12, gap_at_k
    width = energies[0, 1] - energies[0, 0]
    assert abs(width - 6 * HOPPING) < 1e-12  # 2 x 3t at Gamma
    print("graphene: %d k-points on Gamma-K-M-Gamma" % len(k))
    print("band width at Gamma: %.4f eV (6t = %.4f eV)" % (width, 6 * HOPPING))
    print("gap at K: %.1e eV" % gap_at_k)
    print("largest deviation from +-t|f(k)|: %.1e eV" % error)
    if args.plot:
        plot(distance, energies, ticks, args.plot)


if __name__ == "__main__":
    main(sys.argv[1:])
