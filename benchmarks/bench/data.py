"""Identical data for both contenders: filled by linops, read back into numpy."""

import math

import numpy as np

import linops


def to_numpy(op, n_rows, n_cols, dtype=float):
    get = op.get
    flat = [get(i, j) for j in range(n_cols) for i in range(n_rows)]
    return np.array(flat, dtype=dtype).reshape((n_cols, n_rows)).T.copy()


def uniform_real(n):
    op = linops.OperatorReal()
    op.randu(n, n)
    return op, to_numpy(op, n, n)


def symmetric_real(n):
    op = linops.OperatorReal()
    op.randu(n, n)
    sym = op + op.transpose()
    assert sym.is_hermitian()
    return sym, to_numpy(sym, n, n)


def hermitian_complex(n):
    # For the complex flavour transpose() conjugates, so a + a^H is exactly Hermitian.
    op = linops.OperatorComplex()
    op.randu(n, n)
    herm = op + op.transpose()
    assert herm.is_hermitian()
    return herm, to_numpy(herm, n, n, complex)


def moderate_det_real(n):
    """A normal matrix scaled by sqrt(e / n), whose log |det| stays near 0 at any n,
    so that neither determinant over- or underflows."""
    op = linops.OperatorReal()
    op.randn(n, n)
    scale = linops.OperatorReal()
    scale.zeros(n, n)
    c = math.sqrt(math.e / n)
    for k in range(n):
        scale.set(k, k, c)
    scaled = op * scale
    return scaled, to_numpy(scaled, n, n)
