"""pickle and copy of the six linops classes once linops_numpy is imported: the whole state
travels bit for bit, the class is kept, nothing is shared, malformed pickles are refused."""

import concurrent.futures
import copy
import multiprocessing
import os
import pickle
import sys

import numpy as np
import pytest
from child import pinned_threads, run_python
from linops_output import captured_output
from linops_tables import CLASSES, COMPLEX_CLASSES, OPERATOR_CLASSES

import linops
import linops_numpy as ln

PROTOCOLS = list(range(pickle.HIGHEST_PROTOCOL + 1))
HERE = os.path.dirname(os.path.abspath(__file__))


def ids(c):
    return c.__name__


def state(x):
    """Everything an object holds, as bytes and shapes, plus what it prints."""
    parts = [ln.to_numpy(x)] if ln.shape(x)[0] < 2**62 else [ln.shape(x)]
    if isinstance(x, OPERATOR_CLASSES):
        parts += list(ln.eigen_symmetric(x)) + list(ln.eigen_general(x))
        printed = captured_output(x.print) + captured_output(x.print_eigen)
    else:
        printed = captured_output(x.print)
    return [(p.dtype.str, p.shape, p.tobytes()) if isinstance(p, np.ndarray) else p for p in parts], printed


def made(cls, kind):
    """An object of cls: 'empty' (as made), 'filled' (a matrix, no eigen results), 'eigen'
    (both stored pairs written: the general one first, then the symmetric one), 'huge'
    (set_size(-1, 0))."""
    x = cls()
    if kind == "empty":
        return x
    if kind == "huge":
        x.set_size(-1, 0) if isinstance(x, OPERATOR_CLASSES) else x.set_size(0)
        return x
    rng = np.random.default_rng(5)
    values = rng.standard_normal((4, 4))
    if issubclass(cls, COMPLEX_CLASSES):
        values = values + 1j * rng.standard_normal((4, 4))
    if not isinstance(x, OPERATOR_CLASSES):
        ln.from_numpy(x, values[:, 0])
        return x
    values[0, 1] = -0.0
    ln.from_numpy(x, values)
    if kind == "eigen":
        x.eigen()  # not Hermitian: the general pair
        ln.from_numpy(x, values + values.conj().T)
        x.eigen()  # Hermitian: the symmetric pair
        values[1, 2] = np.nan  # and a matrix that goes with neither, a NaN in it
        ln.from_numpy(x, values)
    return x


