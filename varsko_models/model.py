"""The tight-binding model of a structure: on-site energies, hopping rules, seeded disorder.

A `Model` holds the structure (cell, positions, atomic numbers, periodic axes), the orbitals
of each element and the rules; `terms()` turns the rules into the matrix elements of every
bond of the neighbour list, as flat numpy arrays, which `build` sums into a Bloch stack or a
sparse matrix."""

import warnings
from typing import Any, Tuple  # noqa: F401 (type comments)

import numpy as np

from .elements import atomic_number, symbol

# Two rules are one shell when their distances differ by at most this (angstrom), unless the
# rule says otherwise.
SHELL_TOL = 1e-4
# Relative tolerance of the Hermiticity check of the values a hopping function returns.
HERMITIAN_RTOL = 1e-12


def _neighbour_list():
    import atomfile_numpy

    try:
        return atomfile_numpy.neighbour_list
    except AttributeError:
        raise ImportError(
            "varsko_models needs atomfile_numpy.neighbour_list, which this build of atomfile_numpy lacks"
        ) from None


class Terms:
    """The matrix elements of a model, one entry per orbital pair of each bond and on-site
    block: H[row, col] += value * phase, with `shift` the integer cell shift of the column's
    atom and `vector` the bond vector r_col + shift @ cell - r_row (zero on site)."""

    def __init__(self, rows, cols, values, shifts, vectors, sorted_rows):
        self.rows = rows
        self.cols = cols
        self.values = values
        self.shifts = shifts  # None where the build asked for none
        self.vectors = vectors  # None where the build asked for none
        self.sorted_rows = sorted_rows  # rows ascend (the single-orbital bonds of a sorted list)
        self.onsite = (rows[:0], cols[:0], values[:0])  # the on-site entries (shift 0, vector 0)


