"""No linops object pickles or copies: every pickle protocol, copy.copy and copy.deepcopy raise
TypeError for each class and for a user's subclass, and so does calling pybind11's common base
class. Protocols 0 and 1, and the base class, used to end the process, so the cases run in a
child process."""

import json
import pickle

import pytest

CODE = """
import copy, json, pickle, sys
import linops

class Sub(linops.OperatorReal):
    pass

class SubHamiltonian(linops.HamiltonianComplex):
    pass

names = ["OperatorReal", "OperatorComplex", "BasisReal", "BasisComplex", "HamiltonianReal",
         "HamiltonianComplex"]
objects = [getattr(linops, name)() for name in names] + [Sub(), SubHamiltonian()]
objects[0].eye(2, 2)
actions = [("protocol %d" % p, lambda x, p=p: pickle.loads(pickle.dumps(x, p)))
           for p in range(pickle.HIGHEST_PROTOCOL + 1)]
actions += [("copy", copy.copy), ("deepcopy", copy.deepcopy)]
results = []
for x in objects:
    for action, call in actions:
        try:
            call(x)
            results.append([type(x).__name__, action, "no error", ""])
        except Exception as e:
            results.append([type(x).__name__, action, type(e).__name__, str(e)])
base = linops.OperatorReal.__mro__[1]
for name, call in [("base()", lambda: base()), ("base.__new__(base)", lambda: base.__new__(base)),
                   ("subclass of base", lambda: type("Bare", (base,), {})())]:
    try:
        call()
        results.append(["base", name, "no error", ""])
    except Exception as e:
        results.append(["base", name, type(e).__name__, str(e)])
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def outcomes(request):
    from child import run_python

    result = run_python(CODE, timeout=60)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    return json.loads(result.stdout)


def test_every_protocol_and_copy_raise_type_error(outcomes):
    objects = [r for r in outcomes if r[0] != "base"]
    assert len(objects) == 8 * (pickle.HIGHEST_PROTOCOL + 3)
    assert [r for r in objects if r[2] != "TypeError"] == []
    for name, action, _, message in objects:
        if not name.startswith("Sub"):
            assert message == "cannot pickle 'linops.%s' object" % name, (name, action)


def test_the_common_base_class_refuses_to_make_instances(outcomes):
    base = [r[1:] for r in outcomes if r[0] == "base"]
    assert base == [
        ["base()", "TypeError", "cannot create 'pybind11_object' instances"],
        ["base.__new__(base)", "TypeError", "cannot create 'pybind11_object' instances"],
        ["subclass of base", "TypeError", "cannot create 'Bare' instances"],
    ]
