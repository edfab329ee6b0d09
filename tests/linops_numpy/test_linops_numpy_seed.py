"""seed: the fills repeat after the same seed, on the calling thread only."""

import threading

import numpy as np
import pytest

import linops
import linops_numpy as ln

# 64 x 64 = 4096 elements: large enough for Armadillo's parallel (OpenMP) normal fill.
FILLS = [
    (linops.OperatorReal, "randu", (3, 4)),
    (linops.OperatorComplex, "randn", (3, 4)),
    (linops.BasisReal, "randn", (5,)),
    (linops.BasisComplex, "randu", (5,)),
    (linops.OperatorReal, "randn", (64, 64)),
    (linops.HamiltonianComplex, "randn", (64, 64)),
    (linops.BasisReal, "randn", (4096,)),
    (linops.OperatorReal, "randu", (64, 64)),
]


def draw(cls, fill, size):
    x = cls()
    getattr(x, fill)(*size)
    return ln.to_numpy(x)


@pytest.mark.parametrize("cls, fill, size", FILLS, ids=["%s.%s%r" % (c.__name__, f, s) for c, f, s in FILLS])
def test_the_same_seed_repeats_a_fill_and_another_seed_does_not(cls, fill, size):
    ln.seed(12345)
    first = draw(cls, fill, size)
    second = draw(cls, fill, size)  # the sequence goes on
    ln.seed(12345)
    again = draw(cls, fill, size)
    ln.seed(12346)
    other = draw(cls, fill, size)
    assert again.tobytes() == first.tobytes()
    assert not np.any(second == first)
    assert not np.any(other == first)


def test_a_seed_reaches_every_class_through_one_sequence():
    # The complex fill of n elements uses the stream of the real fill of 2n.
    ln.seed(7)
    real = draw(linops.BasisReal, "randu", (6,))
    ln.seed(7)
    complex_ = draw(linops.OperatorComplex, "randu", (1, 3))
    assert complex_.ravel().view(np.float64).tolist() == real.tolist()


def test_seed_acts_on_the_calling_thread_only():
    ln.seed(99)
    expected = [draw(linops.OperatorReal, "randu", (2, 2)) for _ in range(2)]
    in_thread = {}

    def worker():
        ln.seed(99)
        in_thread["first"] = draw(linops.OperatorReal, "randu", (2, 2))
        ln.seed(1)

    ln.seed(99)
    here = draw(linops.OperatorReal, "randu", (2, 2))
    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    after = draw(linops.OperatorReal, "randu", (2, 2))  # untouched by the thread's seeds
    assert in_thread["first"].tobytes() == expected[0].tobytes()
    assert [here.tobytes(), after.tobytes()] == [e.tobytes() for e in expected]


@pytest.mark.parametrize("value", [0, 2**64 - 1, np.uint64(2**63), np.int8(3), True])
def test_any_integer_from_0_to_2_to_the_64_is_a_seed(value):
    ln.seed(value)
    first = draw(linops.BasisReal, "randu", (3,))
    ln.seed(int(value))
    assert draw(linops.BasisReal, "randu", (3,)).tobytes() == first.tobytes()


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (-1, ValueError, "seed(): expected an integer from 0 to 2**64 - 1, got -1"),
        (2**64, ValueError, "seed(): expected an integer from 0 to 2**64 - 1, got 18446744073709551616"),
        (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1", TypeError, "'str' object cannot be interpreted as an integer"),
    ],
)
def test_other_seeds_are_refused(value, exception, message):
    with pytest.raises(exception) as info:
        ln.seed(value)
    assert str(info.value) == message
