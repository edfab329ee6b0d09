"""Random sequences of sizes, sets, fills, arithmetic, transposes and eigen decompositions,
checked step by step against a numpy model of every live object: no operation may corrupt an
object, its operands or any other object."""

import operator

import pytest

pytest.importorskip("hypothesis")
import numpy as np  # noqa: E402
from hypothesis import settings  # noqa: E402
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule  # noqa: E402
from linops_output import captured_output, parse_number  # noqa: E402
from linops_tables import OUT_OF_BOUNDS  # noqa: E402

import linops  # noqa: E402

OPERATIONS = {
    "+": (operator.add, "addition"),
    "-": (operator.sub, "subtraction"),
    "*": (operator.mul, "matrix multiplication"),
}
sizes = st.integers(0, 4)
indices = st.integers(-1, 4)
values = st.one_of(st.integers(-4, 4).map(float), st.floats(-8.0, 8.0))
POOL = 5


class Model(object):
    """The expected matrix of one object; entries that no operation has defined are unknown."""

    def __init__(self, obj, dtype, rows=0, cols=0):
        self.obj = obj
        self.values = np.zeros((rows, cols), dtype=dtype)
        self.known = np.ones((rows, cols), dtype=bool)

    @property
    def shape(self):
        return self.values.shape

    def resize(self, rows, cols):
        if (rows, cols) != self.shape:
            self.values = np.zeros((rows, cols), dtype=self.values.dtype)
            self.known = np.zeros((rows, cols), dtype=bool)

    def define(self, values):
        self.values = np.array(values, dtype=self.values.dtype)
        self.known = np.ones(self.values.shape, dtype=bool)


