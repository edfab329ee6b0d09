"""The values of the random fills: the generator every fill draws from and the sequence it gives.

Each case runs in a fresh interpreter, where each thread's generator is in its initial state,
with a fixed OpenMP thread count (a large normal fill depends on it)."""

import json
import os

import pytest
from child import run_python

CHILD = r"""
import hashlib, json, struct, threading
import linops

def values(obj, shape):
    if len(shape) == 2:
        return [complex(obj.get(i, j)) for j in range(shape[1]) for i in range(shape[0])]
    return [complex(obj.get(i)) for i in range(shape[0])]

def fill(cls, name, *shape):
    obj = getattr(linops, cls)()
    getattr(obj, name)(*shape)
    return values(obj, shape)

first = fill("OperatorReal", "randu", 7, 5)
in_thread = []
worker = threading.Thread(target=lambda: in_thread.append(fill("OperatorComplex", "randu", 3, 4)))
worker.start()
worker.join()
digest = hashlib.sha256()
# Small fills (one thread), then normal fills above the size from which they run in parallel.
for args in [("OperatorComplex", "randu", 3, 4), ("OperatorReal", "randn", 5, 5),
             ("OperatorComplex", "randn", 4, 3), ("HamiltonianReal", "randu", 33, 33),
             ("BasisComplex", "randu", 10), ("OperatorReal", "randn", 1023, 1),
             ("OperatorReal", "randn", 60, 50), ("OperatorComplex", "randn", 40, 30),
             ("BasisReal", "randn", 3001), ("BasisComplex", "randn", 1500)]:
    for z in fill(*args):
        digest.update(struct.pack("<dd", z.real, z.imag))
print(json.dumps({"first": [z.real for z in first],
                  "in_thread": [[z.real, z.imag] for z in in_thread[0]],
                  "digest": digest.hexdigest()}))
"""

# SHA-256 of the fills above in a fresh process, recorded from the build that took the
# generator from the Armadillo runtime library; the values must not change with the BLAS.
DIGESTS = {
    1: "11582bd61af39730cb7d875e9a04a9a79d4f3cb0a4c45b08ace3d64aa1eec11c",
    4: "53154d88eaac2b29c415301140e902c4c0209ce232373ef0d634aebf71a86871",
    8: "70f41aa91413b8f7335c6314935485b8ccea8dc7336a084c80018dd9b96367e5",
}


def mt19937_64(seed=5489):
    """The standard library's std::mt19937_64, default seed unless given."""
    mask = (1 << 64) - 1
    state = [seed]
    for i in range(1, 312):
        state.append((6364136223846793005 * (state[-1] ^ (state[-1] >> 62)) + i) & mask)
    index = 312
    while True:
        if index == 312:
            for i in range(312):
                x = (state[i] & 0xFFFFFFFF80000000) | (state[(i + 1) % 312] & 0x7FFFFFFF)
                state[i] = state[(i + 156) % 312] ^ (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        yield y


def uniform(draws, n):
    """The uniform values of n draws: r converted to double times 2^-64, 1.0 never."""
    return [min(float(next(draws)) / 2.0**64, 0.9999999999999999) for _ in range(n)]


def test_mt19937_64_reference_matches_the_standard_engine():
    # The standard requires the 10000th output of a default-constructed std::mt19937_64.
    draws = mt19937_64()
    for _ in range(9999):
        next(draws)
    assert next(draws) == 9981545732273789042


@pytest.mark.parametrize("threads", sorted(DIGESTS))
def test_fills_give_the_sequence_they_always_gave(threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1")
    out = run_python(CHILD, env=env, threads=None, timeout=120)
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout)
    # Each thread's generator starts as a default-constructed std::mt19937_64.
    assert got["first"] == uniform(mt19937_64(), 35)
    values = uniform(mt19937_64(), 24)
    assert got["in_thread"] == [[values[k], values[k + 1]] for k in range(0, 24, 2)]
    assert got["digest"] == DIGESTS[threads]
