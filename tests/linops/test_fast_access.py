"""get and set take a short path for the common call; every call gives what pybind11's own
dispatcher gives. Each run happens twice in fresh interpreters, once with the short path and once
with VARSKO_PLAIN_CALLS=1 (every call through the dispatcher), and the outcomes are compared:
the same value and state, or the same exception type and text."""

import json
import os
import sys

import pytest
from child import run_python

CASES = r"""
import json, re, sys
import numpy as np
import linops
from linops import (BasisComplex, BasisReal, HamiltonianComplex, HamiltonianReal,
                    OperatorComplex, OperatorReal)

class IntSub(int):
    pass

class IntIndexSub(int):
    def __index__(self):
        return 0

class FloatSub(float):
    pass

class Index:
    def __init__(self, v):
        self.v = v
    def __index__(self):
        return self.v
    def __repr__(self):
        return "Index(%d)" % self.v

class BadIndex:
    def __index__(self):
        raise ValueError("no index")
    def __repr__(self):
        return "BadIndex()"

class SubOperator(OperatorReal):
    pass

class SubBasis(BasisComplex):
    pass

def sized(cls):
    obj = cls()
    if issubclass(cls, (BasisReal, BasisComplex)):
        obj.zeros(3)
        for k in range(3):
            obj.set(k, k + 0.5)
    else:
        obj.zeros(2, 3)
        for i in range(2):
            for j in range(3):
                obj.set(i, j, 10 * i + j + 0.25)
    return obj

def state(obj):
    if isinstance(obj, (BasisReal, BasisComplex)):
        return [repr(obj.get(k)) for k in range(3)]
    return [repr(obj.get(i, j)) for i in range(2) for j in range(3)]

def outcome(call):
    try:
        value = call()
    except Exception as e:
        # Messages that show an argument show its address, which differs from run to run.
        return [type(e).__name__, re.sub(" at 0x[0-9a-f]+", " at 0x", str(e))]
    return ["ok", type(value).__name__, repr(value)]

# 2**32 and 2**32 + 1 read as 0 and 1 where a check keeps 32 bits of a wider value.
INDICES = [0, 1, 2, 3, -1, -2, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**32, 2**32 + 1, -2**32, 2**63, -2**64, 2**100,
           True, False, IntSub(1), IntIndexSub(2), Index(1), Index(2**31), BadIndex(),
           np.int64(1), np.int32(-1), np.uint8(2), 1.0, FloatSub(1.0), np.float64(1.0), None,
           "1", 1j]
VALUES = [2.5, -0.0, float("inf"), float("nan"), 7, -7, 2**53 + 1, 2**1024, True, IntSub(3),
          FloatSub(1.5), np.float64(4.5), np.float32(0.5), np.int64(3), Index(2), 1j, "2",
          None, [1.0]]
OPERATORS = [OperatorReal, OperatorComplex, HamiltonianReal, HamiltonianComplex, SubOperator]
BASES = [BasisReal, BasisComplex, SubBasis]

results = []
def record(label, obj, call):
    results.append([label, outcome(call), state(obj)])

for cls in OPERATORS:
    name = cls.__name__
    for i in INDICES:
        for j in (0, 1, 2**31, 2**32):
            op = sized(cls)
            record("%s.get(%r, %r)" % (name, i, j), op, lambda: op.get(i, j))
        op = sized(cls)
        record("%s.get(1, %r)" % (name, i), op, lambda: op.get(1, i))
        op = sized(cls)
        record("%s.set(%r, 1, 9.5)" % (name, i), op, lambda: op.set(i, 1, 9.5))
        op = sized(cls)
        record("%s.set(1, %r, 9.5)" % (name, i), op, lambda: op.set(1, i, 9.5))
    for x in VALUES:
        op = sized(cls)
        record("%s.set(1, 2, %r)" % (name, x), op, lambda: op.set(1, 2, x))
    for args, kwargs in [((), {}), ((0,), {}), ((0, 0, 0), {}), ((0, 0, 0, 0), {}),
                         ((0,), {"arg1": 0}), ((), {"arg0": 0, "arg1": 1}), ((0, 0), {"x": 1}),
                         ((0, 0), {})]:
        op = sized(cls)
        record("%s.get(*%r, **%r)" % (name, args, kwargs), op, lambda: op.get(*args, **kwargs))
        op = sized(cls)
        record("%s.set(*%r, **%r)" % (name, args, kwargs), op, lambda: op.set(*args, **kwargs))
    op = sized(cls)
    record("%s: the same call through the class" % name, op,
           lambda: (type(op).get(op, 1, 2), type(op).set(op, 0, 0, 1.5)))
    # Written out, not through *args: these take the attribute as a method.
    for label, call in [("get()", lambda op: op.get()), ("get(0, arg1=0)", lambda op: op.get(0, arg1=0)),
                        ("set(0, 0, arg2=1.0)", lambda op: op.set(0, 0, arg2=1.0)),
                        ("set(0, 0, 1.0, 2.0)", lambda op: op.set(0, 0, 1.0, 2.0))]:
        op = sized(cls)
        record("%s.%s" % (name, label), op, lambda: call(op))

for cls in BASES:
    name = cls.__name__
    for k in INDICES:
        vec = sized(cls)
        record("%s.get(%r)" % (name, k), vec, lambda: vec.get(k))
        vec = sized(cls)
        record("%s.set(%r, 9.5)" % (name, k), vec, lambda: vec.set(k, 9.5))
    for x in VALUES:
        vec = sized(cls)
        record("%s.set(1, %r)" % (name, x), vec, lambda: vec.set(1, x))
    for args in [(), (0, 0), (0, 0, 0)]:
        vec = sized(cls)
        record("%s.get%r" % (name, args), vec, lambda: vec.get(*args))
        vec = sized(cls)
        record("%s.set%r" % (name, args), vec, lambda: vec.set(*args))
    for label, call in [("get()", lambda v: v.get()), ("get(0, 0)", lambda v: v.get(0, 0)),
                        ("get(arg0=1)", lambda v: v.get(arg0=1)), ("get(1, x=1)", lambda v: v.get(1, x=1)),
                        ("set(0)", lambda v: v.set(0)), ("set(0, 1.0, 2.0)", lambda v: v.set(0, 1.0, 2.0)),
                        ("set(0, arg1=1.0)", lambda v: v.set(0, arg1=1.0)),
                        ("set(arg0=0, arg1=1.0)", lambda v: v.set(arg0=0, arg1=1.0)),
                        ("through the class", lambda v: (type(v).get(v, 1), type(v).set(v, 0, 1.5))),
                        ("through a bound method", lambda v: (lambda get, put: (put(2, 4.5), get(2)))(v.get, v.set)),
                        ("through super()", lambda v: super(type(v), v).get(1))]:
        vec = sized(cls)
        record("%s.%s" % (name, label), vec, lambda: call(vec))

# What help(), pydoc and the attributes show of the classes and their methods.
import inspect, pydoc
def shown(x):
    return re.sub(" at 0x[0-9a-f]+", " at 0x", x)
for cls in OPERATORS + BASES:
    obj = sized(cls)
    results.append(["views of %s" % cls.__name__, shown(pydoc.render_doc(cls, renderer=pydoc.plaintext)),
                    [shown(repr(m)) for m in (cls.get, cls.set, obj.get, obj.set)],
                    [m.__doc__ for m in (cls.get, cls.set, obj.get, obj.set)],
                    shown(pydoc.render_doc(obj.get, renderer=pydoc.plaintext)),
                    outcome(lambda: str(inspect.signature(obj.set))),
                    [obj.get.__func__ is cls.get.__func__, obj.get.__self__ is obj, obj.get == obj.get,
                     sorted(n for n, _ in inspect.getmembers(cls, inspect.isroutine))]])

# Through the class, with None, an instance of another class, or no instance at all.
target = sized(OperatorReal)
for cls, args in [(OperatorReal, (None, 0, 0)), (OperatorReal, (sized(OperatorComplex), 0, 0)),
                  (OperatorReal, (sized(BasisReal), 0, 0)), (OperatorComplex, (sized(OperatorReal), 0, 0)),
                  (OperatorReal, (object(), 0, 0)), (OperatorReal, ()),
                  (BasisReal, (None, 0)), (BasisReal, (sized(BasisComplex), 0)),
                  (BasisComplex, (sized(OperatorComplex), 0)), (HamiltonianReal, (sized(OperatorReal), 1, 1)),
                  (HamiltonianComplex, (sized(OperatorReal), 1, 1))]:
    record("%s.get(%s)" % (cls.__name__, [type(a).__name__ for a in args]), target,
           lambda: cls.get(*args))
    record("%s.set(%s, 1.0)" % (cls.__name__, [type(a).__name__ for a in args]), target,
           lambda: cls.set(*(args + (1.0,))))

# An empty operator and one that another shares its matrix with.
empty = OperatorReal()
record("empty get", target, lambda: empty.get(0, 0))
shared = sized(OperatorReal)
alias = shared.transpose().transpose()
record("a copy reads its own matrix", shared, lambda: (alias.set(0, 0, 3.0), alias.get(0, 0)))

# Profiling sees the same calls.
events = []
def profile(frame, event, arg):
    if event.startswith("c_"):
        events.append([event, getattr(arg, "__name__", type(arg).__name__)])
op = sized(HamiltonianComplex)
vec = sized(BasisReal)
sub = sized(SubBasis)
sys.setprofile(profile)
op.get(1, 1)
op.set(0, 0, 1.0)
OperatorComplex.get(op, 0, 0)
vec.get(1)
vec.set(0, 2.0)
sub.get(2)
BasisReal.get(vec, 0)
for call in (lambda: vec.get(5), lambda: vec.get(k=1), lambda: vec.set(0, "x")):
    try:
        call()
    except (IndexError, TypeError):
        pass
sys.setprofile(None)
results.append(["profile events", events, state(op), state(vec)])

# A profile function that raises stops the call at the event it raises on.
for when in ("c_call", "c_return", "c_exception"):
    def refuse(frame, event, arg, when=when):
        if event == when and getattr(arg, "__name__", "") in ("get", "set"):
            raise RuntimeError("refused at " + event)
    vec = sized(BasisReal)
    def calls():
        sys.setprofile(refuse)
        try:
            return vec.set(0, 7.0), vec.get(9)
        finally:
            sys.setprofile(None)
    record("a profile function raising at " + when, vec, calls)

# Calls at the recursion limit, from every depth near it.
def at_depth(depth, form):
    if depth > 0:
        return at_depth(depth - 1, form)
    if form == 0:
        return op.get(1, 1)
    if form == 1:
        return op.set(1, 1, 2.0)
    if form == 2:
        return OperatorComplex.get(op, 0, 1)
    if form == 3:
        return vec.get(1)
    return vec.set(1, 2.0)

vec = sized(BasisReal)
sys.setrecursionlimit(120)
for form in range(5):
    for depth in range(60, 125):
        try:
            results.append(["depth %d form %d" % (depth, form), repr(at_depth(depth, form))])
        except RecursionError as e:
            results.append(["depth %d form %d" % (depth, form), "RecursionError", str(e)])
sys.setrecursionlimit(1000)

# Whether get and set of each class run the short path: their C function and flags (up to 3.8) or
# their vectorcall pointer (3.9 on), compared with those of a method of the class left as it is.
import ctypes
def slots(method):
    address = id(method.__func__)
    ml = ctypes.c_void_p.from_address(address + 16).value
    c_function = ctypes.c_void_p.from_address(ml + 8).value
    flags = ctypes.c_int.from_address(ml + 16).value
    vectorcall = ctypes.c_void_p.from_address(address + 48).value if sys.version_info >= (3, 8) else None
    return c_function, flags, vectorcall
# And whether the class dict holds, in place of pybind11's instancemethod, a method descriptor
# that calls the short path with self and the arguments as they are.
short, descriptor = {}, {}
for cls, plain in [(OperatorReal, "eigen"), (OperatorComplex, "eigen"), (BasisReal, "print"),
                   (BasisComplex, "print")]:
    for name in ("get", "set"):
        key = "%s.%s" % (cls.__name__, name)
        short[key] = slots(getattr(cls, name)) != slots(getattr(cls, plain))
        descriptor[key] = type(vars(cls)[name]) is not type(vars(cls)[plain])
print(json.dumps({"short_path": short, "descriptor": descriptor, "results": results}))
"""