class Model:
    """A tight-binding model of one structure.

    Parameters
    ----------
    structure : atomfile_numpy.Structure, ase.Atoms, or any object with ``cell`` (3 x 3),
        ``positions`` (natom x 3, angstrom) and ``numbers`` (atomic numbers).
    pbc : three bools, the periodic axes (cell vectors); default the structure's own ``pbc``
        where it has one, else all three periodic (as a structure file is).
    orbitals : {element: count}, the orbitals of each element (symbol or atomic number);
        one for every element not named.
    """

    def __init__(self, structure, pbc=None, orbitals=None):
        # type: (Any, Any, Any) -> None
        for name in ("cell", "positions", "numbers"):
            if not hasattr(structure, name):
                raise ValueError(
                    "Model(): structure has no %r: give a Structure, an ase.Atoms or Model.from_arrays" % name
                )
        if pbc is None:
            pbc = getattr(structure, "pbc", (True, True, True))
        self._setup(structure.cell, structure.positions, structure.numbers, pbc, orbitals, "Model()")

    @classmethod
    def from_arrays(cls, cell, positions, numbers, pbc=(True, True, True), orbitals=None):
        # type: (Any, Any, Any, Any, Any) -> Model
        """A model of the structure given as arrays: cell 3 x 3, positions natom x 3, numbers
        (atomic numbers or symbols) of length natom."""
        self = cls.__new__(cls)
        self._setup(cell, positions, numbers, pbc, orbitals, "Model.from_arrays()")
        return self

    def _setup(self, cell, positions, numbers, pbc, orbitals, where):
        cell = np.array(cell, dtype=float)
        if cell.shape != (3, 3):
            raise ValueError("%s: cell must be 3 x 3, got shape %s" % (where, cell.shape))
        positions = np.array(positions, dtype=float, order="C")
        if positions.ndim != 2 or positions.shape[1] != 3:
            raise ValueError("%s: positions must be natom x 3, got shape %s" % (where, positions.shape))
        numbers = list(numbers) if not isinstance(numbers, np.ndarray) else numbers
        if isinstance(numbers, np.ndarray) and numbers.dtype.kind in "iu":
            numbers = numbers.astype(np.int64)
            bad = (numbers < 1) | (numbers > 118)
            if bad.any():
                k = int(np.argmax(bad))
                raise ValueError("%s: numbers[%d]: atomic number %d is outside 1 to 118" % (where, k, numbers[k]))
        else:
            numbers = np.array([atomic_number(z, "%s: numbers[%d]" % (where, k)) for k, z in enumerate(numbers)])
            numbers = numbers.astype(np.int64).reshape(-1)
        if numbers.shape != (len(positions),):
            raise ValueError(
                "%s: numbers must have one entry per atom (%d), got shape %s" % (where, len(positions), numbers.shape)
            )
        pbc = np.array(pbc, dtype=bool).reshape(-1)
        if pbc.shape == (1,):
            pbc = np.repeat(pbc, 3)
        if pbc.shape != (3,):
            raise ValueError("%s: pbc must be three bools, got %d values" % (where, pbc.size))
        if abs(np.linalg.det(cell)) < 1e-12:
            raise ValueError("%s: the cell's vectors are not independent (volume zero)" % where)
        self.cell = cell
        self.positions = positions
        self.numbers = numbers
        self.pbc = pbc
        self.elements = [int(z) for z in np.unique(numbers)]
        counts = {}
        for element, count in dict(orbitals or {}).items():
            z = atomic_number(element, "%s: orbitals" % where)
            if isinstance(count, bool) or not isinstance(count, (int, np.integer)) or count < 1:
                raise ValueError("%s: orbitals[%r] must be a count from 1, got %r" % (where, element, count))
            if z not in self.elements:
                warnings.warn("%s: orbitals: element %s is not in the structure" % (where, symbol(z)), UserWarning, 2)
            counts[z] = int(count)
        self._orbitals = {z: counts.get(z, 1) for z in self.elements}
        table = np.zeros(119, dtype=np.int64)
        for z, count in self._orbitals.items():
            table[z] = count
        self.orbital_counts = table[numbers]
        self.offsets = np.concatenate([[0], np.cumsum(self.orbital_counts)[:-1]]).astype(np.int64)
        self.norbitals = int(self.orbital_counts.sum())
        self._single = self.norbitals == self.natom
        self._onsite = {}  # element -> (count, count) matrix
        self._onsite_atoms = None  # (natom,) reals
        self._disorder = None  # (norbitals,) reals
        self._hoppings = []
        self._shells = {}  # (za, zb, tol) -> ascending shell distances found so far
        self._cache = {}  # what the builders keep until a rule changes
        self._spare = None  # (cutoff, i, j, d) of the last shell search, for one build

    @property
    def natom(self):
        # type: () -> int
        return len(self.numbers)

    @property
    def reciprocal_cell(self):
        # type: () -> np.ndarray
        """Rows b_k with a_j . b_k = 2 pi delta_jk, in 1/angstrom."""
        return 2 * np.pi * np.linalg.inv(self.cell).T

    def orbitals(self, element):
        # type: (Any) -> int
        """The number of orbitals of an element."""
        return self._orbitals[self._element(element, "orbitals(): element")]

    def __repr__(self):
        return "<varsko_models.Model of %d atoms (%s), %d orbitals, %d hopping rules>" % (
            self.natom,
            " ".join(symbol(z) for z in self.elements),
            self.norbitals,
            len(self._hoppings),
        )

    def _element(self, element, argument, warn=False):
        z = atomic_number(element, argument)
        if z not in self.elements:
            if warn:
                warnings.warn(
                    "%s: element %s is not in the structure: the rule adds nothing" % (argument, symbol(z)),
                    UserWarning,
                    3,
                )
            else:
                raise ValueError("%s: element %s is not in the structure" % (argument, symbol(z)))
        return z

    def _block(self, value, rows, cols, argument):
        block = np.array(value)
        if block.dtype.kind not in "biufc":
            raise ValueError("%s must be a number or a matrix of numbers, got %r" % (argument, value))
        if block.ndim == 0:
            if rows != cols:
                raise ValueError(
                    "%s: a single number needs as many orbitals on both sides, here %d and %d; "
                    "give a %d x %d matrix" % (argument, rows, cols, rows, cols)
                )
            block = block * np.eye(rows)
        if block.shape != (rows, cols):
            raise ValueError("%s must be %d x %d (orbitals), got shape %s" % (argument, rows, cols, block.shape))
        if not np.isfinite(block).all():
            raise ValueError("%s must be finite" % argument)
        return block if block.dtype.kind == "c" else block.astype(float)

    # The rules.

    def set_onsite(self, element, energy):
        # type: (Any, Any) -> Model
        """On-site energy of every atom of an element: a number (times the identity) or a
        Hermitian matrix over its orbitals. Replaces the element's former value; returns the model."""
        z = atomic_number(element, "set_onsite(): element")
        if z not in self.elements:
            warnings.warn(
                "set_onsite(): element %s is not in the structure: the rule adds nothing" % symbol(z), UserWarning, 2
            )
            return self
        n = self._orbitals[z]
        block = self._block(energy, n, n, "set_onsite(): energy")
        if not np.allclose(block, block.conj().T, rtol=HERMITIAN_RTOL, atol=0):
            raise ValueError("set_onsite(): energy of %s must be a Hermitian matrix" % symbol(z))
        self._onsite[z] = block
        self._cache.clear()
        return self

    def set_onsite_atoms(self, energies):
        # type: (Any) -> Model
        """One on-site energy per atom (natom reals), added to the element's on-site value on
        each of the atom's orbitals; None removes them. Returns the model."""
        if energies is None:
            self._onsite_atoms = None
            self._cache.clear()
            return self
        values = np.array(energies, dtype=float)
        if values.shape != (self.natom,):
            raise ValueError(
                "set_onsite_atoms(): energies must have one value per atom (%d), got shape %s"
                % (self.natom, values.shape)
            )
        self._onsite_atoms = values
        self._cache.clear()
        return self

    def set_disorder(self, width, seed=None, distribution="uniform"):
        # type: (float, Any, str) -> np.ndarray
        """Draws one random on-site energy per orbital, added to the rest: uniform in
        [-width/2, width/2] or normal with standard deviation width, from
        numpy.random.default_rng(seed) (an int such as an entry of
        linops_numpy.spawn_seeds, a SeedSequence or a Generator). The same seed gives the same
        values. Replaces former disorder; width 0 removes it. Returns the values drawn."""
        width = float(width)
        if not np.isfinite(width) or width < 0:
            raise ValueError("set_disorder(): width must be a finite real from 0, got %r" % width)
        if distribution not in ("uniform", "normal"):
            raise ValueError("set_disorder(): distribution must be 'uniform' or 'normal', got %r" % (distribution,))
        if isinstance(seed, (float, bool)):
            raise ValueError("set_disorder(): seed must be an integer, a SeedSequence or a Generator, got %r" % seed)
        rng = np.random.default_rng(seed)
        if distribution == "uniform":
            values = rng.uniform(-0.5 * width, 0.5 * width, self.norbitals)
        else:
            values = rng.normal(0.0, width, self.norbitals)
        self._disorder = values if width > 0 else None
        self._cache.clear()
        return values

    def add_hopping(self, pair, value, shell=None, distance=None, cutoff=None, tol=SHELL_TOL):
        # type: (Any, Any, Any, Any, Any, float) -> Model
        """A hopping rule between the orbitals of two elements, added to the rules before it.

        pair : (element_a, element_b), symbols or atomic numbers; None for every pair (with a
            function only).
        value : the hopping from an orbital of an atom a to one of a neighbour b, a number, a
            matrix (orbitals of a x orbitals of b), or a function
            ``f(numbers_i, numbers_j, vectors, distances)`` of the bonds' arrays (m,), (m,),
            (m, 3), (m,) returning (m,) values or (m, na, nb) blocks, real or complex.
        shell : 1 for the nearest distance between a and b, 2 for the next, ...
        distance : or the bond length itself (angstrom); with shell or distance, bonds within
            tol of it get the value.
        cutoff : with a function: every bond shorter than cutoff.

        The bond b -> a gets the conjugate transpose; for a == b the rule's values must be
        Hermitian themselves (the bond i -> j at shift S against j -> i at -S), which the
        builders check. Returns the model."""
        where = "add_hopping()"
        if pair is None:
            za = zb = None
            if not callable(value):
                raise ValueError("%s: pair=None (every pair of elements) takes a function as value" % where)
        else:
            try:
                a, b = pair  # type: ignore[misc]
            except (TypeError, ValueError):
                raise ValueError("%s: pair must be two elements, e.g. ('C', 'C'), got %r" % (where, pair)) from None
            za = atomic_number(a, "%s: pair[0]" % where)
            zb = atomic_number(b, "%s: pair[1]" % where)
            missing = [symbol(z) for z in (za, zb) if z not in self.elements]
            if missing:
                warnings.warn(
                    "%s: pair %s-%s: element %s is not in the structure: the rule adds nothing"
                    % (where, symbol(za), symbol(zb), " and ".join(sorted(set(missing)))),
                    UserWarning,
                    2,
                )
                return self
        tol = float(tol)
        if not (tol >= 0 and np.isfinite(tol)):
            raise ValueError("%s: tol must be a finite real from 0, got %r" % (where, tol))
        if callable(value):
            if shell is not None or distance is not None:
                raise ValueError("%s: a function takes cutoff, not shell or distance" % where)
            cutoff = self._positive(cutoff, "cutoff", "%s: a function needs a cutoff (angstrom)" % where)
            if pair is None and len(set(self._orbitals.values())) > 1:
                raise ValueError("%s: pair=None with a function needs one orbital count for every element" % where)
            rule = {"pair": (za, zb), "function": value, "cutoff": cutoff}
        else:
            if cutoff is not None:
                raise ValueError("%s: cutoff goes with a function; a number or matrix takes shell or distance" % where)
            if (shell is None) == (distance is None):
                raise ValueError("%s: give exactly one of shell (1, 2, ...) or distance (angstrom)" % where)
            block = self._block(value, self._orbitals[za], self._orbitals[zb], "%s: value" % where)
            rule = {"pair": (za, zb), "block": block, "tol": tol}
            if shell is not None:
                if isinstance(shell, bool) or not isinstance(shell, (int, np.integer)) or shell < 1:
                    raise ValueError("%s: shell must be an integer from 1, got %r" % (where, shell))
                rule["shell"] = int(shell)
            else:
                rule["distance"] = self._positive(distance, "distance", None)
        self._hoppings.append(rule)
        self._cache.clear()
        return self

    @staticmethod
    def _positive(x, name, missing):
        if x is None:
            raise ValueError(missing)
        try:
            x = float(x)
        except (TypeError, ValueError):
            raise ValueError("add_hopping(): %s must be a positive real, got %r" % (name, x)) from None
        if not (x > 0 and np.isfinite(x)):
            raise ValueError("add_hopping(): %s must be a positive real, got %r" % (name, x))
        return x

    def repeat(self, reps):
        # type: (Any) -> Model
        """The model of the supercell of reps = (n1, n2, n3) cells, with the same orbitals,
        on-site values and hopping rules (per-atom energies repeated). Refused where disorder
        was drawn: draw it on the supercell."""
        reps = np.array(reps, dtype=np.int64).reshape(-1)
        if reps.shape != (3,) or (reps < 1).any():
            raise ValueError("repeat(): reps must be three counts from 1, got %r" % (reps.tolist(),))
        if self._disorder is not None:
            raise ValueError("repeat(): the model has disorder; draw it on the repeated model (set_disorder)")
        grid = np.stack(np.meshgrid(*[np.arange(r) for r in reps], indexing="ij"), -1).reshape(-1, 3)
        shifts = grid @ self.cell
        positions = (shifts[:, None, :] + self.positions[None, :, :]).reshape(-1, 3)
        numbers = np.tile(self.numbers, len(grid))
        new = Model.from_arrays(self.cell * reps[:, None], positions, numbers, self.pbc, self._orbitals)
        new._onsite = dict(self._onsite)
        if self._onsite_atoms is not None:
            new._onsite_atoms = np.tile(self._onsite_atoms, len(grid))
        new._hoppings = list(self._hoppings)
        return new

    # From rules to matrix elements.

    def shells(self, pair, count, tol=SHELL_TOL):
        # type: (Any, int, float) -> np.ndarray
        """The first `count` distinct bond lengths between two elements (ascending, angstrom),
        bonds within tol of the shortest of each counted as one shell."""
        za = self._element(pair[0], "shells(): pair[0]")  # type: ignore[index]
        zb = self._element(pair[1], "shells(): pair[1]")  # type: ignore[index]
        return self._shell_distances(za, zb, int(count), float(tol))

    def _shell_distances(self, za, zb, count, tol):
        key = (min(za, zb), max(za, zb), tol)
        known = self._shells.get(key)
        if known is not None and len(known) >= count:
            return known[:count]
        # Start near the nearest-neighbour distance that the density suggests (over the periodic
        # axes and the open ones the atoms spread along), and widen until the shells are whole.
        inverse = np.linalg.inv(self.cell)
        extent = np.zeros(3)  # the atoms' spread along each open axis, angstrom
        for axis in np.flatnonzero(~self.pbc):
            f = self.positions @ inverse[:, axis]
            extent[axis] = (f.max() - f.min()) * np.linalg.norm(self.cell[axis])
        periodic = self.cell[self.pbc]
        measure = float(np.sqrt(np.linalg.det(periodic @ periodic.T))) if len(periodic) else 1.0
        spread = [e for e in extent if e > 1.0]
        dims = len(periodic) + len(spread)
        measure *= float(np.prod(spread)) if spread else 1.0
        cutoff = 0.9 * (measure / self.natom) ** (1.0 / dims) if dims else 1.0
        limit = float(np.sum(extent)) + 1.0 if not self.pbc.any() else np.inf
        sel_a, sel_b = self.numbers == za, self.numbers == zb
        while True:
            i, j, d = _neighbour_list()(self.cell, self.positions, cutoff, pbc=tuple(self.pbc), quantities="ijd")
            # The next build at Gamma may take this list rather than make its own again.
            self._spare = (cutoff, i, j, d)
            if len(self.elements) > 1:
                d = d[sel_a[i] & sel_b[j]]
            found = []
            while len(found) < count and d.size:
                low = float(d.min())
                found.append(low)
                d = d[d > low + tol]
            complete = [x for x in found if x + tol < cutoff]
            if len(complete) >= count:
                self._shells[key] = np.array(complete)
                return self._shells[key][:count]
            if cutoff > limit:
                raise ValueError(
                    "shell %d of %s-%s: the structure has only %d distinct distances between them"
                    % (count, symbol(za), symbol(zb), len(complete))
                )
            cutoff *= 1.5

    def _rule_window(self, rule):
        """(low, high) bond lengths of a rule (high exclusive for functions)."""
        if "function" in rule:
            return 0.0, rule["cutoff"]
        za, zb = rule["pair"]
        if "shell" in rule:
            center = self._shell_distances(za, zb, rule["shell"], rule["tol"])[rule["shell"] - 1]
        else:
            center = rule["distance"]
        return center - rule["tol"], center + rule["tol"]

    def cutoff(self):
        # type: () -> float
        """The neighbour-list cutoff the rules need (0 without hopping rules)."""
        highs = [self._rule_window(rule)[1] for rule in self._hoppings]
        # A bond exactly at the window's edge is in; the list takes distances below its cutoff.
        return max(highs) * (1 + 1e-12) + 1e-12 if highs else 0.0

    def onsite_blocks(self):
        # type: () -> Tuple[np.ndarray, np.ndarray, np.ndarray]
        """The on-site entries (rows, cols, values): the element blocks of every atom, and the
        per-atom energies and disorder on the diagonal (entries of one place add up)."""
        rows, cols, values = [], [], []
        for z, block in self._onsite.items():
            atoms = np.flatnonzero(self.numbers == z)
            a, b = np.nonzero(block)
            if not a.size:
                continue
            rows.append((self.offsets[atoms][:, None] + a[None, :]).reshape(-1))
            cols.append((self.offsets[atoms][:, None] + b[None, :]).reshape(-1))
            values.append(np.broadcast_to(block[a, b], (len(atoms), a.size)).reshape(-1))
        diagonal = np.zeros(self.norbitals)
        if self._onsite_atoms is not None:
            diagonal += np.repeat(self._onsite_atoms, self.orbital_counts)
        if self._disorder is not None:
            diagonal += self._disorder
        if diagonal.any():
            rows.append(np.arange(self.norbitals))
            cols.append(np.arange(self.norbitals))
            values.append(diagonal)
        if not rows:
            empty = np.zeros(0, dtype=np.int64)
            return empty, empty, np.zeros(0)
        values_ = np.concatenate(values)
        return np.concatenate(rows), np.concatenate(cols), values_

    def terms(self, shifts=True, vectors=False):
        # type: (bool, bool) -> Terms
        """Every matrix element of the model (see Terms), from one neighbour list at cutoff():
        the bonds' entries, and the on-site entries in `onsite` (rows, cols, values)."""
        want = "ijd" + ("S" if shifts or vectors else "") + ("D" if vectors or self._needs_vectors() else "")
        parts = []
        if self._hoppings:
            cutoff = self.cutoff()
            spare, self._spare = self._spare, None
            if want == "ijd" and spare is not None and spare[0] >= cutoff:
                got = spare[1:]
                if not (got[2] < cutoff).all():
                    keep = got[2] < cutoff
                    got = tuple(x[keep] for x in got)
            else:
                got = _neighbour_list()(self.cell, self.positions, cutoff, pbc=tuple(self.pbc), quantities=want)
            pairs = dict(zip(want, got))
            del got, spare
            for rule in self._hoppings:
                parts.extend(self._rule_terms(rule, pairs, shifts, vectors))
            del pairs
        if len(parts) == 1:
            terms = Terms(*parts[0])
        elif parts:
            cat = [np.concatenate([p[k] for p in parts]) if parts[0][k] is not None else None for k in range(5)]
            terms = Terms(cat[0], cat[1], cat[2], cat[3], cat[4], False)
        else:
            empty = np.zeros(0, dtype=np.int64)
            terms = Terms(
                empty,
                empty,
                np.zeros(0),
                np.zeros((0, 3), np.int64) if shifts else None,
                np.zeros((0, 3)) if vectors else None,
                True,
            )
        terms.onsite = self.onsite_blocks()
        return terms

    def _needs_vectors(self):
        return any("function" in rule for rule in self._hoppings)

    def _rule_terms(self, rule, pairs, shifts, vectors):
        """The entries of one rule: (rows, cols, values, shifts, vectors, rows_sorted) per
        direction of its bonds."""
        i, j, d = pairs["i"], pairs["j"], pairs["d"]
        low, high = self._rule_window(rule)
        za, zb = rule["pair"]
        if "function" in rule:
            near = d < high
        else:
            near = (d >= low) & (d <= high)
        out = []
        directions = [(za, zb, False)] if za == zb else [(za, zb, False), (zb, za, True)]
        for first, second, reverse in directions:
            mask = near
            if first is not None:
                if len(self.elements) > 1:
                    mask = mask & (self.numbers[i] == first) & (self.numbers[j] == second)
            sel = None if mask.all() else np.flatnonzero(mask)

            def take(x, sel=sel):
                return x if sel is None else x[sel]

            ii, jj = take(i), take(j)
            if not ii.size:
                continue
            ss = take(pairs["S"]) if "S" in pairs else None
            xx = take(pairs["D"]) if "D" in pairs else None
            if "function" in rule:
                values = self._function_values(rule, ii, jj, ss, xx, take(d), reverse)
            else:
                block = rule["block"].conj().T if reverse else rule["block"]
                values = block
                if za == zb and not np.allclose(block, block.conj().T, rtol=HERMITIAN_RTOL, atol=0):
                    k = 0
                    raise ValueError(
                        "the hopping rule %s-%s is not Hermitian: bond (i, j, shift) = (%d, %d, %s) and its reverse "
                        "(%d, %d, %s) get values that are not each other's conjugate transpose; give a Hermitian "
                        "matrix or the pair of different elements"
                        % (symbol(za), symbol(zb), ii[k], jj[k], _shift(ss, k), jj[k], ii[k], _shift(ss, k, -1))
                    )
            out.append(self._expand(ii, jj, values, ss if shifts else None, xx if vectors else None, len(ii)))
        return out

    def _function_values(self, rule, i, j, s, vectors, d, reverse):
        fn = rule["function"]
        zi, zj = self.numbers[i], self.numbers[j]
        m = len(i)
        if reverse:  # the value of the bond j -> i at -S, conjugate-transposed
            values = self._call(fn, zj, zi, -vectors, d, m, zj, zi)
            return np.conj(np.swapaxes(values, -1, -2)) if values.ndim == 3 else np.conj(values)
        values = self._call(fn, zi, zj, vectors, d, m, zi, zj)
        za, zb = rule["pair"]
        if za == zb:  # the bond j -> i at -S must get the conjugate transpose
            back = self._call(fn, zj, zi, -vectors, d, m, zj, zi)
            back = np.conj(np.swapaxes(back, -1, -2)) if back.ndim == 3 else np.conj(back)
            scale = np.abs(values).max() if values.size else 0.0
            bad = np.abs(values - back) > HERMITIAN_RTOL * max(scale, 1e-300)
            if bad.ndim == 3:
                bad = bad.any(axis=(1, 2))
            if bad.any():
                k = int(np.argmax(bad))
                raise ValueError(
                    "the hopping function gives a non-Hermitian matrix: bond (i, j, shift) = (%d, %d, %s) gets %s "
                    "but its reverse (%d, %d, %s) gets %s, not the conjugate (transpose)"
                    % (
                        i[k],
                        j[k],
                        _shift(s, k),
                        _fmt(values[k]),
                        j[k],
                        i[k],
                        _shift(s, k, -1),
                        _fmt(np.conj(back[k]).T),
                    )
                )
        return values

    def _call(self, fn, zi, zj, vectors, d, m, za, zb):
        values = np.asarray(fn(zi, zj, vectors, d))
        if values.dtype.kind not in "biufc":
            raise ValueError("add_hopping(): the hopping function must return numbers, got dtype %s" % values.dtype)
        na, nb = self._orbitals[int(za[0])], self._orbitals[int(zb[0])]
        if values.shape == (m,) and na == nb == 1:
            pass
        elif values.shape != (m, na, nb):
            want = "(%d,)" % m if na == nb == 1 else "(%d, %d, %d)" % (m, na, nb)
            raise ValueError(
                "add_hopping(): the hopping function returned shape %s for %d bonds, expected %s"
                % (values.shape, m, want)
            )
        if not np.isfinite(values).all():
            raise ValueError("add_hopping(): the hopping function returned values that are not finite")
        return values if values.dtype.kind == "c" else values.astype(float)

    def _expand(self, i, j, values, s, x, m):
        """The entries of m bonds with blocks of values (a block, (m,) or (m, na, nb))."""
        values = np.asarray(values)
        if not self._single:
            i, j = self.offsets[i], self.offsets[j]
        if values.ndim == 2 and values.shape == (1, 1):
            values = values[0, 0]
        if values.ndim == 0:
            return (i, j, np.full(m, values), s, x, True)
        if values.ndim == 1:
            return (i, j, values, s, x, True)
        na, nb = values.shape[-2:]
        if values.ndim == 2:
            values = np.broadcast_to(values, (m, na, nb))
        if na == nb == 1:
            return (i, j, values.reshape(m), s, x, True)
        a = np.arange(na)[None, :, None]
        b = np.arange(nb)[None, None, :]
        rows = np.broadcast_to(i[:, None, None] + a, (m, na, nb)).reshape(-1)
        cols = np.broadcast_to(j[:, None, None] + b, (m, na, nb)).reshape(-1)
        per = na * nb
        s_ = None if s is None else np.repeat(s, per, axis=0)
        x_ = None if x is None else np.repeat(x, per, axis=0)
        return (rows, cols, values.reshape(-1), s_, x_, False)


def _shift(s, k, sign=1):
    if s is None:
        return "?"
    return "(%s)" % ", ".join(str(int(sign * v)) for v in s[k])


def _fmt(v):
    return np.array2string(np.asarray(v), precision=6)
