"""The Hamiltonians of a model: Bloch stacks over k-points, and sparse matrices of a finite or
periodic supercell.

Gauge. k-points are Cartesian, in 1/angstrom with the 2 pi included (k . r is the phase). The
default, gauge="lattice", sums the hoppings with the phase of the cell shift alone,

    H_ab(k) = sum_S t_ab(S) exp(i k . (S @ cell)),

so that H(k + G) = H(k) for every reciprocal lattice vector G. gauge="atomic" takes the
phase of the whole bond instead, exp(i k . (r_b + S @ cell - r_a)), with the orbitals at
their atoms' positions: H_atomic(k) = U(k)^* H_lattice(k) U(k) with U = diag(exp(i k . r_a)),
a unitary change of basis, so that the eigenvalues are the same and the eigenvectors differ
by those phases."""

from typing import TYPE_CHECKING, Any  # noqa: F401 (type comments)

import numpy as np

if TYPE_CHECKING:
    from .model import Model  # noqa: F401 (type comments)

GAUGES = ("lattice", "atomic")
# Up to this many distinct cell shifts a Bloch stack sums over them in numpy, beyond in BLAS.
FEW_SHIFTS = 32


def kpoints(model, k, fractional=False, where="bloch_hamiltonian()"):
    # type: (Model, Any, bool, str) -> np.ndarray
    """k as an (nk, 3) array of Cartesian k-points; fractional=True reads them in units of
    the reciprocal cell's rows."""
    k = np.array(k, dtype=float)
    if k.ndim == 1:
        k = k[None, :]
    if k.ndim != 2 or k.shape[1] != 3:
        raise ValueError("%s: k must be a k-point (3,) or an array of them (nk, 3), got shape %s" % (where, k.shape))
    if not np.isfinite(k).all():
        raise ValueError("%s: k must be finite" % where)
    return k @ model.reciprocal_cell if fractional else k


def _gauge(gauge, where):
    if gauge not in GAUGES:
        raise ValueError("%s: gauge must be 'lattice' or 'atomic', got %r" % (where, gauge))
    return gauge


def _orbital_positions(model):
    return np.repeat(model.positions, model.orbital_counts, axis=0)


def bloch_hamiltonian(model, k, gauge="lattice", fractional=False):
    # type: (Model, Any, str, bool) -> np.ndarray
    """The Bloch Hamiltonians H(k) of the model at every k-point, one complex128 stack of
    shape (nk, n, n) (n orbitals), ready for linops_numpy.eigh or eigvalsh. A single k-point
    (3,) gives a stack of one. See the module's doc for the gauge."""
    where = "bloch_hamiltonian()"
    gauge = _gauge(gauge, where)
    k = kpoints(model, k, fractional, where)
    n = model.norbitals
    lattice, entries, table = _bloch_tables(model)
    # H(k) at the distinct matrix entries: the phase of each cell shift, times the table of
    # every entry's sum over the bonds of that shift (one small matrix product), then put in
    # place; the rest of the stack is zeros.
    phases = np.exp(1j * (k @ lattice.T))  # (nk, shifts)
    if not len(lattice):  # no rules: zeros
        return np.zeros((len(k), n, n), dtype=complex)
    if len(lattice) <= FEW_SHIFTS:
        # A few shifts: a sum over them, which a threaded BLAS call would cost more than.
        values = phases[:, :1] * table[0]
        for s in range(1, len(lattice)):
            values += phases[:, s : s + 1] * table[s]
    else:
        values = phases @ table  # (nk, entries)
    if gauge == "atomic":
        rows, cols = np.divmod(entries, n)
        u = np.exp(1j * (k @ _orbital_positions(model).T))  # (nk, n)
        values *= np.conj(u[:, rows])
        values *= u[:, cols]
    h = np.zeros(len(k) * n * n, dtype=complex)
    place = np.arange(0, len(k) * n * n, n * n)[:, None] + entries
    h[place.reshape(-1)] = values.reshape(-1)
    return h.reshape(len(k), n, n)


