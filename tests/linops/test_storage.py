import math

import pytest
from linops_tables import COMPLEX_OPERATOR_CLASSES as COMPLEX_CLASSES
from linops_tables import OPERATOR_CLASSES as CLASSES
from linops_tables import OUT_OF_BOUNDS

NO_EIGEN_RESULTS = "[matrix size: 0x1]\n[matrix size: 0x0]\n"


@pytest.fixture(params=CLASSES, ids=[c.__name__ for c in CLASSES])
def cls(request):
    return request.param


def value(i, j):
    return 100.0 * i + j + 0.5


def filled(cls, rows, cols):
    op = cls()
    op.set_size(rows, cols)
    for i in range(rows):
        for j in range(cols):
            op.set(i, j, value(i, j))
    return op


def elements(op, rows, cols):
    return [[op.get(i, j) for j in range(cols)] for i in range(rows)]


def values(rows, cols):
    return [[value(i, j) for j in range(cols)] for i in range(rows)]


def printed(op, capfd, method="print"):
    capfd.readouterr()
    getattr(op, method)()
    return capfd.readouterr().out


def assert_out_of_bounds(call, *args):
    with pytest.raises(IndexError) as excinfo:
        call(*args)
    assert str(excinfo.value) == OUT_OF_BOUNDS


def test_new_object_is_empty(cls, capfd):
    op = cls()
    assert_out_of_bounds(op.get, 0, 0)
    assert_out_of_bounds(op.set, 0, 0, 1.0)
    assert printed(op, capfd) == "[matrix size: 0x0]\n"
    assert printed(op, capfd, "print_eigen") == NO_EIGEN_RESULTS


def test_get_and_set_address_row_then_column(cls):
    op = filled(cls, 2, 3)
    assert elements(op, 2, 3) == values(2, 3)
    scalar = complex if cls in COMPLEX_CLASSES else float
    assert all(type(x) is scalar for row in elements(op, 2, 3) for x in row)
    assert op.set(1, 2, -4.0) is None
    want = values(2, 3)
    want[1][2] = -4.0
    assert elements(op, 2, 3) == want


@pytest.mark.parametrize("x", [0.1, -0.0, 5e-324, 1.7976931348623157e308, -math.inf, math.nan], ids=repr)
def test_set_stores_the_double_exactly(cls, x):
    op = filled(cls, 1, 1)
    op.set(0, 0, x)
    got = complex(op.get(0, 0))
    assert got.imag == 0.0
    if math.isnan(x):
        assert math.isnan(got.real)
    else:
        assert (got.real, math.copysign(1.0, got.real)) == (x, math.copysign(1.0, x))


@pytest.mark.parametrize(
    "i, j", [(2, 0), (0, 3), (2, 3), (-1, 0), (0, -1), (-1, -1), (-2147483648, 0), (2147483647, 2), (1, 2147483647)]
)
def test_access_outside_the_matrix_is_refused(cls, i, j, capfd):
    op = filled(cls, 2, 3)
    capfd.readouterr()
    assert_out_of_bounds(op.get, i, j)
    assert_out_of_bounds(op.set, i, j, 9.0)
    assert elements(op, 2, 3) == values(2, 3)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize(
    "rows, cols, shape",
    [
        (0, 0, "0x0"),
        (0, 5, "0x5"),
        (5, 0, "5x0"),
        (2147483647, 0, "2147483647x0"),
        # A negative size wraps around to 2^64 + v; with no elements nothing is allocated.
        (-1, 0, "18446744073709551615x0"),
        (0, -1, "0x18446744073709551615"),
        (-2147483648, 0, "18446744071562067968x0"),
    ],
)
def test_sizes_without_elements(cls, rows, cols, shape, capfd):
    op = filled(cls, 5, 5)
    assert op.set_size(rows, cols) is None
    assert printed(op, capfd) == "[matrix size: %s]\n" % shape
    for i, j in ((0, 0), (1, 0), (0, 1), (-1, -1)):
        assert_out_of_bounds(op.get, i, j)
        assert_out_of_bounds(op.set, i, j, 1.0)
    op.set_size(rows, cols)
    assert printed(op, capfd) == "[matrix size: %s]\n" % shape


@pytest.mark.parametrize("rows, cols", [(3, 2), (1, 1), (5, 5), (1, 40)])
def test_set_size_to_the_current_size_keeps_the_values(cls, rows, cols):
    op = filled(cls, rows, cols)
    op.set_size(rows, cols)
    assert elements(op, rows, cols) == values(rows, cols)


