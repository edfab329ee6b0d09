"""Workers: seeds from a SeedSequence or the system's entropy, spawn_seeds for pools and job
arrays, and the thread pools that threadpool_info names and threadpoolctl limits."""

import multiprocessing
import os

import numpy as np
import pytest
from child import pinned_threads, run_python

import linops
import linops_numpy as ln


def draw(n=6):
    x = linops.BasisReal()
    x.randu(n)
    return ln.to_numpy(x).tobytes()


def test_a_seed_sequence_seeds_as_its_first_word_of_state():
    sequence = np.random.SeedSequence(2024)
    ln.seed(sequence)
    first = draw()
    ln.seed(int(sequence.generate_state(1, np.uint64)[0]))
    assert draw() == first
    ln.seed(np.random.SeedSequence(2025))
    assert draw() != first


def test_seed_without_a_value_takes_fresh_entropy():
    ln.seed()
    first = draw()
    ln.seed()
    second = draw()
    ln.seed(None)
    assert len({first, second, draw()}) == 3


def test_spawn_seeds_repeats_for_the_same_entropy_and_matches_spawned_sequences():
    seeds = ln.spawn_seeds(5, entropy=[1, 2, 3])
    assert seeds == ln.spawn_seeds(5, entropy=[1, 2, 3])
    assert len(set(seeds)) == 5 and all(isinstance(s, int) and 0 <= s < 2**64 for s in seeds)
    children = np.random.SeedSequence([1, 2, 3]).spawn(5)
    for s, child in zip(seeds, children):
        ln.seed(s)
        expected = draw()
        ln.seed(child)
        assert draw() == expected
    assert ln.spawn_seeds(5) != ln.spawn_seeds(5)  # fresh entropy each time
    assert ln.spawn_seeds(0, entropy=1) == []
    with pytest.raises(ValueError, match=r"^spawn_seeds\(\): expected a number of seeds from 0, got -1$"):
        ln.spawn_seeds(-1)
    with pytest.raises(TypeError):
        ln.spawn_seeds(2.5)


def sample(_):
    return draw()


def sample_in_worker(_):
    return os.getpid(), draw()


def sample_seeded(seed):
    ln.seed(seed)
    return draw()


def test_fork_workers_draw_distinct_samples_once_seeded():
    context = multiprocessing.get_context("fork")
    with pinned_threads():
        with context.Pool(4) as pool:
            unseeded = pool.map(sample_in_worker, range(8), chunksize=1)
        parents_next = draw()
        with context.Pool(4, initializer=ln.seed) as pool:
            entropy = pool.map(sample, range(8), chunksize=1)
        seeds = ln.spawn_seeds(8, entropy=7)
        with context.Pool(4) as pool:
            spawned = pool.map(sample_seeded, seeds, chunksize=1)
            again = pool.map(sample_seeded, seeds, chunksize=1)
    # The fault seeding answers: every forked worker starts with the parent's next sample
    # (however the tasks were shared out: a worker takes them in order).
    firsts = {}
    for pid, value in unseeded:
        firsts.setdefault(pid, value)
    assert set(firsts.values()) == {parents_next}
    assert len(set(entropy)) == 8
    assert len(set(spawned)) == 8 and spawned == again


def test_threadpool_info_names_linops_pools_and_their_sizes():
    code = """
        import linops_numpy
        for p in linops_numpy.threadpool_info():
            print(p["user_api"], p["internal_api"], p["prefix"], p["num_threads"],
                  p["filepath"].startswith("/") and p["prefix"] in p["filepath"])
    """
    env = dict(os.environ, OPENBLAS_NUM_THREADS="3", OMP_NUM_THREADS="2")
    child = run_python(code, env=env, threads=None, timeout=60)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 2
    # OpenBLAS starts no more threads than the process may run on.
    blas_threads = min(3, len(os.sched_getaffinity(0)))
    assert lines[0].startswith("blas openblas lib") and lines[0].endswith(" %d True" % blas_threads)
    assert lines[1] == "openmp openmp libomp 2 True"


def test_threadpoolctl_sees_and_limits_linops_openblas():
    threadpoolctl = pytest.importorskip("threadpoolctl")
    ours = {p["filepath"]: p for p in ln.threadpool_info()}
    seen = {p["filepath"]: p for p in threadpoolctl.threadpool_info()}
    version = tuple(int(v) for v in threadpoolctl.__version__.split(".")[:2])
    blas = [path for path, p in ours.items() if p["user_api"] == "blas"]
    if version < (3, 5) and not set(blas) <= set(seen):
        pytest.skip("threadpoolctl %s does not know %s by its file name (3.5 does)" % (threadpoolctl.__version__, blas))
    assert set(ours) <= set(seen)
    before = {path: p["num_threads"] for path, p in ours.items()}
    with threadpoolctl.threadpool_limits(1):
        assert [p["num_threads"] for p in ln.threadpool_info()] == [1, 1]
    assert {p["filepath"]: p["num_threads"] for p in ln.threadpool_info()} == before
