"""Paths, bands, densities of states and their plots."""

import os

import numpy as np
import pytest

import atomfile_numpy
import varsko_models as vm

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
HEX = {"G": (0, 0, 0), "K": (1 / 3, 2 / 3, 0), "M": (0, 0.5, 0)}


def graphene():
    model = vm.Model(atomfile_numpy.read_xyz(os.path.join(EXAMPLES, "graphene.xyz")), pbc=(True, True, False))
    return model.add_hopping(("C", "C"), -2.7, shell=1)


def square(t=-1.0):
    model = vm.Model.from_arrays(np.diag([1.0, 1.0, 10.0]), [[0.0, 0.0, 0.0]], [1], pbc=(True, True, False))
    return model.add_hopping(("H", "H"), t, shell=1)


def test_an_explicit_path_runs_through_its_points_with_distances_along_it():
    model = graphene()
    path = vm.bandpath(model, ["G", "K", "M", "G"], 60, special_points=HEX)
    corners = {label: np.array(p) @ model.reciprocal_cell for label, p in HEX.items()}
    for tick, label in zip(path.ticks, path.labels):
        at = np.argmin(np.abs(path.distances - tick))
        assert np.allclose(path.kpoints[at], corners[label], atol=1e-12), label
    steps = np.linalg.norm(np.diff(path.kpoints, axis=0), axis=1)
    assert np.allclose(np.diff(path.distances), steps) and path.distances[-1] == pytest.approx(path.ticks[-1])


def test_ases_path_gives_the_same_bands_at_its_special_points():
    pytest.importorskip("ase.cell", reason="ASE is installed on the default interpreter only")
    model = graphene()
    result = vm.bands(model, "GKMG", npoints=90)
    assert result.labels == ["G", "K", "M", "G"] and len(result.distances) == 90
    at_k = np.argmin(np.abs(result.distances - result.ticks[1]))
    assert result.energies[at_k, 1] - result.energies[at_k, 0] < 1e-12  # ASE's K is a Dirac point
    assert np.allclose(result.energies[0], [-8.1, 8.1], atol=1e-12)
    assert np.allclose(np.diff(result.distances), np.linalg.norm(np.diff(result.kpoints, axis=0), axis=1))


def test_monkhorst_pack_meshes():
    model = square()
    mp = vm.monkhorst_pack(model, (4, 3, 1))
    assert mp.shape == (12, 3) and np.allclose(mp.sum(axis=0), 0, atol=1e-12)
    assert not np.isclose(np.abs(mp).sum(axis=1), 0).any()  # an even mesh misses Gamma
    gamma = vm.monkhorst_pack(model, (4, 3, 1), gamma=True)
    assert np.isclose(np.abs(gamma).sum(axis=1), 0).sum() == 1


@pytest.mark.parametrize("shape", ["gaussian", "lorentzian"])
def test_the_density_of_states_counts_the_orbitals_and_its_moments(shape):
    # Square lattice, t = -1: levels average 0 and their squares 4 t^2 on any mesh of at
    # least 3 a side; the Gaussian adds its variance.
    width = 0.1
    result = vm.dos(square(), (12, 12, 1), energies=np.linspace(-60, 60, 60001), width=width, shape=shape)
    e, g = result
    step = e[1] - e[0]
    total = g.sum() * step
    if shape == "gaussian":
        assert total == pytest.approx(1.0, abs=1e-9)
        assert (e * g).sum() * step == pytest.approx(0.0, abs=1e-9)
        assert (e * e * g).sum() * step == pytest.approx(4.0 + width**2, abs=1e-6)
    else:  # the tails beyond +-60 hold 2 arctan(w / 60) / pi of each level
        assert total == pytest.approx(1.0 - 2 * np.arctan(width / 60) / np.pi, abs=1e-5)
    two = vm.dos(graphene(), (9, 9, 1), width=0.2)
    assert (two.dos * (two.energies[1] - two.energies[0])).sum() == pytest.approx(2.0, abs=1e-3)
    assert np.allclose(two.dos, two.dos[::-1], atol=1e-9)  # particle-hole symmetric


def test_plots_are_drawn_where_matplotlib_is_installed(tmp_path):
    model = graphene()
    result = vm.bands(model, "GKMG", 30, HEX)
    target = str(tmp_path / "bands.png")
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="plot_bands\\(\\) needs matplotlib"):
            vm.plot_bands(result, target)
        return
    vm.plot_bands(result, target, title="graphene")
    vm.plot_dos(vm.dos(model, (6, 6, 1)), str(tmp_path / "dos.png"))
    for name in ("bands.png", "dos.png"):
        with open(str(tmp_path / name), "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"
