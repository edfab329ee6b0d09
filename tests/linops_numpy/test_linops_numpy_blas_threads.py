"""The BLAS threads of each call: a matrix comes out the same bit for bit alone or in a stack,
however the stack's workers and their BLAS threads share the limit, and the user's limit is the
one OpenBLAS holds once the calls are done, also after calls from several Python threads."""

import numpy as np
import pytest
from threads import failures_of

import linops
import linops_numpy as ln

threadpoolctl = pytest.importorskip("threadpoolctl")


def hermitian_stack(count, n, seed):
    a = np.random.default_rng(seed).standard_normal((count, n, n))
    return a + a.transpose(0, 2, 1)


def blas_limit_seen_by_threadpoolctl():
    pools = [p for p in threadpoolctl.threadpool_info() if p["internal_api"] == "openblas"]
    ours = [p["filepath"] for p in ln.threadpool_info() if p["user_api"] == "blas"]
    seen = [p["num_threads"] for p in pools if p["filepath"] in ours]
    if not seen:
        pytest.skip("threadpoolctl %s does not know linops's OpenBLAS by its file name" % threadpoolctl.__version__)
    return seen[0]


# n = 300 gets two BLAS threads a matrix: under a limit of 4, a stack runs on two workers of two.
@pytest.mark.parametrize("limit", [1, 2, 4])
@pytest.mark.parametrize("n", [24, 300])
def test_a_matrix_comes_out_the_same_alone_and_in_stacks_of_any_length(limit, n):
    stack = hermitian_stack(6, n, seed=n)
    with threadpoolctl.threadpool_limits(limit):
        alone = [ln.eigh(stack[b]) for b in range(len(stack))]
        for length in (2, 3, 6):
            w, v = ln.eigh(stack[:length])
            values = ln.eigvalsh(stack[:length])
            general = ln.eigvals(stack[:length])
            for b in range(length):
                assert w[b].tobytes() == alone[b][0].tobytes(), (length, b)
                assert v[b].tobytes() == alone[b][1].tobytes(), (length, b)
                assert values[b].tobytes() == ln.eigvalsh(stack[b]).tobytes(), (length, b)
                assert general[b].tobytes() == ln.eigvals(stack[b]).tobytes(), (length, b)


def test_the_users_limit_stands_after_calls_also_from_two_threads_at_once():
    small, stack, large = hermitian_stack(1, 40, 1)[0], hermitian_stack(8, 64, 2), hermitian_stack(1, 300, 3)[0]
    op = linops.OperatorReal()
    op.randn(80, 80)

    def work(k, expected):
        for _ in range(30):
            ln.eigh(small if k == 0 else large)
            ln.eigvalsh(stack)
            op.inverse()
            op * op
            # The user's limit, not the count that a call in the other thread runs with.
            assert [p["num_threads"] for p in ln.threadpool_info() if p["user_api"] == "blas"] == [expected]

    # OpenBLAS takes no more threads than the process may run on.
    with threadpoolctl.threadpool_limits(3):
        limit = blas_limit_seen_by_threadpoolctl()
        assert failures_of(lambda k: work(k, limit), count=2) == []
        assert blas_limit_seen_by_threadpoolctl() == limit
        # A limit set between calls is the one the next calls leave behind.
        with threadpoolctl.threadpool_limits(2):
            lower = blas_limit_seen_by_threadpoolctl()
            work(1, lower)
            assert blas_limit_seen_by_threadpoolctl() == lower
        assert blas_limit_seen_by_threadpoolctl() == limit
