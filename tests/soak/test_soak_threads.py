"""Eight Python threads use objects of their own and objects they share, all at once, with
thread switches forced often: no crash and no wrong result."""

from threads import failures_of

import linops

THREADS = 8
ROUNDS = 1500
N = 4


def fixed_operator(cls):
    op = cls()
    op.set_size(N, N)
    for i in range(N):
        for j in range(N):
            op.set(i, j, float(10 * i + j))
    return op


def test_eight_threads_with_own_and_shared_objects():
    shared = fixed_operator(linops.HamiltonianReal)  # read by every thread
    shared_c = fixed_operator(linops.OperatorComplex)  # read by every thread
    rows = linops.OperatorReal()  # row k written by thread k only
    rows.zeros(THREADS, ROUNDS)
    column = linops.BasisReal()  # element k written by thread k only
    column.zeros(THREADS)

    def work(k):
        own = linops.OperatorReal()
        own.zeros(N, N)
        vec = linops.BasisComplex()
        vec.ones(N)
        for r in range(ROUNDS):
            i, j = r % N, (r + k) % N
            own.set(i, j, float(k + r))
            total = own + shared
            assert total.get(i, j) == k + r + 10 * i + j
            product = shared * own
            assert product.get(0, j) == sum(float(m) * own.get(m, j) for m in range(N))
            t = shared_c.transpose()
            assert t.get(j, i) == complex(10 * i + j, 0.0)
            vec.set(i, float(r))
            assert (vec + vec).get(i) == complex(2 * r, 0.0)
            rows.set(k, r, float(k * ROUNDS + r))
            column.set(k, float(r))
            if r % 100 == 0:
                own.randu()
                own.zeros()
                assert not shared.is_symmetric()

    assert failures_of(work, THREADS) == []
    for k in range(THREADS):
        assert column.get(k) == ROUNDS - 1
        for r in range(ROUNDS):
            assert rows.get(k, r) == k * ROUNDS + r
    for i in range(N):
        for j in range(N):
            assert shared.get(i, j) == 10 * i + j
            assert shared_c.get(i, j) == complex(10 * i + j, 0.0)