def make_operator_machine(operator_cls, hamiltonian_cls, dtype):
    complex_flavour = dtype is complex

    class OperatorSequences(RuleBasedStateMachine):
        def __init__(self):
            super(OperatorSequences, self).__init__()
            self.pool = []

        def add(self, model):
            if len(self.pool) < POOL:
                self.pool.append(model)

        @precondition(lambda self: len(self.pool) < POOL)
        @rule(hamiltonian=st.booleans())
        def new(self, hamiltonian):
            self.add(Model((hamiltonian_cls if hamiltonian else operator_cls)(), dtype))

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), rows=sizes, cols=sizes)
        def set_size(self, data, rows, cols):
            m = data.draw(st.sampled_from(self.pool))
            m.obj.set_size(rows, cols)
            m.resize(rows, cols)

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), i=indices, j=indices, x=values)
        def set(self, data, i, j, x):
            m = data.draw(st.sampled_from(self.pool))
            rows, cols = m.shape
            if 0 <= i < rows and 0 <= j < cols:
                m.obj.set(i, j, x)
                m.values[i, j] = x
                m.known[i, j] = True
            else:
                with pytest.raises(IndexError) as excinfo:
                    m.obj.set(i, j, x)
                assert str(excinfo.value) == OUT_OF_BOUNDS

        @precondition(lambda self: any(m.known.all() and m.shape[0] == m.shape[1] for m in self.pool))
        @rule(data=st.data())
        def mirror(self, data):
            """Makes a square matrix symmetric, so that eigen takes the symmetric path."""
            m = data.draw(st.sampled_from([m for m in self.pool if m.known.all() and m.shape[0] == m.shape[1]]))
            n = m.shape[0]
            for i in range(n):
                for j in range(i):
                    x = m.values[j, i].real
                    m.obj.set(i, j, x)
                    m.obj.set(j, i, x)
                    m.values[i, j] = m.values[j, i] = x
                m.obj.set(i, i, m.values[i, i].real)
                m.values[i, i] = m.values[i, i].real

        @precondition(lambda self: self.pool)
        @rule(
            data=st.data(),
            fill=st.sampled_from(["zeros", "ones", "eye", "randu", "randn"]),
            shape=st.one_of(st.none(), st.tuples(sizes, sizes)),
        )
        def fill(self, data, fill, shape):
            m = data.draw(st.sampled_from(self.pool))
            if shape is None:
                getattr(m.obj, fill)()
            else:
                getattr(m.obj, fill)(*shape)
                m.resize(*shape)
            rows, cols = m.shape
            if fill in ("randu", "randn"):
                got = np.array([[m.obj.get(i, j) for j in range(cols)] for i in range(rows)], dtype=dtype).reshape(
                    rows, cols
                )
                if fill == "randu":
                    parts = [got.real, got.imag] if complex_flavour else [got]
                    assert all(((p >= 0) & (p < 1)).all() for p in parts)
                m.define(got)
            else:
                m.define({"zeros": np.zeros, "ones": np.ones, "eye": lambda s: np.eye(*s)}[fill]((rows, cols)))

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), symbol=st.sampled_from(sorted(OPERATIONS)))
        def arithmetic(self, data, symbol):
            a = data.draw(st.sampled_from(self.pool))
            b = data.draw(st.sampled_from(self.pool))
            function, name = OPERATIONS[symbol]
            fits = (a.shape[1] == b.shape[0]) if symbol == "*" else (a.shape == b.shape)
            if not fits:
                with pytest.raises(RuntimeError) as excinfo:
                    function(a.obj, b.obj)
                assert str(excinfo.value) == "%s: incompatible matrix dimensions: %dx%d and %dx%d" % (
                    (name,) + a.shape + b.shape
                )
                return
            result = function(a.obj, b.obj)
            assert type(result) is operator_cls
            expected = Model(result, dtype, *(a.shape if symbol != "*" else (a.shape[0], b.shape[1])))
            if a.known.all() and b.known.all():
                expected.define(function(a.values, b.values) if symbol != "*" else a.values.dot(b.values))
                if symbol == "*":
                    # Products may be summed in another order than numpy's.
                    got = np.array(
                        [[result.get(i, j) for j in range(expected.shape[1])] for i in range(expected.shape[0])],
                        dtype=dtype,
                    ).reshape(expected.shape)
                    scale = 1.0 + np.abs(a.values).sum() * np.abs(b.values).sum()
                    assert np.allclose(got, expected.values, rtol=0, atol=1e-12 * scale)
                    expected.define(got)
            else:
                expected.known[:] = False
            self.add(expected)

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), inplace=st.booleans())
        def transpose(self, data, inplace):
            m = data.draw(st.sampled_from(self.pool))
            t = m.values.conj().T
            known = m.known.T.copy()
            if inplace:
                m.obj.inplace_transpose()
                target = m
            else:
                result = m.obj.transpose()
                assert type(result) is operator_cls
                target = Model(result, dtype)
                self.add(target)
            target.values, target.known = t.copy(), known

        @precondition(lambda self: any(m.known.all() for m in self.pool))
        @rule(data=st.data())
        def eigen(self, data):
            m = data.draw(st.sampled_from([m for m in self.pool if m.known.all()]))
            rows, cols = m.shape
            a = m.values
            hermitian = rows == cols and bool((a == a.conj().T).all())
            assert m.obj.is_hermitian() == hermitian
            assert m.obj.is_symmetric() == (rows == cols and bool((a == a.T).all()))
            if rows != cols:
                with pytest.raises(RuntimeError) as excinfo:
                    m.obj.eigen()
                assert str(excinfo.value) == "eig_gen(): given matrix must be square sized"
                return
            m.obj.eigen()
            text = captured_output(m.obj.print_eigen)
            if rows == 0:
                assert text == "[matrix size: 0x1]\n[matrix size: 0x0]\n"
                return
            found = [parse_number(token) for token in text.split()]
            assert len(found) == rows + rows * rows
            got = np.array(found[:rows])
            scale = 1.0 + np.abs(a).sum()
            if hermitian:
                assert np.allclose(np.sort(got.real), np.linalg.eigvalsh(a), rtol=1e-3, atol=1e-3 * scale)
            else:
                # Eigenvalues of a defective matrix are ill-conditioned, their sum is not.
                assert abs(got.sum() - np.trace(a)) <= 2e-3 * rows * scale

        @invariant()
        def every_object_holds_its_model(self):
            for m in self.pool:
                rows, cols = m.shape
                for i in range(rows):
                    for j in range(cols):
                        x = m.obj.get(i, j)
                        assert type(x) is dtype
                        if m.known[i, j]:
                            assert x == m.values[i, j] or (x != x and m.values[i, j] != m.values[i, j])
                for i, j in ((rows, 0), (0, cols), (-1, 0)):
                    with pytest.raises(IndexError):
                        m.obj.get(i, j)

    OperatorSequences.TestCase.settings = settings(max_examples=100, stateful_step_count=25)
    return OperatorSequences


