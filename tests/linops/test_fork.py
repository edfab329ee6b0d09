"""Forked children: after a parallel fill in the parent, a child fills, multiplies and
diagonalises, and its fill continues the parent's generator exactly as the parent's own next
fill does. Each case runs in an interpreter of its own with a timeout that kills its whole
process group, so a hang fails the test."""

import os

import pytest

# The parent's fill runs on OpenMP threads (at least 1024 elements); then the child's fill,
# a product and a decomposition. The child's numbers come back as text, compared exactly.
CHILD_WORK = """
import linops

def work():
    op = linops.OperatorReal()
    op.randn(40, 40)
    vec = linops.BasisComplex()
    vec.randn(1500)
    sym = op + op.transpose()
    sym.eigen()
    product = op * op.inverse()
    assert all(abs(product.get(i, j) - (i == j)) < 1e-9 for i in range(40) for j in range(40))
    return repr([op.get(i, j) for i in range(40) for j in range(40)]
                + [vec.get(i) for i in range(1500)])

start = linops.OperatorReal()
start.randn(32, 32)
"""

START_METHODS = {
    "os.fork": """
import os
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.write(write_end, work().encode())
    os._exit(0)
os.close(write_end)
chunks = []
while True:
    chunk = os.read(read_end, 1 << 16)
    if not chunk:
        break
    chunks.append(chunk)
_, status = os.waitpid(pid, 0)
assert status == 0, status
child = b"".join(chunks).decode()
""",
    "multiprocessing": """
import multiprocessing
with multiprocessing.get_context("fork").Pool(2) as pool:
    child = pool.apply(work)
""",
    "ProcessPoolExecutor": """
import concurrent.futures, multiprocessing, sys
if sys.version_info >= (3, 7):
    fork = multiprocessing.get_context("fork")
    pool = concurrent.futures.ProcessPoolExecutor(2, mp_context=fork)
else:
    pool = concurrent.futures.ProcessPoolExecutor(2)  # fork, the only method on 3.6
with pool:
    child = pool.submit(work).result()
""",
}


@pytest.mark.parametrize("method", sorted(START_METHODS))
def test_forked_child_fills_computes_and_continues_the_parents_sequence(method, run_python):
    code = CHILD_WORK + START_METHODS[method] + "\nprint(child == work(), len(child) > 1000)\n"
    env = dict(os.environ, OMP_NUM_THREADS="4")
    result = run_python(code, env=env, threads=None, timeout=60)
    assert (result.returncode, result.stdout) == (0, "True True\n"), result.stderr


@pytest.mark.parametrize("value", ["", " ", "-1", "3 4", "abc", "2147483647", "4x"])
def test_unreadable_omp_num_threads_is_ignored_with_a_warning(value, run_python):
    # LLVM's OpenMP runtime would end the process on these; the fills use the default count.
    code = (
        CHILD_WORK
        + START_METHODS["os.fork"]
        + """
import os
print(child == work(), os.environ["OMP_NUM_THREADS"] == %r)
"""
        % value
    )
    result = run_python(code, env=dict(os.environ, OMP_NUM_THREADS=value), threads=None, timeout=60)
    assert (result.returncode, result.stdout) == (0, "True True\n"), result.stderr
    assert (
        "RuntimeWarning: OMP_NUM_THREADS=%r is not a thread count; the random fills use the "
        "default number of threads" % value
    ) in result.stderr


def test_readable_omp_num_threads_sets_the_fill_threads(run_python):
    # The values depend on the thread count: one thread and four threads draw differently,
    # and a nested list ("4,2") counts as its first level.
    code = "import linops\nop = linops.OperatorReal()\nop.randn(64, 64)\nprint(op.get(63, 63))"
    values = {}
    for count in ("1", "4", "4,2", " 4 "):
        result = run_python(
            code, env=dict(os.environ, OMP_NUM_THREADS=count), threads=None, timeout=60, flags=["-W", "error"]
        )
        assert result.returncode == 0, result.stderr
        values[count] = result.stdout
    assert values["4"] == values["4,2"] == values[" 4 "] != values["1"]