THREADS = r"""
import sys, threading
import linops

sys.setswitchinterval(1e-6)
shared = linops.OperatorComplex()
shared.zeros(8, 500)
basis = linops.BasisReal()
basis.zeros(8 * 500)
errors = []

def work(t):
    own = linops.HamiltonianReal()
    own.zeros(50, 50)
    for k in range(500):
        shared.set(t, k, t * 1000.0 + k)
        basis.set(t * 500 + k, -k)
        own.set(k % 50, t, k)
        if shared.get(t, k) != t * 1000.0 + k or basis.get(t * 500 + k) != -k:
            errors.append((t, k))
        try:
            shared.get(8, k)
        except IndexError:
            pass
        else:
            errors.append("no IndexError")
    if own.get(499 % 50, t) != 499:
        errors.append(("own", t))

threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
for th in threads:
    th.start()
for th in threads:
    th.join()
for t in range(8):
    for k in range(500):
        if shared.get(t, k) != complex(t * 1000.0 + k) or basis.get(t * 500 + k) != -k:
            errors.append(("final", t, k))
print(errors)
"""


def run(code, plain, *args):
    """Runs code in a fresh interpreter (child.run_python: a timeout kills its process group),
    with the fast path on or off; returns exit status, standard output and standard error."""
    env = dict(os.environ)
    if plain:
        env["VARSKO_PLAIN_CALLS"] = "1"
    else:
        env.pop("VARSKO_PLAIN_CALLS", None)
    result = run_python(code, *args, env=env)
    return result.returncode, result.stdout, result.stderr