@pytest.mark.parametrize("start", [(0, 0), (2, 2), (5, 5), (1, 40)])
def test_set_size_gives_the_requested_shape(cls, start):
    op = filled(cls, *start)
    op.set_size(2, 3)
    for i in range(2):
        for j in range(3):
            op.set(i, j, value(i, j))
    assert elements(op, 2, 3) == values(2, 3)
    assert_out_of_bounds(op.get, 2, 0)
    assert_out_of_bounds(op.get, 0, 3)


@pytest.mark.parametrize("cls", COMPLEX_CLASSES)
def test_complex_set_clears_the_imaginary_part(cls):
    op = cls()
    op.randu(2, 2)
    before = elements(op, 2, 2)
    assert all(x.imag != 0.0 for row in before for x in row)
    op.set(1, 0, 2.5)
    got = op.get(1, 0)
    assert type(got) is complex
    assert (got.real, got.imag) == (2.5, 0.0)
    assert [op.get(0, 0), op.get(0, 1), op.get(1, 1)] == [before[0][0], before[0][1], before[1][1]]


INIT = (RuntimeError, "Mat::init(): requested size is too large")
ACQUIRE = (RuntimeError, "arma::memory::acquire(): requested size is too large")
# Every such request is for exbibytes and fails at once: nothing is ever allocated.
NO_MEMORY = (MemoryError, "std::bad_alloc")
BIG = 2**31 - 1


@pytest.mark.parametrize(
    "rows, cols, real, cplx",
    [
        (-1, 3, INIT, INIT),
        (3, -1, INIT, INIT),
        (-1, 2, INIT, INIT),
        (-1, -1, INIT, INIT),
        (BIG, -1, INIT, INIT),
        (-1, 1, ACQUIRE, ACQUIRE),
        (1, -1, ACQUIRE, ACQUIRE),
        # 2^64 - 2 rounds to 2^64 in double precision, so the first size test passes.
        (-2, 1, ACQUIRE, ACQUIRE),
        (BIG, BIG, ACQUIRE, ACQUIRE),
        (BIG, 2**30 + 1, ACQUIRE, ACQUIRE),
        (BIG, 2**30, NO_MEMORY, ACQUIRE),
        (BIG, 2**29 + 1, NO_MEMORY, ACQUIRE),
        (BIG, 2**29, NO_MEMORY, NO_MEMORY),
    ],
)
# Up to 16 elements live inside the matrix object; more live in a block of their own.
@pytest.mark.parametrize("start", [(2, 2), (4, 4), (5, 5), (1, 40)])
def test_set_size_failures(cls, rows, cols, real, cplx, start, capfd):
    error, message = cplx if cls in COMPLEX_CLASSES else real
    op = filled(cls, *start)
    capfd.readouterr()
    with pytest.raises(error) as excinfo:
        op.set_size(rows, cols)
    assert type(excinfo.value) is error
    assert str(excinfo.value) == message
    assert capfd.readouterr() == ("", "")
    if (error, message) == INIT or start[0] * start[1] <= 16:
        assert elements(op, *start) == values(*start)
    else:
        # The old block was released before the request failed.
        assert printed(op, capfd) == "[matrix size: 0x0]\n"


@pytest.mark.parametrize("matrix", [[[2.0, 1.0], [1.0, 2.0]], [[0.0, 1.0], [-1.0, 0.0]]], ids=["symmetric", "general"])
def test_eigen_results_survive_changes_of_the_matrix(cls, matrix, capfd):
    symmetric = matrix[0][1] == matrix[1][0]
    op = cls()
    op.set_size(2, 2)
    for i in range(2):
        for j in range(2):
            op.set(i, j, matrix[i][j])
    op.eigen()
    before = printed(op, capfd, "print_eigen")
    assert before != NO_EIGEN_RESULTS

    # Each change keeps the matrix on the same side of the symmetry test, so print_eigen
    # keeps showing the same pair of results.
    def refill(n):
        for i in range(n):
            for j in range(n):
                op.set(i, j, 1.0 if symmetric else float(3 * i + j))

    changes = [
        lambda: op.set(0, 0, 5.0),
        lambda: op.set_size(2, 2),
        lambda: (op.set_size(3, 3), refill(3)),
        lambda: pytest.raises(IndexError, op.set, 3, 0, 1.0),
        lambda: pytest.raises(RuntimeError, op.set_size, -1, 3),
        lambda: (op.set_size(4, 1), op.set_size(2, 2), refill(2)),
    ]
    for change in changes:
        change()
        assert printed(op, capfd, "print_eigen") == before
