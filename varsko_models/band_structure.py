"""Band structures along high-symmetry paths, densities of states on Monkhorst-Pack meshes,
and their plots (with matplotlib)."""

import collections
from typing import TYPE_CHECKING, Any  # noqa: F401 (type comments)

import numpy as np

from .build import bloch_hamiltonian

if TYPE_CHECKING:
    from .model import Model  # noqa: F401 (type comments)

BandPath = collections.namedtuple("BandPath", "kpoints distances ticks labels")
BandPath.__doc__ = """k-points along a path: kpoints (nk, 3) Cartesian (1/angstrom, 2 pi included),
distances (nk,) along the path, ticks (the distances of the labelled points) and labels."""
Bands = collections.namedtuple("Bands", "distances energies ticks labels kpoints")
Bands.__doc__ = """The bands along a path: distances (nk,), energies (nk, n) ascending at each
k-point, ticks and labels of the labelled points, kpoints (nk, 3) Cartesian."""
Dos = collections.namedtuple("Dos", "energies dos")
Dos.__doc__ = """energies (ne,) and the density of states there, states per energy per cell."""

# The number of Hamiltonians diagonalised at once for a density of states.
DOS_CHUNK = 256


def _labels(path, where):
    if isinstance(path, str):
        if "," in path:
            raise ValueError(
                "%s: a path of several pieces (%r) needs ASE's bandpath (no special_points)" % (where, path)
            )
        # "GKMG" or "GXMG": one letter a point, a digit or lower case letter joined to it.
        labels = []
        for ch in path:
            if ch.isupper() or not labels:
                labels.append(ch)
            else:
                labels[-1] += ch
        return labels
    return [str(label) for label in path]


def bandpath(model, path, npoints=200, special_points=None):
    # type: (Model, Any, int, Any) -> BandPath
    """The k-points of a path through labelled points of the model's reciprocal cell.

    path : the labels in order, "GKMG" or ["G", "K", "M", "G"].
    npoints : about this many k-points in all, spread over the legs by their lengths (each
        leg at least 2, the last point added at the end).
    special_points : {label: fractional coordinates (3,)} in units of the reciprocal cell's
        rows. Without it ASE (where installed) gives its special points of the cell, with the
        model's periodic axes, and its own sampling (ase.cell.Cell.bandpath).
    """
    where = "bandpath()"
    if isinstance(npoints, bool) or not isinstance(npoints, (int, np.integer)) or npoints < 2:
        raise ValueError("%s: npoints must be an integer from 2, got %r" % (where, npoints))
    if special_points is None:
        return _ase_bandpath(model, path, int(npoints))
    labels = _labels(path, where)
    if len(labels) < 2:
        raise ValueError("%s: path must name at least two points, got %r" % (where, path))
    corners = []
    for label in labels:
        if label not in special_points:
            raise ValueError(
                "%s: path point %r is not in special_points (%s)" % (where, label, ", ".join(special_points))
            )
        point = np.array(special_points[label], dtype=float)
        if point.shape != (3,):
            raise ValueError(
                "%s: special_points[%r] must be 3 fractional coordinates, got shape %s" % (where, label, point.shape)
            )
        corners.append(point @ model.reciprocal_cell)
    lengths = [float(np.linalg.norm(b - a)) for a, b in zip(corners[:-1], corners[1:])]
    total = sum(lengths)
    if total == 0:
        raise ValueError("%s: every point of the path is the same k-point" % where)
    ks, ticks = [], [0.0]
    for a, b, length in zip(corners[:-1], corners[1:], lengths):
        count = max(2, int(round(npoints * length / total)))
        t = np.linspace(0.0, 1.0, count, endpoint=False)[:, None]
        ks.append(a + t * (b - a))
        ticks.append(ticks[-1] + length)
    ks.append(corners[-1][None, :])
    k = np.vstack(ks)
    distances = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(k, axis=0), axis=1))])
    return BandPath(k, distances, ticks, labels)


def _ase_bandpath(model, path, npoints):
    try:
        from ase.cell import Cell  # type: ignore[import-not-found,unused-ignore]
    except ImportError:
        raise ValueError(
            "bandpath(): ASE is not installed, so give the points: special_points={label: fractional coordinates}"
        ) from None
    bp = Cell(model.cell).bandpath(path, npoints=npoints, pbc=model.pbc)
    k = np.asarray(bp.kpts) @ model.reciprocal_cell
    x, ticks, labels = bp.get_linear_kpoint_axis()
    # ASE's axis is in its own units (1/angstrom without 2 pi): scale to ours.
    total = float(np.sum(np.linalg.norm(np.diff(k, axis=0), axis=1)))
    scale = total / x[-1] if x[-1] > 0 else 1.0
    return BandPath(k, np.asarray(x) * scale, [float(t) * scale for t in ticks], list(labels))


def bands(model, path, npoints=200, special_points=None, gauge="lattice"):
    # type: (Model, Any, int, Any, str) -> Bands
    """The band structure along a path: a BandPath, or the labels that bandpath takes (with
    npoints and special_points). Every k-point is solved in one linops_numpy.eigvalsh call."""
    import linops_numpy

    if not isinstance(path, BandPath):
        path = bandpath(model, path, npoints, special_points)
    energies = linops_numpy.eigvalsh(bloch_hamiltonian(model, path.kpoints, gauge=gauge))
    return Bands(path.distances, energies, path.ticks, path.labels, path.kpoints)