@pytest.fixture(scope="module")
def outcomes():
    runs = {}
    for plain in (True, False):
        code, out, err = run(CASES, plain)
        assert code == 0, err
        runs[plain] = json.loads(out)
    return runs


def test_the_short_path_is_in_place_unless_switched_off(outcomes):
    plain, fast = outcomes[True]["short_path"], outcomes[False]["short_path"]
    assert len(fast) == 8
    assert not any(plain.values()), plain
    assert all(fast.values()), fast
    plain, fast = outcomes[True]["descriptor"], outcomes[False]["descriptor"]
    assert not any(plain.values()), plain
    # CPython 3.9 to 3.11: later versions tell profilers of calls by the kind of the callable.
    assert all(fast.values()) if (3, 9) <= sys.version_info < (3, 12) else not any(fast.values()), fast


def test_every_call_form_gives_what_the_dispatcher_gives(outcomes):
    plain, fast = outcomes[True]["results"], outcomes[False]["results"]
    assert len(plain) == len(fast) > 1500
    differ = [(p, f) for p, f in zip(plain, fast) if p != f]
    assert differ == []
    # The table covers successes and each kind of failure.
    kinds = {r[1][0] for r in plain if isinstance(r[1], list) and r[1] and isinstance(r[1][0], str)}
    assert {"ok", "TypeError", "IndexError"} <= kinds