def _bloch_tables(model):
    """(lattice vectors S @ cell of the distinct shifts (ns, 3), distinct flat entries
    row * n + col (ne,), the table (ns, ne) of each entry's sum at each shift), kept on the
    model until a rule changes."""
    cached = model._cache.get("bloch")
    if cached is not None:
        return cached
    terms = model.terms(shifts=True)
    n = model.norbitals
    on_rows, on_cols, on_values = terms.onsite
    flat = np.concatenate([terms.rows * n + terms.cols, on_rows * n + on_cols])
    values = np.concatenate([terms.values, on_values])
    shifts = np.concatenate([terms.shifts, np.zeros((len(on_rows), 3), dtype=terms.shifts.dtype)])
    del terms
    unique, which = np.unique(shifts, axis=0, return_inverse=True)
    entries, where = np.unique(flat, return_inverse=True)
    key = which.reshape(-1) * len(entries) + where.reshape(-1)
    size = len(unique) * len(entries)
    table = np.bincount(key, weights=values.real, minlength=size).astype(complex)
    if np.iscomplexobj(values):
        table += 1j * np.bincount(key, weights=values.imag, minlength=size)
    cached = (unique @ model.cell, entries, table.reshape(len(unique), len(entries)))
    model._cache["bloch"] = cached
    return cached


def sparse_hamiltonian(model, k=None, gauge="lattice", fractional=False, dtype=None):
    # type: (Model, Any, str, bool, Any) -> Any
    """The Hamiltonian of the model's own cell as a scipy.sparse CSR matrix (n x n): at Gamma
    (k=None) the sum of every bond's hopping over its cell shifts, a real matrix where every
    value is real; at a k-point (3,), the Bloch Hamiltonian H(k) of bloch_hamiltonian, complex.
    A structure without periodic axes (pbc all False) is a finite cluster; a large supercell
    (Model.repeat) is the periodic crystal at Gamma. Duplicate entries are summed; the indices
    of each row are sorted. Needs scipy (ImportError otherwise)."""
    where = "sparse_hamiltonian()"
    try:
        import scipy.sparse as sp  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        raise ImportError(
            "sparse_hamiltonian() needs scipy: pip install scipy (bloch_hamiltonian needs numpy alone)"
        ) from None
    gauge = _gauge(gauge, where)
    n = model.norbitals
    if k is not None:
        k = kpoints(model, k, fractional, where)
        if len(k) != 1:
            raise ValueError(
                "%s: k must be one k-point (3,), got %d; use bloch_hamiltonian for several" % (where, len(k))
            )
        k = k[0]
    terms = model.terms(shifts=k is not None, vectors=k is not None and gauge == "atomic")
    values = terms.values
    if k is not None:
        if gauge == "lattice":
            values = values * np.exp(1j * ((terms.shifts @ model.cell) @ k))
        else:
            values = values * np.exp(1j * (terms.vectors @ k))
    index = np.int32 if n < 2**31 - 1 and len(values) + n < 2**31 - 1 else np.int64
    on_rows, on_cols, on_values = terms.onsite
    if dtype is None:
        dtype = complex if np.iscomplexobj(values) or np.iscomplexobj(on_values) else float
    diagonal_only = bool(on_rows.size == 0 or (on_rows.size == n and (on_rows == on_cols).all()))
    if terms.sorted_rows and diagonal_only:
        # The bonds come row by row from the neighbour list: CSR straight from them, with the
        # diagonal put first in each row where there is one, and no COO sort.
        rows, cols = terms.rows, terms.cols
        del terms
        counts = np.bincount(rows, minlength=n)
        if on_rows.size:
            order = np.argsort(on_rows)
            counts += 1
            indptr = np.zeros(n + 1, dtype=index)
            np.cumsum(counts, out=indptr[1:])
            data = np.empty(len(values) + n, dtype=dtype)
            indices = np.empty(len(values) + n, dtype=index)
            place = np.arange(1, len(values) + 1, dtype=np.int64)  # type: Any
            place += rows
            data[place] = values
            indices[place] = cols
            del place
            first = indptr[:-1]
            data[first] = on_values[order]
            indices[first] = np.arange(n, dtype=index)
        else:
            indptr = np.zeros(n + 1, dtype=index)
            np.cumsum(counts, out=indptr[1:])
            data = values.astype(dtype, copy=False)
            indices = cols.astype(index, copy=False)
        del rows, cols, values
        h = sp.csr_matrix((data, indices, indptr), shape=(n, n))
    else:
        rows = np.concatenate([terms.rows, on_rows]).astype(index, copy=False)
        cols = np.concatenate([terms.cols, on_cols]).astype(index, copy=False)
        data = np.concatenate([values, on_values]).astype(dtype, copy=False)
        del terms, values
        h = sp.coo_matrix((data, (rows, cols)), shape=(n, n)).tocsr()
    h.sum_duplicates()
    return h
