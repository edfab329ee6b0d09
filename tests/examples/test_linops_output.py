"""The helper the examples, the tests and the benchmarks use to read print_eigen back from
file descriptor 1 (the test configuration puts examples/ on the path)."""

import pytest
from linops_output import captured_output, eigen_result, parse_number

import linops


def operator(cls, rows):
    op = cls()
    op.set_size(len(rows), len(rows[0]))
    for i, row in enumerate(rows):
        for j, x in enumerate(row):
            op.set(i, j, x)
    return op


def test_capture_takes_the_native_output_and_leaves_fd1_working(capfd):
    op = operator(linops.OperatorReal, [[1.0, 2.0]])
    assert captured_output(op.print) == "   1.0000   2.0000\n"
    op.print()
    assert capfd.readouterr().out == "   1.0000   2.0000\n"


def test_capture_restores_fd1_when_the_call_raises(capfd):
    with pytest.raises(RuntimeError):
        captured_output(operator(linops.OperatorReal, [[1.0, 2.0]]).inverse)
    linops.OperatorReal().print()
    assert capfd.readouterr().out == "[matrix size: 0x0]\n"


@pytest.mark.parametrize(
    "token, value",
    [
        ("-1.4142e+00", -1.4142),
        ("0.7071", 0.7071),
        ("0", 0.0),
        ("(+2.776e-17,-1.000e+00)", complex(2.776e-17, -1.0)),
    ],
)
def test_parse_number(token, value):
    assert parse_number(token) == value


def test_eigen_result_of_the_symmetric_and_the_general_path():
    sym = operator(linops.OperatorReal, [[2.0, 1.0], [1.0, 2.0]])
    sym.eigen()
    values, vectors = eigen_result(sym)
    assert values == [1.0, 3.0]
    assert [abs(x) for row in vectors for x in row] == [0.7071] * 4
    rot = operator(linops.OperatorReal, [[0.0, -1.0], [1.0, 0.0]])
    rot.eigen()
    values, vectors = eigen_result(rot)
    assert sorted(v.imag for v in values) == [-1.0, 1.0]
    assert len(vectors) == 2 and all(len(row) == 2 for row in vectors)


def test_eigen_result_before_any_eigen_call_is_empty():
    assert eigen_result(linops.OperatorReal()) == ([], [])