def test_calls_at_the_recursion_limit_fail_where_the_dispatcher_fails(outcomes):
    plain = [r for r in outcomes[True]["results"] if r[0].startswith("depth")]
    fast = [r for r in outcomes[False]["results"] if r[0].startswith("depth")]
    assert plain == fast
    if sys.version_info < (3, 12):
        # Before 3.12 the Python recursion limit also bounds calls of C functions.
        assert any(r[1] == "RecursionError" for r in plain)


@pytest.mark.parametrize(
    "call",
    [
        "linops.OperatorReal.__new__(linops.OperatorReal).get(0, 0)",
        "linops.HamiltonianComplex.__new__(linops.HamiltonianComplex).set(0, 0, 1.0)",
        "linops.BasisReal.__new__(linops.BasisReal).get(0)",
        "linops.BasisComplex.__new__(linops.BasisComplex).set(0, 1.0)",
    ],
)
def test_an_object_whose_init_never_ran_goes_to_the_dispatcher(call):
    code = f"import linops\ntry:\n    {call}\nexcept Exception as e:\n    print(type(e).__name__, e)\n"
    fast = run(code, False)[:2]
    assert fast == run(code, True)[:2]
    assert fast[0] == 0 and fast[1].startswith("TypeError") and "not initialised" in fast[1], fast


def test_eight_threads_reading_and_writing():
    code, out, err = run(THREADS, False)
    assert code == 0, err
    assert out.strip() == "[]"
