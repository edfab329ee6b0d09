"""pymatgen's structure format `varsko-xyz`: Structure.from_file and Structure.to for
structure files with the cell on the second line, through atomfile_numpy.

pymatgen imports this module by the entry point `varsko-xyz` of the group
`pymatgen.io.structure_formats`; importing it registers the format."""

import warnings

import numpy as np
from pymatgen.io.registry import StructureFormat, register_structure_format

from atomfile_plugins import _format

# What a plain or an extended XYZ file (the reader fails on its second line) is read with.
OTHER_READER = "pymatgen reads an XYZ file as a Molecule, with Molecule.from_file(path) or pymatgen.io.xyz.XYZ"


def read_file(filename, primitive=False, **kwargs):
    """The file's first block as a Structure: lattice rows as the file's cell rows, species by
    atomic number, Cartesian coordinates exactly as read. A cell whose vectors span no volume
    is refused with a ValueError naming the file's line 2; a plain or an extended XYZ file
    fails with the reader's ValueError and a word of pymatgen's reader of XYZ files."""
    from pymatgen.core import Lattice, Structure

    import atomfile_numpy

    try:
        s = atomfile_numpy.read_xyz(filename)
    except ValueError as e:
        hinted = _format.with_hint(e, filename, "Molecule", OTHER_READER)
        if hinted is e:
            raise
        raise hinted from None
    # Rank below 3 to rounding (as numpy's matrix_rank counts): pymatgen could not invert it.
    if np.linalg.matrix_rank(s.cell) < 3:
        raise ValueError(
            'File "%s", line 2: the cell is singular (its vectors span no volume): a pymatgen Lattice needs '
            "three independent vectors" % _format.shown(filename)
        )
    structure = Structure(Lattice(s.cell), s.numbers.tolist(), s.positions, coords_are_cartesian=True)
    return structure.get_primitive_structure() if primitive else structure


def write_file(structure, filename, **kwargs):
    """Writes the structure as one block; a site that is not one element is refused. What the
    file cannot keep (site properties, oxidation states, a non-periodic axis, ...) is named in
    one UserWarning."""
    import atomfile_numpy

    if not structure.is_ordered:
        raise ValueError(
            "varsko-xyz: a structure file holds one element per site; this structure has partly occupied sites"
        )
    message = _format.lost_message("varsko-xyz: ", _format.pymatgen_losses(structure))
    if message is not None:
        # Before the write: where warnings are errors, the file is left as it was.
        warnings.warn(message, UserWarning, stacklevel=_format.caller_level("pymatgen", "atomfile_plugins"))
    atomfile_numpy.write_xyz(filename, structure.lattice.matrix, structure.atomic_numbers, structure.cart_coords)


register_structure_format(
    StructureFormat(
        name="varsko-xyz",
        patterns=("*.xyz",),
        read_file=read_file,
        write_file=write_file,
    )
)
