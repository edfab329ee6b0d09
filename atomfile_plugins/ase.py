"""ASE's format `varsko-xyz`: ase.io.read, iread and write of structure files with the cell
on the second line, through atomfile_numpy's native reader and writer.

ASE finds `format` by the entry point `varsko-xyz` of the group `ase.ioformats` and calls
`read_varsko_xyz` and `write_varsko_xyz` by the format's name."""

import collections
import itertools
import warnings

from ase.utils.plugins import ExternalIOFormat

from atomfile_plugins import _format

# What a plain or an extended XYZ file (the reader fails on its second line) is read with.
OTHER_READER = 'ase.io.read(..., format="extxyz") reads it'

# The count line (the count, then anything the reader passes over), then a line whose first
# word is "cell:". ASE tries this on the file's first bytes when no format is given.
MAGIC = rb"[ \t]*\+?[0-9]+(?:[ \t\r,][^\n]*)?\n[ \t]*cell:"

format = ExternalIOFormat(
    desc="XYZ file with the 3 x 3 cell on the second line (varsko)",
    code="+S",
    module="atomfile_plugins.ase",
    magic_regex=MAGIC,
)


def read_varsko_xyz(filename, index=-1):
    """Yields the images the index picks, one Atoms per block, each with cell, pbc=True,
    atomic numbers and positions exactly as read. A plain or an extended XYZ file fails with
    the reader's ValueError and a word of ASE's format that reads it."""
    try:
        for atoms in _read(filename, index):
            yield atoms
    except ValueError as e:
        hinted = _format.with_hint(e, filename, "extxyz", OTHER_READER)
        if hinted is e:
            raise
        raise hinted from None


def _read(filename, index):
    import atomfile_numpy

    if isinstance(index, int):
        index = slice(index, index + 1 or None)
    start, stop, step = index.start, index.stop, index.step
    if step is None or step > 0:
        if (start is None or start >= 0) and (stop is None or stop >= 0):
            # Forward from the start: one block at a time.
            with atomfile_numpy.iter_frames(filename) as frames:
                for s in itertools.islice(frames, start, stop, step):
                    yield atomfile_numpy.to_ase(s)
            return
        if start is not None and start < 0 and stop is None and step in (None, 1):
            # The last -start blocks, ase.io.read's default among them.
            with atomfile_numpy.iter_frames(filename) as frames:
                last = collections.deque(frames, maxlen=-start)
            for s in last:
                yield atomfile_numpy.to_ase(s)
            return
    for s in atomfile_numpy.read_frames(filename)[index]:
        yield atomfile_numpy.to_ase(s)


class _Kept:
    """What the file keeps of an Atoms: from_ase of it has nothing to warn of."""

    def __init__(self, atoms):
        self.cell, self.numbers, self.positions = atoms.cell, atoms.numbers, atoms.positions


def write_varsko_xyz(filename, images, append=False):
    """Writes one block per image; with append=True after what the file holds. Every image is
    checked before anything is written: an image without a full 3 x 3 cell is refused with
    ValueError. What the file cannot keep (pbc False on an axis, info, per-atom arrays other
    than numbers and positions, constraints, calculator results) is named in one UserWarning
    for the whole write."""
    import atomfile_numpy

    structures, losses = [], []
    for atoms in images:
        structures.append(atomfile_numpy.from_ase(_Kept(atoms)))
        losses.append(_format.ase_losses(atoms))
    if not structures:
        raise ValueError("varsko-xyz: no images to write")
    message = _format.lost_message(
        "varsko-xyz: ", _format.merge(losses), (sum(1 for lost in losses if lost), len(losses))
    )
    if message is not None:
        # Before the write: where warnings are errors, the file is left as it was.
        warnings.warn(message, UserWarning, stacklevel=_format.caller_level("ase", "atomfile_plugins"))
    for k, s in enumerate(structures):
        atomfile_numpy.write_xyz(filename, s.cell, s.numbers, s.positions, append=append or k > 0)