def monkhorst_pack(model, size, gamma=False):
    # type: (Model, Any, bool) -> np.ndarray
    """The Cartesian k-points (prod(size), 3) of the Monkhorst-Pack mesh of size (n1, n2, n3):
    fractional coordinates (2 m - n - 1) / (2 n), m = 1..n, on each axis; gamma=True shifts
    the mesh to hold Gamma (m / n). An axis that is not periodic takes size 1."""
    where = "monkhorst_pack()"
    size = np.array(size).reshape(-1)
    if size.shape != (3,) or size.dtype.kind not in "iu" or (size < 1).any():
        raise ValueError("%s: size must be three counts from 1, got %r" % (where, size.tolist()))
    open_axes = [a for a in range(3) if not model.pbc[a] and size[a] != 1]
    if open_axes:
        raise ValueError("%s: size[%d] must be 1: axis %d is not periodic" % (where, open_axes[0], open_axes[0]))
    axes = []
    for n in size:
        m = np.arange(n)
        axes.append(m / n if gamma else (2 * (m + 1) - n - 1) / (2.0 * n))
    grid = np.stack(np.meshgrid(*axes, indexing="ij"), -1).reshape(-1, 3)
    return grid @ model.reciprocal_cell


def dos(model, size, energies=None, width=0.05, shape="gaussian", gamma=False, gauge="lattice"):
    # type: (Model, Any, Any, float, str, bool, str) -> Dos
    """The density of states per cell on a Monkhorst-Pack mesh of size (n1, n2, n3): every
    level of every k-point broadened by a normalised Gaussian (standard deviation width) or
    Lorentzian (half width width), averaged over the k-points. It integrates to the number of
    orbitals (less the tails beyond the energies). energies: the grid (default 1001 points over
    the levels and 5 widths beyond)."""
    import linops_numpy

    where = "dos()"
    width = float(width)
    if not (width > 0 and np.isfinite(width)):
        raise ValueError("%s: width must be a positive real, got %r" % (where, width))
    if shape not in ("gaussian", "lorentzian"):
        raise ValueError("%s: shape must be 'gaussian' or 'lorentzian', got %r" % (where, shape))
    k = monkhorst_pack(model, size, gamma)
    levels = np.concatenate(
        [
            linops_numpy.eigvalsh(bloch_hamiltonian(model, k[s : s + DOS_CHUNK], gauge=gauge)).reshape(-1)
            for s in range(0, len(k), DOS_CHUNK)
        ]
    )
    if energies is None:
        energies = np.linspace(levels.min() - 5 * width, levels.max() + 5 * width, 1001)
    energies = np.array(energies, dtype=float)
    if energies.ndim != 1:
        raise ValueError("%s: energies must be 1-D, got shape %s" % (where, energies.shape))
    out = np.zeros(len(energies))
    for s in range(0, len(levels), 4096):
        x = energies[:, None] - levels[None, s : s + 4096]
        if shape == "gaussian":
            out += np.exp(-0.5 * (x / width) ** 2).sum(axis=1) / (width * np.sqrt(2 * np.pi))
        else:
            out += (width / np.pi / (x * x + width * width)).sum(axis=1)
    return Dos(energies, out / len(k))


def _pyplot(where):
    try:
        import matplotlib.pyplot as plt  # type: ignore[import-not-found,unused-ignore]
    except ImportError:
        raise ImportError("%s needs matplotlib: pip install matplotlib" % where) from None
    return plt


def _pretty(label):
    return "$\\Gamma$" if label in ("G", "Gamma", "\u0393") else label


def plot_bands(result, path=None, ax=None, title=None):
    # type: (Bands, Any, Any, Any) -> Any
    """Draws the bands (a Bands) on ax, or a new figure saved to path where given; returns
    the axes. Needs matplotlib (ImportError otherwise)."""
    plt = _pyplot("plot_bands()")
    fig = None
    if ax is None:
        fig, ax = plt.subplots(figsize=(5, 4))
    ax.plot(result.distances, result.energies, color="tab:blue")
    ax.set_xticks(result.ticks)
    ax.set_xticklabels([_pretty(label) for label in result.labels])
    ax.set_xlim(result.ticks[0], result.ticks[-1])
    for t in result.ticks[1:-1]:
        ax.axvline(t, color="grey", lw=0.5)
    ax.set_ylabel("energy")
    if title:
        ax.set_title(title)
    if fig is not None and path is not None:
        fig.tight_layout()
        fig.savefig(path, dpi=120)
        plt.close(fig)
    return ax


def plot_dos(result, path=None, ax=None, title=None):
    # type: (Dos, Any, Any, Any) -> Any
    """Draws a density of states (a Dos) on ax, or a new figure saved to path; returns the
    axes. Needs matplotlib."""
    plt = _pyplot("plot_dos()")
    fig = None
    if ax is None:
        fig, ax = plt.subplots(figsize=(5, 3))
    ax.plot(result.energies, result.dos, color="tab:blue")
    ax.set_xlabel("energy")
    ax.set_ylabel("states per energy per cell")
    if title:
        ax.set_title(title)
    if fig is not None and path is not None:
        fig.tight_layout()
        fig.savefig(path, dpi=120)
        plt.close(fig)
    return ax
