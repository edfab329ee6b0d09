import contextlib
import io
import os
import sys

import numpy as np
import pytest

import linops
from helpers import EMPTY_EIGEN, OPERATOR_CLASSES, PRINT_ABS, make, parse_printed, random

FLAVOURS = [linops.OperatorReal, linops.OperatorComplex]


def printed(op, capfd, method="print"):
    capfd.readouterr()
    assert getattr(op, method)() is None
    captured = capfd.readouterr()
    assert captured.err == ""
    return captured.out


@pytest.mark.parametrize("cls", OPERATOR_CLASSES)
def test_new_operator_prints_the_empty_forms(cls, capfd):
    op = cls()
    assert printed(op, capfd) == "[matrix size: 0x0]\n"
    # 0 by 0 passes the Hermitian test: the empty symmetric pair, 0x1 then 0x0.
    assert printed(op, capfd, "print_eigen") == EMPTY_EIGEN


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", [(0, 5), (3, 0), (0, 1)])
def test_empty_shapes_print_their_size(cls, rows, cols, capfd):
    op = cls()
    op.set_size(rows, cols)
    assert printed(op, capfd) == "[matrix size: %dx%d]\n" % (rows, cols)


@pytest.mark.parametrize("cls, matrix, text", [
    (linops.OperatorReal, [[2, 1], [1, 2]], "   2.0000   1.0000\n   1.0000   2.0000\n"),
    (linops.HamiltonianReal, [[-1.5, 0.25]], "  -1.5000   0.2500\n"),
    (linops.OperatorReal, [[3], [4]], "   3.0000\n   4.0000\n"),
    (linops.OperatorReal, [[0, 1]], "        0   1.0000\n"),
    (linops.OperatorComplex, [[1, 0]], "    (+1.000e+00,+0.000e+00)                      (0,0)\n"),
    (linops.HamiltonianComplex, [[-2]], "    (-2.000e+00,+0.000e+00)\n"),
])
def test_print_writes_the_matrix_without_a_header(cls, matrix, text, capfd):
    assert printed(make(cls, matrix), capfd) == text


@pytest.mark.parametrize("cls", FLAVOURS)
@pytest.mark.parametrize("rows, cols", [(1, 1), (3, 4), (6, 2), (12, 12)])
def test_printed_values_are_the_elements(cls, rows, cols, capfd):
    op, a_np = random(cls, rows, cols)
    got = np.array(parse_printed(printed(op, capfd)))
    assert got.shape == (rows, cols)
    assert np.all(np.abs(got - a_np) <= PRINT_ABS * np.maximum(1.0, np.abs(a_np)))


@pytest.mark.parametrize("cls", FLAVOURS)
def test_print_eigen_of_a_symmetric_matrix_prints_real_values_then_vectors(cls, capfd):
    op = make(cls, [[2, 1], [1, 2]])
    op.eigen()
    text = printed(op, capfd, "print_eigen")
    assert text.startswith("   1.0000\n   3.0000\n")
    vectors = parse_printed(text)[2:]
    assert len(vectors) == 2 and all(len(row) == 2 for row in vectors)
    kind = complex if cls is linops.OperatorComplex else float
    for row in vectors:
        for x in row:
            assert isinstance(x, kind)
            assert abs(abs(x) - 0.7071) < 1e-4


def test_print_eigen_of_a_general_matrix_prints_complex_values_then_vectors(capfd):
    op = make(linops.OperatorReal, [[0, -1], [1, 0]])
    op.eigen()
    rows = parse_printed(printed(op, capfd, "print_eigen"))
    assert [len(r) for r in rows] == [1, 1, 2, 2]
    assert sorted((r[0] for r in rows[:2]), key=lambda z: z.imag) == [-1j, 1j]
    assert all(isinstance(x, complex) for r in rows for x in r)


@pytest.mark.parametrize("cls", FLAVOURS)
def test_print_eigen_of_a_non_square_operator_prints_the_general_pair(cls, capfd):
    op = cls()
    op.ones(2, 3)
    assert printed(op, capfd, "print_eigen") == EMPTY_EIGEN


@pytest.mark.parametrize("method", ["print", "print_eigen"])
def test_printing_bypasses_python_level_stdout(method, capfd, tmp_path):
    op = make(linops.OperatorReal, [[1.25]])
    op.eigen()
    capfd.readouterr()
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        getattr(op, method)()
    with open(str(tmp_path / "out.txt"), "w") as f:
        saved, sys.stdout = sys.stdout, f
        try:
            getattr(op, method)()
        finally:
            sys.stdout = saved
    assert buffer.getvalue() == ""
    assert (tmp_path / "out.txt").read_text() == ""
    expected = "   1.2500\n" if method == "print" else "   1.2500\n   1.0000\n"
    assert capfd.readouterr().out == expected * 2


def test_output_is_flushed_before_the_call_returns(capfd):
    op = make(linops.OperatorReal, [[7]])
    os.write(1, b"before\n")
    op.print()
    os.write(1, b"between\n")
    op.eigen()
    op.print_eigen()
    os.write(1, b"after\n")
    assert capfd.readouterr().out == (
        "before\n   7.0000\nbetween\n   7.0000\n   1.0000\nafter\n")