KINDS = ["empty", "filled", "eigen", "huge"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("cls", CLASSES, ids=ids)
def test_every_protocol_and_both_copies_give_the_whole_state_in_a_new_object(cls, kind):
    x = made(cls, kind)
    expected = state(x)
    copies = [pickle.loads(pickle.dumps(x, protocol=p)) for p in PROTOCOLS]
    copies += [copy.copy(x), copy.deepcopy(x), copy.deepcopy([x, x])[1]]
    for y in copies:
        assert type(y) is cls
        assert state(y) == expected
    if kind != "huge":
        # No storage is shared: changing the original leaves every copy as it was.
        x.ones(3, 3) if isinstance(x, OPERATOR_CLASSES) else x.ones(3)
        assert all(state(y) == expected for y in copies)


@pytest.mark.skipif(sys.version_info < (3, 8), reason="protocol 5 needs CPython 3.8")
@pytest.mark.parametrize("cls", CLASSES, ids=ids)
def test_protocol_5_sends_the_elements_out_of_band(cls):
    x = made(cls, "eigen")
    buffers = []
    data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
    expected = state(x)
    sizes = [len(b.raw()) for b in buffers]
    assert sum(sizes) == sum(len(p[2]) for p in expected[0] if isinstance(p, tuple))
    assert len(data) < 1000  # the elements are in the buffers, not in the stream
    # The buffers are a snapshot: a later change to the object does not reach them.
    x.zeros(4, 4) if isinstance(x, OPERATOR_CLASSES) else x.zeros(4)
    del x
    y = pickle.loads(data, buffers=buffers)
    assert type(y) is cls and state(y) == expected
    # In band, without a callback, the same state.
    assert state(pickle.loads(pickle.dumps(y, protocol=5))) == expected


def test_a_pickle_names_linops_numpy_and_a_fresh_interpreter_imports_it_by_itself():
    data = pickle.dumps(made(linops.HamiltonianComplex, "eigen"), protocol=2)
    assert b"linops_numpy" in data and b"_restore" in data
    code = """
        import pickle, sys
        h = pickle.loads(bytes.fromhex(sys.argv[1]))
        # Python's buffer goes out before the native text (fd 1), with or without PYTHONUNBUFFERED.
        print(type(h).__name__, "linops_numpy" in sys.modules, flush=True)
        h.print_eigen()
    """
    child = run_python(code, data.hex(), timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "HamiltonianComplex True\n" + captured_output(pickle.loads(data).print_eigen)


def test_subclasses_are_not_covered_and_say_so():
    class Mine(linops.HamiltonianReal):
        pass

    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):  # 0 and 1: see the docs
        with pytest.raises(TypeError, match="(cannot|can't) pickle"):
            pickle.dumps(Mine(), protocol=protocol)
    with pytest.raises(TypeError, match="(cannot|can't) pickle"):
        copy.deepcopy(Mine())


# The workers: module-level functions, so that spawn can name them.
def diagonalised(x):
    if ln.shape(x)[0] == ln.shape(x)[1]:  # a set_size(-1, 0) object comes back as it went
        x.eigen()
    return x


def eigen_through(x):
    return state(x)


def expected_after_eigen(x):
    return state(diagonalised(copy.deepcopy(x)))


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_objects_go_to_pool_workers_and_come_back(method):
    xs = [made(cls, "filled") for cls in OPERATOR_CLASSES] + [made(linops.HamiltonianReal, "huge")]
    context = multiprocessing.get_context(method)
    with pinned_threads(), context.Pool(2) as pool:
        back = pool.map(diagonalised, xs)
    for x, y in zip(xs, back):
        assert type(y) is type(x)
        assert state(y) == expected_after_eigen(x)


def test_objects_go_to_a_process_pool_executor_and_come_back():
    xs = [made(cls, kind) for cls in CLASSES for kind in ("filled", "eigen")]
    with pinned_threads(), concurrent.futures.ProcessPoolExecutor(2) as pool:
        states = list(pool.map(eigen_through, xs))
        operators = [made(cls, "filled") for cls in OPERATOR_CLASSES]
        back = list(pool.map(diagonalised, operators))
    assert states == [state(x) for x in xs]
    assert [state(y) for y in back] == [expected_after_eigen(x) for x in operators]


def parts_of(cls):
    """The (restore, args) a reducer gives for a small object of cls, args as lists."""
    restore, (klass, version, parts) = ln._reduce(made(cls, "eigen"))
    return restore, klass, version, [list(p) for p in parts]


def with_part(parts, index, field, value):
    parts = [list(p) for p in parts]
    parts[index][field] = value
    return tuple(tuple(p) for p in parts)


M = "_restore(): malformed linops pickle: "
CRAFTED = [
    # (name, change to (class, version, parts), exception, message)
    (
        "not a class",
        lambda c, v, p: (len, v, p),
        TypeError,
        M + "expected one of the six linops classes, got <built-in function len>",
    ),
    (
        "a subclass",
        lambda c, v, p: (type("Sub", (c,), {}), v, p),
        TypeError,
        M + "expected one of the six linops classes, got <class ",
    ),
    (
        "another version",
        lambda c, v, p: (c, 2, p),
        ValueError,
        M + "format version 2, this linops_numpy reads version 1",
    ),
    ("a float version", lambda c, v, p: (c, 1.0, p), ValueError, M + "format version 1.0"),
    (
        "parts not a tuple",
        lambda c, v, p: (c, v, [tuple(q) for q in p]),
        TypeError,
        M + "the parts is a 'list', expected a tuple",
    ),
    (
        "a part missing",
        lambda c, v, p: (c, v, tuple(tuple(q) for q in p[:4])),
        ValueError,
        M + "the parts has 4 entries, expected 5",
    ),
    (
        "a part without data",
        lambda c, v, p: (c, v, (tuple(p[0][:2]),) + tuple(tuple(q) for q in p[1:])),
        ValueError,
        M + "the matrix has 2 entries, expected 3",
    ),
    (
        "a vector shape",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (16,))),
        ValueError,
        M + "the matrix's shape has 1 entries, expected 2",
    ),
    (
        "a negative size",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (-1, 4))),
        ValueError,
        M + "the matrix has a size of -1, expected 0 to 2**64 - 1",
    ),
    (
        "a size of 2**64",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (2**64, 0))),
        ValueError,
        M + "the matrix has a size of 18446744073709551616",
    ),
    (
        "a float size",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (4.0, 4))),
        TypeError,
        M + "the matrix has a size of type 'float', expected an int",
    ),
    (
        "too few bytes",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (4, 5))),
        ValueError,
        M + "the matrix of shape (4, 5) and dtype float64 needs 160 bytes, its buffer has 128",
    ),
    (
        "too many bytes",
        lambda c, v, p: (c, v, with_part(p, 1, 0, (3,))),
        ValueError,
        M + "the symmetric eigenvalues of shape (3,) and dtype float64 needs 24 bytes, its buffer has 32",
    ),
    (
        "sizes whose product overflows",
        lambda c, v, p: (c, v, with_part(p, 0, 0, (2**63, 4))),
        ValueError,
        M + "the matrix of shape (9223372036854775808, 4) and dtype float64 needs more bytes than memory holds",
    ),
    (
        "elements beyond any memory",
        lambda c, v, p: (c, v, with_part(p, 4, 0, (2**64 - 1, 2**64 - 1))),
        ValueError,
        M + "the general eigenvectors of shape (18446744073709551615, 18446744073709551615)",
    ),
    (
        "another dtype",
        lambda c, v, p: (c, v, with_part(p, 0, 1, "complex128")),
        TypeError,
        M + "the matrix has dtype 'complex128', expected 'float64'",
    ),
    (
        "a dtype object",
        lambda c, v, p: (c, v, with_part(p, 0, 1, np.dtype(float))),
        TypeError,
        M + "the matrix has dtype dtype('float64'), expected 'float64'",
    ),
    (
        "data not a buffer",
        lambda c, v, p: (c, v, with_part(p, 0, 2, list(range(128)))),
        TypeError,
        M + "the matrix holds a 'list', expected a contiguous buffer",
    ),
    (
        "a strided buffer",
        lambda c, v, p: (c, v, with_part(p, 0, 2, memoryview(bytes(256))[::2])),
        TypeError,
        M + "the matrix holds a 'memoryview', expected a contiguous buffer",
    ),
    (
        "7 eigenvalues with 3 x 5 eigenvectors",
        lambda c, v, p: (c, v, with_part(with_part(p, 1, 0, (7,)), 1, 2, bytes(56))),
        ValueError,
        M + "the symmetric eigenvalues (7) and eigenvectors (4 x 4) do not belong together: "
        "a decomposition gives n eigenvalues and n x n eigenvectors",
    ),
    (
        "3 x 5 eigenvectors",
        lambda c, v, p: (c, v, with_part(with_part(p, 2, 0, (3, 5)), 2, 2, bytes(120))),
        ValueError,
        M + "the symmetric eigenvalues (4) and eigenvectors (3 x 5) do not belong together",
    ),
    (
        "general eigenvalues without their vectors",
        lambda c, v, p: (c, v, with_part(with_part(p, 4, 0, (0, 0)), 4, 2, b"")),
        ValueError,
        M + "the general eigenvalues (4) and eigenvectors (0 x 0) do not belong together",
    ),
    (
        "data of None",
        lambda c, v, p: (c, v, with_part(p, 2, 2, None)),
        TypeError,
        M + "the symmetric eigenvectors holds a 'NoneType', expected a contiguous buffer",
    ),
]


