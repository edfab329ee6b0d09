"""Structure files with the cell on the second line in other tools, by their plugin entry points.

`atomfile_plugins.ase` is ASE's format `varsko-xyz` (entry point group `ase.ioformats`),
`atomfile_plugins.pymatgen` pymatgen's (group `pymatgen.io.structure_formats`). Neither tool is
imported here: each tool imports its own plugin when it looks for formats."""
