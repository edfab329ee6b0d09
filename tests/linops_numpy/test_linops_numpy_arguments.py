"""Wrong calls of linops_numpy's functions: Python's own argument errors, each naming the
keyword or parameter (with a hint for other solvers' keywords), never an argument's repr; and
the named pairs of eigh and eig."""

import pickle

import numpy as np
import pytest

import linops
import linops_numpy

BIG = np.zeros((300, 300))
UPPER = "the upper triangle of a is always read (mirror the matrix, or pass a.conj().T, to use its lower one)"

CASES = [
    (lambda: linops_numpy.eigh(BIG, lower=True), "eigh() got an unexpected keyword argument 'lower': " + UPPER),
    (lambda: linops_numpy.eigh(BIG, UPLO="L"), "eigh() got an unexpected keyword argument 'UPLO': " + UPPER),
    (
        lambda: linops_numpy.eigvalsh(BIG, lower=False),
        "eigvalsh() got an unexpected keyword argument 'lower': " + UPPER,
    ),
    (
        lambda: linops_numpy.eigh(BIG, eigvals=(0, 1)),
        "eigh() got an unexpected keyword argument 'eigvals': "
        "give the pairs lo to hi (inclusive, from 0) as subset_by_index=(lo, hi)",
    ),
    (
        lambda: linops_numpy.eigh(BIG, b=BIG),
        "eigh() got an unexpected keyword argument 'b': the generalised problem a v = w b v is not solved here "
        "(solve it with scipy.linalg.eigh(a, b))",
    ),
    (
        lambda: linops_numpy.eigh(BIG, BIG),
        "eigh() takes 1 positional argument but 2 were given "
        "('eigvals_only', 'subset_by_index', 'subset_by_value', and 'driver' are keyword-only)",
    ),
    (lambda: linops_numpy.eig(BIG, overwrite_a=True), "eig() got an unexpected keyword argument 'overwrite_a'"),
    (lambda: linops_numpy.eigh(), "eigh() missing 1 required positional argument: 'a'"),
    (lambda: linops_numpy.eigh(BIG, a=BIG), "eigh() got multiple values for argument 'a'"),
    (lambda: linops_numpy.eigh(BIG, eigvals_only="yes"), "eigh() argument 'eigvals_only' must be bool, not str"),
    (lambda: linops_numpy.eigh(BIG, **{"eigvals_only": []}), "eigh() argument 'eigvals_only' must be bool, not list"),
    (lambda: linops_numpy.from_numpy(), "from_numpy() missing 2 required positional arguments: 'x' and 'a'"),
    (lambda: linops_numpy.seed(1, 2), "seed() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: linops_numpy.threadpool_info(BIG), "threadpool_info() takes 0 positional arguments but 1 was given"),
    (lambda: linops_numpy.spawn_seeds(entropy=1), "spawn_seeds() missing 1 required positional argument: 'n'"),
    (lambda: linops_numpy.to_numpy(**{"x": BIG, "y": 1}), "to_numpy() got an unexpected keyword argument 'y'"),
]


@pytest.mark.parametrize("call, message", CASES, ids=[m.split(":")[0][:60] for _, m in CASES])
def test_wrong_calls_raise_pythons_own_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert "incompatible function arguments" not in str(info.value)


def test_a_refused_type_is_named_by_types_not_by_reprs():
    # A class parameter pybind11 refuses: the types are named, the 300 x 300 array is not shown.
    with pytest.raises(TypeError) as info:
        linops_numpy.eigh(BIG, eigvals_only=BIG)
    assert str(info.value) == "eigh() argument 'eigvals_only' must be bool, not numpy.ndarray"


def test_right_calls_still_work_with_keywords_and_positions():
    a = np.array([[2.0, 1.0], [1.0, 2.0]])
    assert linops_numpy.eigh(a=a, eigvals_only=True).tolist() == [1.0, 3.0]
    assert linops_numpy.spawn_seeds(2, 7) == linops_numpy.spawn_seeds(n=2, entropy=7)


def test_eigh_and_eig_return_named_pairs_that_unpack():
    a = np.array([[2.0, 1.0], [1.0, 2.0]])
    result = linops_numpy.eigh(a)
    assert type(result) is linops_numpy.EighResult and result._fields == ("eigenvalues", "eigenvectors")
    values, vectors = result
    assert values is result.eigenvalues and vectors is result.eigenvectors and values.tolist() == [1.0, 3.0]
    general = linops_numpy.eig(a)
    assert type(general) is linops_numpy.EigResult and np.allclose(sorted(general.eigenvalues.real), [1.0, 3.0])
    # Stacks and subsets are named too; values alone stay an array, and the pairs pickle.
    assert type(linops_numpy.eigh(np.stack([a, a]), subset_by_index=(0, 0))) is linops_numpy.EighResult
    assert isinstance(linops_numpy.eigh(a, eigvals_only=True), np.ndarray)
    h = linops.HamiltonianReal()
    linops_numpy.from_numpy(h, a)
    assert linops_numpy.eigh(h).eigenvalues.tolist() == [1.0, 3.0]
    again = pickle.loads(pickle.dumps(result))
    assert type(again) is linops_numpy.EighResult and (again.eigenvectors == vectors).all()
