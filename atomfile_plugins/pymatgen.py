"""pymatgen's structure format `varsko-xyz`: Structure.from_file and Structure.to for
structure files with the cell on the second line, through atomfile_numpy.

pymatgen imports this module by the entry point `varsko-xyz` of the group
`pymatgen.io.structure_formats`; importing it registers the format."""

from pymatgen.io.registry import StructureFormat, register_structure_format


def read_file(filename, primitive=False, **kwargs):
    """The file's first block as a Structure: lattice rows as the file's cell rows, species by
    atomic number, Cartesian coordinates exactly as read."""
    from pymatgen.core import Lattice, Structure

    import atomfile_numpy

    s = atomfile_numpy.read_xyz(filename)
    structure = Structure(Lattice(s.cell), s.numbers.tolist(), s.positions, coords_are_cartesian=True)
    return structure.get_primitive_structure() if primitive else structure


def write_file(structure, filename, **kwargs):
    """Writes the structure as one block; a site that is not one element is refused."""
    import atomfile_numpy

    if not structure.is_ordered:
        raise ValueError(
            "varsko-xyz: a structure file holds one element per site; this structure has partly occupied sites"
        )
    atomfile_numpy.write_xyz(filename, structure.lattice.matrix, structure.atomic_numbers, structure.cart_coords)


register_structure_format(
    StructureFormat(
        name="varsko-xyz",
        patterns=("*.xyz",),
        read_file=read_file,
        write_file=write_file,
    )
)
