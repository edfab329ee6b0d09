"""An object made without __init__ (`cls.__new__(cls)`) refuses every method and operator with
a TypeError that says so, whether it is the instance or the operand; it used to crash the
interpreter, so the calls run in a child process."""

import json

CODE = """
import json, linops

class Sub(linops.HamiltonianReal):
    pass

classes = [linops.OperatorReal, linops.OperatorComplex, linops.BasisReal, linops.BasisComplex,
           linops.HamiltonianReal, linops.HamiltonianComplex, Sub]
ARGS = {"get": (0, 0), "set": (0, 0, 1.0), "set_size": (2, 2)}
BASIS_ARGS = {"get": (0,), "set": (0, 1.0), "set_size": (2,)}
seen = {}
for cls in classes:
    blank = cls.__new__(cls)
    good = cls()
    args = BASIS_ARGS if "Basis" in cls.__name__ else ARGS
    calls = [(name, getattr(blank, name), args.get(name, ()))
             for name in dir(cls) if not name.startswith("_") and callable(getattr(cls, name))]
    for op in ("__add__", "__sub__", "__mul__"):
        if hasattr(cls, op):
            calls.append((op, getattr(blank, op), (good,)))
            calls.append(("good." + op, getattr(good, op), (blank,)))
    for name, method, call_args in calls:
        try:
            method(*call_args)
            seen[cls.__name__ + "." + name] = "returned"
        except TypeError as e:
            seen[cls.__name__ + "." + name] = str(e)
    blank.__init__()  # once initialised, the object works
    blank.zeros(*args.get("set_size"))
print(json.dumps(seen))
"""


def test_every_call_on_an_object_without_init_raises_type_error(run_python):
    result = run_python(CODE, timeout=60)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    # Every public method of each class, and each operator with the object on either side.
    assert len(seen) == 139
    assert {
        "OperatorReal.det",
        "HamiltonianComplex.good.__mul__",
        "BasisComplex.__sub__",
        "Sub.print_eigen",
        "BasisReal.randn",
    } <= set(seen)
    for call, message in seen.items():
        cls = call.split(".")[0]
        qualified = cls if cls == "Sub" else "linops." + cls
        expected = qualified + " object is not initialised: its __init__() was never called"
        assert message == expected, call
