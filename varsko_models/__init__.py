"""Tight-binding models of structures: from a structure (atomfile_numpy.read_xyz, an
ase.Atoms, or arrays) to Bloch Hamiltonians, sparse supercell Hamiltonians, bands and
densities of states.

    import atomfile_numpy, varsko_models as vm
    model = vm.Model(atomfile_numpy.read_xyz("graphene.xyz"), pbc=(True, True, False))
    model.add_hopping(("C", "C"), -2.7, shell=1)
    result = vm.bands(model, "GKMG", special_points={"G": (0, 0, 0), "K": (1/3, 2/3, 0), "M": (0, 0.5, 0)})

See docs/structure_to_spectrum.md. Pure Python over numpy; scipy for sparse_hamiltonian,
matplotlib for the plots, ASE for bandpath without special_points, each only where used."""

from .band_structure import BandPath, Bands, Dos, bandpath, bands, dos, monkhorst_pack, plot_bands, plot_dos
from .build import GAUGES, bloch_hamiltonian, kpoints, sparse_hamiltonian
from .model import Model, Terms

__all__ = [
    "GAUGES",
    "BandPath",
    "Bands",
    "Dos",
    "Model",
    "Terms",
    "bandpath",
    "bands",
    "bloch_hamiltonian",
    "dos",
    "kpoints",
    "monkhorst_pack",
    "plot_bands",
    "plot_dos",
    "sparse_hamiltonian",
]
