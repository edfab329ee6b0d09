"""What the structure file holds, for the plugins and atomfile_numpy.from_ase: a periodic 3 x 3
cell, the atomic numbers and the Cartesian positions, nothing else. `ase_losses` and
`pymatgen_losses` name what a write of an ase.Atoms or a pymatgen Structure cannot keep,
`lost_message` words them for the one warning of a write, and `other_format` tells a plain or
an extended XYZ file by its second line when the reader fails there. Neither tool is imported
here until an object of it is looked at."""

import collections
import os
import re
import sys

import numpy as np

KEPT = "a structure file keeps a periodic 3 x 3 cell, the atomic numbers and the positions only"

# ASE's per-atom arrays that read back with a value of their own when the file has none: one
# that holds just that value loses nothing.
ASE_ZERO_ARRAYS = ("tags", "momenta", "initial_magmoms", "initial_charges")


def _names(keys):
    return ", ".join(repr(str(k)) for k in keys)


def _axes(pbc):
    """The 1-based axes along which `pbc` (a bool or three) is False."""
    flags = np.broadcast_to(np.asarray(pbc, dtype=bool).reshape(-1), (3,))
    return [k + 1 for k in range(3) if not flags[k]]


def ase_losses(atoms):
    """What of `atoms` (an ase.Atoms, or anything with its cell, numbers and positions) a
    structure file cannot keep: an ordered dict of kind -> names. Empty for an Atoms whose
    every axis is periodic and that has nothing beyond its cell, numbers and positions (or only
    per-atom values that read back the same: zero tags, momenta, magnetic moments and charges,
    the elements' own masses)."""
    lost = collections.OrderedDict()
    pbc = getattr(atoms, "pbc", None)
    if pbc is not None and _axes(pbc):
        lost["non-periodic axes"] = _axes(pbc)
    get_celldisp = getattr(atoms, "get_celldisp", None)
    if get_celldisp is not None and np.any(np.asarray(get_celldisp()) != 0):
        lost["cell displacement"] = []
    info = getattr(atoms, "info", None)
    if info:
        lost["info keys"] = list(info)
    arrays = getattr(atoms, "arrays", None) or {}
    dropped = []
    for name, values in arrays.items():
        if name in ("numbers", "positions"):
            continue
        values = np.asarray(values)
        if name in ASE_ZERO_ARRAYS and not np.any(values != 0):
            continue
        if name == "masses":
            from ase.data import atomic_masses

            if np.array_equal(values, atomic_masses[np.asarray(arrays["numbers"])]):
                continue
        dropped.append(name)
    if dropped:
        lost["per-atom arrays"] = dropped
    constraints = getattr(atoms, "constraints", None)
    if constraints:
        lost["constraints"] = [type(c).__name__ for c in constraints]
    results = getattr(getattr(atoms, "calc", None), "results", None)
    if results:
        lost["calculator results"] = list(results)
    return lost


def pymatgen_losses(structure):
    """What of a pymatgen Structure (one element a site) a structure file cannot keep: an
    ordered dict of kind -> names, as ase_losses."""
    lost = collections.OrderedDict()
    pbc = getattr(structure.lattice, "pbc", (True, True, True))
    if _axes(pbc):
        lost["non-periodic axes"] = _axes(pbc)
    if structure.site_properties:
        lost["site properties"] = list(structure.site_properties)
    charged, spins, labels = [], [], []
    for site in structure:
        specie = site.specie
        if getattr(specie, "oxi_state", None) and str(specie) not in charged:
            charged.append(str(specie))
        if getattr(specie, "spin", None) is not None and str(specie) not in spins:
            spins.append(str(specie))
        label = getattr(site, "label", None)
        if label is not None and label != site.species_string and label not in labels:
            labels.append(label)
    if charged:
        lost["oxidation states"] = charged
    if spins:
        lost["spins"] = spins
    if labels:
        lost["site labels"] = labels
    charge = getattr(structure, "_charge", None)
    if charge:
        lost["charge"] = [charge]
    properties = getattr(structure, "properties", None)
    if properties:
        lost["properties"] = list(properties)
    return lost


def merge(losses):
    """One ordered dict of kind -> names of several writes' ase_losses or pymatgen_losses."""
    merged = collections.OrderedDict()
    for lost in losses:
        for kind, names in lost.items():
            into = merged.setdefault(kind, [])
            into.extend(n for n in names if n not in into)
    return merged


def _words(kind, names):
    if kind == "non-periodic axes":
        axes = ", ".join(str(k) for k in names)
        return "non-periodic %s %s (pbc False; read back, every axis is periodic)" % (
            "axis" if len(names) == 1 else "axes",
            axes,
        )
    if kind == "cell displacement":
        return "the cell displacement (celldisp)"
    if kind in ("constraints", "oxidation states", "spins"):
        return "%s (%s)" % (kind, ", ".join(str(n) for n in names))
    if kind == "charge":
        return "the charge (%s)" % names[0]
    return "%s %s" % (kind, _names(names))


def lost_message(prefix, lost, images=None):
    """The warning of a write that drops `lost` (merged losses), or None when nothing is
    dropped; `images` is (images that lose something, images written) for a write of
    several."""
    if not lost:
        return None
    which = ""
    if images is not None and images[1] > 1:
        which = (
            " (in each of the %d images)" % images[1]
            if images[0] == images[1]
            else " (in %d of the %d images)" % images
        )
    return "%s%s; not written%s: %s" % (prefix, KEPT, which, "; ".join(_words(k, v) for k, v in lost.items()))


def caller_level(*packages):
    """The `stacklevel` for warnings.warn, called from the function that calls this one, that
    names the first frame outside `packages` (top-level package names): the user's line."""
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_globals.get("__name__", "").partition(".")[0] in packages:
        frame, level = frame.f_back, level + 1
    return level


def shown(path):
    """The path as the reader's messages show it."""
    return os.fsdecode(os.fspath(path))


LINE_2 = re.compile(r'^File ".*", line 2\b', re.S)
EXTENDED = re.compile(rb"(?:^|\s)(?:Lattice|Properties)=", re.I)


def other_format(path, message):
    """'an extended XYZ file' or 'a plain XYZ file' when `message`, the reader's, is about
    line 2 of `path` and that line is an XYZ comment line (not a cell line); else None."""
    if not LINE_2.match(message):
        return None
    try:
        with open(path, "rb") as f:
            f.readline()
            second = f.readline(1 << 16)
    except (OSError, TypeError, ValueError):
        return None
    if second.lstrip().lower().startswith(b"cell:"):
        return None
    return "an extended XYZ file" if EXTENDED.search(second) else "a plain XYZ file"


def with_hint(error, path, marker, hint):
    """`error` (the reader's ValueError) again, with "this looks like ...: `hint`" added when
    its file is a plain or extended XYZ file and its message does not yet carry `marker` (the
    reader may say so itself); where the message names the XYZ file already, `hint` alone.
    Else `error` as it is."""
    message = str(error)
    looks = other_format(path, message)
    if looks is None or marker in message:
        return error
    if "XYZ file" in message:  # two words: no token the reader quotes
        message = "%s (%s)" % (message, hint)
    else:
        message = "%s (this looks like %s: %s)" % (message, looks, hint)
    try:
        return type(error)(message)
    except TypeError:  # a ValueError subclass of other arguments
        return ValueError(message)