@pytest.mark.parametrize("name, change, error, message", CRAFTED, ids=[c[0] for c in CRAFTED])
def test_a_malformed_state_is_refused_with_a_clear_error(name, change, error, message):
    restore, cls, version, parts = parts_of(linops.OperatorReal)
    with pytest.raises(error) as info:
        restore(*change(cls, version, parts))
    assert str(info.value).startswith(message)


def test_eigen_pairs_of_an_earlier_matrix_travel():
    # The stored pairs stay when the matrix changes: pairs of 4 beside a 2 x 3 matrix, and a
    # pair left empty (a failed decomposition) beside a filled one.
    for cls in OPERATOR_CLASSES:
        x = made(cls, "eigen")
        ln.from_numpy(x, np.ones((2, 3)))
        y = cls()
        ln.from_numpy(y, np.diag([1.0, 2.0]))
        y.eigen()
        for z in (x, y):
            assert state(pickle.loads(pickle.dumps(z))) == state(z)


# A _Snapshot is made by the reducer alone, with its copy of the elements; one made any other
# way would export memory it does not hold (a pickle of it read freed memory into an object).
MAKE_SNAPSHOT = """
import pickle, sys
import linops, linops_numpy as ln
Snapshot = ln._Snapshot


class Sub(Snapshot):
    pass


ways = {
    "call": lambda: Snapshot(),
    "__new__": lambda: Snapshot.__new__(Snapshot),
    "base __new__": lambda: Snapshot.__mro__[1].__new__(Snapshot),
    "pickle": lambda: pickle.loads(b"\\x80\\x02clinops_numpy\\n_Snapshot\\n)\\x81."),
    "subclass": lambda: Sub.__new__(Sub),
}
try:
    snapshot = ways[sys.argv[1]]()
except TypeError as e:
    print("TypeError", e)
else:
    print("made", type(snapshot), flush=True)
    x = ln._restore(linops.BasisReal, 1, (((4000,), "float64", snapshot),))
    print(len(bytes(snapshot)), pickle.loads(pickle.dumps(snapshot)))
"""