def make_basis_machine(cls, dtype):
    class BasisSequences(RuleBasedStateMachine):
        def __init__(self):
            super(BasisSequences, self).__init__()
            self.pool = []

        @precondition(lambda self: len(self.pool) < POOL)
        @rule()
        def new(self):
            self.pool.append(Model(cls(), dtype, 0, 1))

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), n=sizes)
        def set_size(self, data, n):
            m = data.draw(st.sampled_from(self.pool))
            m.obj.set_size(n)
            m.resize(n, 1)

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), k=indices, x=values)
        def set(self, data, k, x):
            m = data.draw(st.sampled_from(self.pool))
            if 0 <= k < m.shape[0]:
                m.obj.set(k, x)
                m.values[k, 0] = x
                m.known[k, 0] = True
            else:
                with pytest.raises(IndexError) as excinfo:
                    m.obj.set(k, x)
                assert str(excinfo.value) == OUT_OF_BOUNDS

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), fill=st.sampled_from(["zeros", "ones", "randu", "randn"]), n=st.one_of(st.none(), sizes))
        def fill(self, data, fill, n):
            m = data.draw(st.sampled_from(self.pool))
            if n is None:
                getattr(m.obj, fill)()
            else:
                getattr(m.obj, fill)(n)
                m.resize(n, 1)
            rows = m.shape[0]
            if fill in ("randu", "randn"):
                m.define(np.array([[m.obj.get(k)] for k in range(rows)], dtype=dtype).reshape(rows, 1))
            else:
                m.define((np.zeros if fill == "zeros" else np.ones)((rows, 1)))

        @precondition(lambda self: self.pool)
        @rule(data=st.data(), symbol=st.sampled_from(["+", "-"]))
        def arithmetic(self, data, symbol):
            a = data.draw(st.sampled_from(self.pool))
            b = data.draw(st.sampled_from(self.pool))
            function, name = OPERATIONS[symbol]
            if a.shape != b.shape:
                with pytest.raises(RuntimeError) as excinfo:
                    function(a.obj, b.obj)
                assert str(excinfo.value) == "%s: incompatible matrix dimensions: %dx1 and %dx1" % (
                    name,
                    a.shape[0],
                    b.shape[0],
                )
                return
            result = function(a.obj, b.obj)
            assert type(result) is cls
            expected = Model(result, dtype, a.shape[0], 1)
            if a.known.all() and b.known.all():
                expected.define(function(a.values, b.values))
            else:
                expected.known[:] = False
            if len(self.pool) < POOL:
                self.pool.append(expected)

        @invariant()
        def every_vector_holds_its_model(self):
            for m in self.pool:
                n = m.shape[0]
                for k in range(n):
                    x = m.obj.get(k)
                    assert type(x) is dtype
                    if m.known[k, 0]:
                        assert x == m.values[k, 0]
                for k in (n, -1):
                    with pytest.raises(IndexError):
                        m.obj.get(k)

    BasisSequences.TestCase.settings = settings(max_examples=60, stateful_step_count=25)
    return BasisSequences


TestOperatorRealSequences = make_operator_machine(linops.OperatorReal, linops.HamiltonianReal, float).TestCase
TestOperatorComplexSequences = make_operator_machine(
    linops.OperatorComplex, linops.HamiltonianComplex, complex
).TestCase
TestBasisRealSequences = make_basis_machine(linops.BasisReal, float).TestCase
TestBasisComplexSequences = make_basis_machine(linops.BasisComplex, complex).TestCase