@pytest.mark.parametrize(
    "way, message",
    [
        ("call", "cannot create 'linops_numpy._Snapshot' instances"),
        ("__new__", "cannot create 'linops_numpy._Snapshot' instances"),
        (
            "base __new__",
            "pybind11_object.__new__(linops_numpy._Snapshot) is not safe, use linops_numpy._Snapshot.__new__()",
        ),
        ("pickle", "cannot create 'linops_numpy._Snapshot' instances"),
        ("subclass", "cannot create 'Sub' instances"),
    ],
)
def test_a_snapshot_cannot_be_made_without_its_copy(way, message):
    child = run_python(MAKE_SNAPSHOT, way, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "TypeError " + message + "\n", "")


def test_a_malformed_basis_and_a_crafted_stream_are_refused():
    restore, cls, version, parts = parts_of(linops.BasisComplex)
    with pytest.raises(ValueError, match="the vector of shape \\(5,\\) and dtype complex128 needs 80"):
        restore(cls, version, with_part(parts, 0, 0, (5,)))
    with pytest.raises(ValueError, match="the parts has 5 entries, expected 1"):
        restore(cls, version, tuple(tuple(parts[0]) for _ in range(5)))
    # A stream naming the function with arguments of the wrong kind, or none.
    for args in (b"(tR", b"(K\x01tR", b"(cbuiltins\nint\nK\x01K\x02tR"):
        crafted = b"\x80\x02clinops_numpy\n_restore\n" + args + b"."
        with pytest.raises(TypeError):
            pickle.loads(crafted)


def test_a_buffer_changed_in_flight_never_reads_out_of_bounds():
    # Out-of-band buffers of other lengths than the stream says, in a child for safety.
    code = """
        import pickle
        import linops, linops_numpy as ln
        x = linops.OperatorComplex(); x.randn(8, 8); x.eigen()
        for n in range(0, 2000, 7):
            buffers = []
            data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
            swapped = [bytearray(n)] + [b.raw() for b in buffers[1:]]
            try:
                pickle.loads(data, buffers=swapped)
            except ValueError as e:
                assert "its buffer has %d" % n in str(e), e
            else:
                assert n == 8 * 8 * 16, n
        print("ok")
    """
    if sys.version_info < (3, 8):
        pytest.skip("protocol 5 needs CPython 3.8")
    child = run_python(code, timeout=60)
    assert child.returncode == 0 and child.stdout == "ok\n", child.stderr


# The storage an out-of-band pickle sends is shared with the object, and a load shares it again
# (or reads a whole bytes buffer in place): every change below must leave the buffers, and
# every other object, as they were. Each change is given with whether the values it leaves are
# undetermined (random draws, or set_size into new memory).
CHANGES = {
    "set": (lambda x: x.set(1, 2, 70.0), False),
    "set_size, same count": (lambda x: x.set_size(1, 25), False),
    "set_size": (lambda x: x.set_size(3, 3), True),
    "zeros()": (lambda x: x.zeros(), False),
    "zeros(n, m)": (lambda x: x.zeros(5, 5), False),
    "ones()": (lambda x: x.ones(), False),
    "ones(n, m)": (lambda x: x.ones(2, 6), False),
    "eye()": (lambda x: x.eye(), False),
    "eye(n, m)": (lambda x: x.eye(5, 5), False),
    "randu()": (lambda x: x.randu(), True),
    "randu(n, m)": (lambda x: x.randu(5, 5), True),
    "randn()": (lambda x: x.randn(), True),
    "randn(n, m)": (lambda x: x.randn(5, 5), True),
    "inplace_transpose": (lambda x: x.inplace_transpose(), False),
    "eigen": (lambda x: x.eigen(), False),
    "from_numpy, same shape": (lambda x: ln.from_numpy(x, np.full((5, 5), 3.0)), False),
    "from_numpy": (lambda x: ln.from_numpy(x, np.full((2, 3), 3.0)), False),
}


def shareable(cls):
    """An operator of 5 x 5 (more elements than Armadillo keeps inside the object) with both
    eigen pairs written."""
    x = made(cls, "eigen")
    values = np.arange(25.0).reshape(5, 5)
    ln.from_numpy(x, values + 1j * values.T if issubclass(cls, COMPLEX_CLASSES) else values)
    return x


@pytest.mark.skipif(sys.version_info < (3, 8), reason="protocol 5 needs CPython 3.8")
@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("cls", [linops.OperatorReal, linops.HamiltonianComplex], ids=ids)
def test_a_change_after_an_out_of_band_pickle_reaches_no_buffer_and_no_other_object(cls, change):
    apply, undetermined = CHANGES[change]
    x = shareable(cls)
    expected = state(x)
    reference = shareable(cls)
    apply(reference)
    buffers = []
    data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
    sent = [bytes(b.raw()) for b in buffers]
    in_bytes = [bytes(s) for s in sent]
    y = pickle.loads(data, buffers=buffers)  # the pickle's own buffers
    z = pickle.loads(data, buffers=in_bytes)  # whole bytes objects
    objects = [x, y, z]
    for k, target in enumerate(objects):
        apply(target)
        # The change reached the object, as it reaches one that was never pickled.
        assert state(target) != expected
        if not undetermined:
            assert state(target) == state(reference)
        assert [bytes(b.raw()) for b in buffers] == sent
        assert in_bytes == sent
        assert all(state(other) == expected for other in objects[k + 1 :])
    assert state(pickle.loads(data, buffers=buffers)) == expected


@pytest.mark.skipif(sys.version_info < (3, 8), reason="protocol 5 needs CPython 3.8")
def test_no_two_objects_share_storage_once_pickles_read_it_in_place():
    # Every object below reads the memory of one snapshot, or is an operation's result on an
    # object that does: a change through any of them reaches no other one.
    x = shareable(linops.HamiltonianReal)
    buffers = []
    data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
    sent = [bytes(b.raw()) for b in buffers]
    objects = [
        x,
        pickle.loads(data, buffers=buffers),
        pickle.loads(data, buffers=buffers),
        pickle.loads(data, buffers=[bytes(s) for s in sent]),
        copy.copy(x),
        copy.deepcopy(x),
        x + x,
        x.transpose(),
    ]
    before = [state(o) for o in objects]
    for k, target in enumerate(objects):
        target.set(0, 1, 100.0 + k)
        target.eigen()
        assert state(target) != before[k]
        assert [state(o) for o in objects[k + 1 :]] == before[k + 1 :]
    assert [bytes(b.raw()) for b in buffers] == sent


@pytest.mark.skipif(sys.version_info < (3, 8), reason="protocol 5 needs CPython 3.8")
@pytest.mark.parametrize("kind", ["bytearray", "numpy"])
def test_a_buffer_changed_after_the_load_does_not_reach_the_object(kind):
    x = shareable(linops.OperatorComplex)
    expected = state(x)
    buffers = []
    data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
    given = [bytearray(b.raw()) for b in buffers]
    if kind == "numpy":
        given = [np.frombuffer(g, dtype=np.uint8).copy() for g in given]
    y = pickle.loads(data, buffers=given)
    for g in given:
        g[:] = b"\xff" * len(g) if kind == "bytearray" else 255
    assert state(y) == expected


def test_buffers_outlive_the_objects_they_came_from():
    # Storage large enough to go back to the system when freed: a read of freed storage faults.
    code = """
        import gc, pickle
        import numpy as np
        import linops, linops_numpy as ln
        x = linops.OperatorComplex(); x.randn(300, 300); x.eigen()
        expected = ln.to_numpy(x)
        buffers = []
        data = pickle.dumps(x, protocol=5, buffer_callback=buffers.append)
        sent = [bytes(b.raw()) for b in buffers]
        y = pickle.loads(data, buffers=buffers)
        del x; gc.collect()
        assert [bytes(b.raw()) for b in buffers] == sent
        y.set(0, 0, 1.0); del y; gc.collect()
        junk = [np.full(300 * 300 * 2, 1.0) for _ in range(8)]
        assert [bytes(b.raw()) for b in buffers] == sent
        z = pickle.loads(data, buffers=[bytes(s) for s in sent])
        del buffers, sent, data; gc.collect()
        junk = [np.full(300 * 300 * 2, 2.0) for _ in range(8)]
        assert (ln.to_numpy(z) == expected).all()
        z.set(0, 0, 5.0)
        assert ln.to_numpy(z)[0, 0] == 5.0 and (ln.to_numpy(z)[1:] == expected[1:]).all()
        print("ok")
    """
    if sys.version_info < (3, 8):
        pytest.skip("protocol 5 needs CPython 3.8")
    child = run_python(code, timeout=120)
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr
