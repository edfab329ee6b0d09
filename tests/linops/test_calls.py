import operator

import pytest

import linops

OperatorReal, OperatorComplex = linops.OperatorReal, linops.OperatorComplex
BasisReal, BasisComplex = linops.BasisReal, linops.BasisComplex
HamiltonianReal, HamiltonianComplex = linops.HamiltonianReal, linops.HamiltonianComplex

FILLS = ("zeros", "ones", "randu", "randn", "eye")
OPERATORS = ("__add__", "__sub__", "__mul__")

# Registration order: name, parameter types after self for each overload, result type.
# "{cls}" is the class itself, "{scalar}" float on the Real classes and complex on the Complex ones.
OPERATOR_METHODS = (
    [
        ("__init__", [[]], "None"),
        ("eigen", [[]], "None"),
        ("__add__", [["{cls}"]], "{cls}"),
        ("__sub__", [["{cls}"]], "{cls}"),
        ("__mul__", [["{cls}"]], "{cls}"),
        ("transpose", [[]], "{cls}"),
        ("inplace_transpose", [[]], "None"),
        ("inverse", [[]], "{cls}"),
        ("is_hermitian", [[]], "bool"),
        ("is_symmetric", [[]], "bool"),
        ("det", [[]], "{scalar}"),
        ("get", [["int", "int"]], "{scalar}"),
        ("set_size", [["int", "int"]], "None"),
        ("set", [["int", "int", "float"]], "None"),
    ]
    + [(fill, [[], ["int", "int"]], "None") for fill in FILLS]
    + [
        ("print", [[]], "None"),
        ("print_eigen", [[]], "None"),
    ]
)
BASIS_METHODS = (
    [
        ("__init__", [[]], "None"),
        ("__add__", [["{cls}"]], "{cls}"),
        ("__sub__", [["{cls}"]], "{cls}"),
        ("get", [["int"]], "{scalar}"),
        ("set_size", [["int"]], "None"),
        ("set", [["int", "float"]], "None"),
    ]
    + [(fill, [[], ["int"]], "None") for fill in FILLS[:4]]
    + [
        ("print", [[]], "None"),
    ]
)
METHODS = {
    OperatorReal: OPERATOR_METHODS,
    OperatorComplex: OPERATOR_METHODS,
    BasisReal: BASIS_METHODS,
    BasisComplex: BASIS_METHODS,
}
BASE_OF = {HamiltonianReal: OperatorReal, HamiltonianComplex: OperatorComplex}


def signatures(cls, name):
    qualified = "linops." + cls.__name__
    scalar = "complex" if cls.__name__.endswith("Complex") else "float"
    for method, overloads, result in METHODS[cls]:
        if method == name:
            return [
                "(%s) -> %s"
                % (
                    ", ".join(
                        ["self: " + qualified]
                        + ["arg%d: %s" % (k, p.format(cls=qualified)) for k, p in enumerate(params)]
                    ),
                    result.format(cls=qualified, scalar=scalar),
                )
                for params in overloads
            ]
    raise KeyError(name)


def docstring(name, sigs):
    if len(sigs) == 1:
        return name + sigs[0] + "\n"
    return (
        name
        + "(*args, **kwargs)\nOverloaded function.\n\n"
        + "\n".join("%d. %s%s\n" % (k + 1, name, sig) for k, sig in enumerate(sigs))
    )


def incompatible(name, sigs, args, kwargs=(), kind="function"):
    message = "%s(): incompatible %s arguments. The following argument types are supported:\n" % (name, kind)
    message += "".join("    %d. %s\n" % (k + 1, sig) for k, sig in enumerate(sigs))
    message += "\nInvoked with: " + ", ".join(repr(a) for a in args)
    if kwargs:
        message += ("; " if args else "") + "kwargs: " + ", ".join("%s=%r" % item for item in kwargs)
    return message


def case_id(value):
    """A test id without object addresses."""
    return repr(value) if type(value).__repr__ is not object.__repr__ else type(value).__name__


def own_methods(cls):
    return [name for name in vars(cls) if name not in ("__doc__", "__module__")]


def method_cases():
    for cls in METHODS:
        for name, _, _ in METHODS[cls]:
            yield pytest.param(cls, cls, name, id="%s.%s" % (cls.__name__, name))
    for hamiltonian, base in BASE_OF.items():
        for name, _, _ in OPERATOR_METHODS[1:]:
            yield pytest.param(hamiltonian, base, name, id="%s.%s" % (hamiltonian.__name__, name))


@pytest.mark.parametrize("cls, defining, name", list(method_cases()))
def test_docstring_of_every_method(cls, defining, name):
    assert getattr(cls, name).__doc__ == docstring(name, signatures(defining, name))


@pytest.mark.parametrize(
    "method, doc",
    [
        (OperatorReal.get, "get(self: linops.OperatorReal, arg0: int, arg1: int) -> float\n"),
        (OperatorComplex.get, "get(self: linops.OperatorComplex, arg0: int, arg1: int) -> complex\n"),
        (OperatorComplex.det, "det(self: linops.OperatorComplex) -> complex\n"),
        (OperatorComplex.set, "set(self: linops.OperatorComplex, arg0: int, arg1: int, arg2: float) -> None\n"),
        (HamiltonianReal.det, "det(self: linops.OperatorReal) -> float\n"),
        (HamiltonianComplex.__init__, "__init__(self: linops.HamiltonianComplex) -> None\n"),
        (
            OperatorReal.zeros,
            "zeros(*args, **kwargs)\nOverloaded function.\n\n1. zeros(self: linops.OperatorReal) -> None"
            "\n\n2. zeros(self: linops.OperatorReal, arg0: int, arg1: int) -> None\n",
        ),
        (
            BasisComplex.__add__,
            "__add__(self: linops.BasisComplex, arg0: linops.BasisComplex) -> linops.BasisComplex\n",
        ),
    ],
)
def test_docstrings_written_out(method, doc):
    assert method.__doc__ == doc


@pytest.mark.parametrize("cls", list(METHODS) + list(BASE_OF))
def test_classes_define_exactly_the_listed_methods_in_order(cls):
    expected = ["__init__"] if cls in BASE_OF else [name for name, _, _ in METHODS[cls]]
    assert own_methods(cls) == expected


@pytest.fixture(params=[OperatorReal, OperatorComplex])
def op3(request):
    """A 3 by 3 operator whose element (i, j) is 10 i + j."""
    op = request.param()
    op.set_size(3, 3)
    for i in range(3):
        for j in range(3):
            op.set(i, j, 10.0 * i + j)
    return op


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    def __int__(self):
        return 2


class FloatOnly:
    def __float__(self):
        return 3.5


class Int(int):
    pass


class Float(float):
    pass


@pytest.mark.parametrize(
    "row, value",
    [
        (1, 10.0),
        (True, 10.0),
        (False, 0.0),
        (Int(2), 20.0),
        (Index(2), 20.0),
        (IntOnly(), 20.0),
    ],
)
def test_int_parameter_accepts(op3, row, value):
    assert op3.get(row, 1) == value + 1


@pytest.mark.parametrize(
    "row",
    [
        2.0,
        0.0,
        Float(1.0),
        float("nan"),
        1j,
        "1",
        None,
        FloatOnly(),
        2147483648,
        -2147483649,
        2**63,
        2**64,
        Index(2**31),
    ],
    ids=case_id,
)
def test_int_parameter_refuses(op3, row):
    with pytest.raises(TypeError) as excinfo:
        op3.get(row, 0)
    assert str(excinfo.value) == incompatible("get", signatures(type(op3), "get"), [op3, row, 0])


@pytest.mark.parametrize("row", [3, -1, 2147483647, -2147483648])
def test_int_parameter_in_range_reaches_the_operation_unchanged(op3, row):
    with pytest.raises(IndexError) as excinfo:
        op3.get(row, 0)
    assert str(excinfo.value) == "Mat::operator(): index out of bounds"
    with pytest.raises(IndexError):
        op3.get(0, row)


@pytest.mark.parametrize(
    "value, stored",
    [
        (1.5, 1.5),
        (1, 1.0),
        (-7, -7.0),
        (True, 1.0),
        (2**53 + 1, float(2**53 + 1)),
        (Float(2.5), 2.5),
        (FloatOnly(), 3.5),
        (float("inf"), float("inf")),
    ],
)
def test_float_parameter_accepts(op3, value, stored):
    op3.set(2, 1, value)
    got = op3.get(2, 1)
    assert got == stored
    assert type(got) is (complex if isinstance(op3, OperatorComplex) else float)


@pytest.mark.parametrize("value", [1j, complex(2, 0), "1.0", None, 10**400, object(), OperatorReal()], ids=case_id)
def test_float_parameter_refuses(op3, value):
    with pytest.raises(TypeError) as excinfo:
        op3.set(0, 0, value)
    assert str(excinfo.value) == incompatible("set", signatures(type(op3), "set"), [op3, 0, 0, value])
    assert op3.get(0, 0) == 0.0


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((0,), [("j", 0)]),
        ((), [("i", 0), ("j", 0)]),
        ((0, 0), [("j", 0)]),
    ],
)
def test_keyword_arguments_are_refused(op3, args, kwargs):
    with pytest.raises(TypeError) as excinfo:
        op3.get(*args, **dict(kwargs))
    message = str(excinfo.value)
    assert message == incompatible("get", signatures(type(op3), "get"), (op3,) + args, kwargs)
    assert message.endswith("kwargs: j=0" if len(kwargs) == 1 else "kwargs: i=0, j=0")


@pytest.mark.parametrize(
    "cls, name, args",
    [
        (OperatorReal, "zeros", (2,)),
        (OperatorReal, "eye", (1, 2, 3)),
        (OperatorComplex, "randn", (2.0, 2)),
        (OperatorComplex, "ones", (None,)),
        (BasisReal, "zeros", (2, 2)),
        (BasisComplex, "randu", (1.0,)),
    ],
)
def test_two_overload_message_lists_both_forms(cls, name, args):
    obj = cls()
    with pytest.raises(TypeError) as excinfo:
        getattr(obj, name)(*args)
    assert str(excinfo.value) == incompatible(name, signatures(cls, name), (obj,) + args)


def test_two_overload_message_with_keywords(op3):
    with pytest.raises(TypeError) as excinfo:
        op3.zeros(2, n_cols=2)
    assert str(excinfo.value) == incompatible("zeros", signatures(type(op3), "zeros"), [op3, 2], [("n_cols", 2)])


def test_sized_fill_takes_converted_arguments_in_its_second_pass():
    op = OperatorReal()
    op.zeros(IntOnly(), Index(1))
    assert op.get(1, 0) == 0.0
    basis = BasisReal()
    basis.ones(2)
    assert basis.get(1) == 1.0


class Tricky:
    def __repr__(self):
        return "std::vector<int>"


class Broken:
    def __repr__(self):
        raise ValueError("no repr")


STL_NOTE = (
    "\n\nDid you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
    "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
    "conversions are optional and require extra headers to be included\n"
    "when compiling your pybind11 module."
)


def test_message_with_std_in_a_repr_gets_the_header_note():
    op = OperatorReal()
    arg = Tricky()
    with pytest.raises(TypeError) as excinfo:
        op.get(arg, 0)
    assert str(excinfo.value) == incompatible("get", signatures(OperatorReal, "get"), [op, arg, 0]) + STL_NOTE


def test_message_with_a_failing_repr():
    op = OperatorReal()
    with pytest.raises(TypeError) as excinfo:
        op.set(0, Broken(), 1.0)
    assert (
        str(excinfo.value)
        == incompatible("set", signatures(OperatorReal, "set"), [op, 0]) + ", <repr raised Error>, 1.0"
    )


@pytest.mark.parametrize("cls", list(METHODS) + list(BASE_OF))
@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1,), ()),
        ((1, "a"), ()),
        ((), (("x", 1),)),
        ((1,), (("x", 2), ("y", None))),
    ],
)
def test_constructor_message(cls, args, kwargs):
    with pytest.raises(TypeError) as excinfo:
        cls(*args, **dict(kwargs))
    assert str(excinfo.value) == incompatible(
        "__init__", ["linops.%s()" % cls.__name__], args, kwargs, kind="constructor"
    )


@pytest.mark.parametrize(
    "cls, args",
    [
        (OperatorReal, ()),
        (OperatorReal, (None,)),
        (OperatorReal, (BasisReal(),)),
        (OperatorReal, (OperatorComplex(),)),
        (OperatorComplex, (HamiltonianReal(),)),
        (HamiltonianReal, (OperatorReal(),)),
        (BasisComplex, (1,)),
    ],
)
def test_constructor_self_check(cls, args):
    with pytest.raises(TypeError) as excinfo:
        cls.__init__(*args)
    assert str(excinfo.value) == ("__init__(self, ...) called with invalid or missing `self` argument")


@pytest.mark.parametrize(
    "cls, name, instance, args",
    [
        (OperatorReal, "get", BasisReal(), [0, 0]),
        (OperatorReal, "get", OperatorComplex(), [0, 0]),
        (OperatorComplex, "det", HamiltonianReal(), []),
        (BasisReal, "get", OperatorReal(), [0]),
        (OperatorReal, "zeros", "text", []),
    ],
    ids=["BasisReal", "OperatorComplex", "HamiltonianReal", "OperatorReal", "str"],
)
def test_method_through_its_class_with_a_foreign_instance(cls, name, instance, args):
    with pytest.raises(TypeError) as excinfo:
        getattr(cls, name)(instance, *args)
    assert str(excinfo.value) == incompatible(name, signatures(cls, name), [instance] + args)


def none_self_cases():
    for cls in METHODS:
        for name, overloads, _ in METHODS[cls]:
            if name != "__init__" and name not in OPERATORS:
                yield pytest.param(
                    cls, name, [0 if p == "int" else 1.0 for p in overloads[0]], id="%s.%s" % (cls.__name__, name)
                )


@pytest.mark.parametrize("cls, name, args", list(none_self_cases()))
def test_method_through_its_class_with_none_as_the_instance(run_python, cls, name, args):
    # In a child interpreter: a None that reached the native code would crash the process.
    code = """if True:
        import sys
        import linops
        try:
            linops.%s.%s(None, *%r)
        except TypeError as e:
            sys.stdout.write(str(e))
    """ % (cls.__name__, name, args)
    result = run_python(code)
    # A negative status is the signal that ended the process.
    assert result.returncode == 0, (result.returncode, result.stderr)
    assert result.stdout == incompatible(name, signatures(cls, name), [None] + args)


def test_hamiltonian_and_subclass_instances_are_accepted_as_self():
    class Sub(OperatorComplex):
        pass

    for obj, base in ((HamiltonianReal(), OperatorReal), (Sub(), OperatorComplex)):
        base.set_size(obj, 1, 1)
        base.set(obj, 0, 0, 4.0)
        assert base.get(obj, 0, 0) == 4.0


def mismatched_operands():
    numbers = (1, 2.5, 1j, None)
    for left, right in [
        (OperatorReal, OperatorComplex),
        (OperatorComplex, OperatorReal),
        (HamiltonianReal, OperatorComplex),
        (OperatorComplex, HamiltonianReal),
        (OperatorReal, BasisReal),
        (BasisReal, OperatorReal),
        (BasisReal, BasisComplex),
        (BasisComplex, HamiltonianComplex),
    ]:
        yield left(), right()
    for cls in (OperatorReal, BasisComplex):
        for number in numbers:
            yield cls(), number
            yield number, cls()


@pytest.mark.parametrize("left, right", list(mismatched_operands()), ids=case_id)
@pytest.mark.parametrize(
    "symbol, name, apply",
    [("+", "__add__", operator.add), ("-", "__sub__", operator.sub), ("*", "__mul__", operator.mul)],
)
def test_operators_with_a_foreign_operand_leave_it_to_python(left, right, symbol, name, apply):
    with pytest.raises(TypeError) as excinfo:
        apply(left, right)
    assert str(excinfo.value) == "unsupported operand type(s) for %s: '%s' and '%s'" % (
        symbol,
        tp_name(left),
        tp_name(right),
    )
    method = getattr(type(left), name, None)
    if method is not None and type(left).__module__ == "linops":
        assert method(left, right) is NotImplemented
        assert method(right, left) is NotImplemented


def tp_name(obj):
    cls = type(obj)
    return cls.__name__ if cls.__module__ == "builtins" else "linops." + cls.__name__


@pytest.mark.parametrize("cls", [BasisReal, BasisComplex])
def test_basis_product_is_left_to_python(cls):
    with pytest.raises(TypeError) as excinfo:
        cls() * cls()
    assert str(excinfo.value) == (
        "unsupported operand type(s) for *: 'linops.%s' and 'linops.%s'" % (cls.__name__, cls.__name__)
    )


@pytest.mark.parametrize(
    "left, right, result",
    [
        (OperatorReal, HamiltonianReal, OperatorReal),
        (HamiltonianReal, OperatorReal, OperatorReal),
        (HamiltonianReal, HamiltonianReal, OperatorReal),
        (HamiltonianComplex, OperatorComplex, OperatorComplex),
        (OperatorComplex, HamiltonianComplex, OperatorComplex),
    ],
)
@pytest.mark.parametrize("name", OPERATORS)
def test_hamiltonian_is_accepted_as_an_operand(left, right, result, name):
    a, b = left(), right()
    for obj, value in ((a, 2.0), (b, 3.0)):
        obj.set_size(1, 1)
        obj.set(0, 0, value)
    got = getattr(a, name)(b)
    assert type(got) is result
    assert got.get(0, 0) == {"__add__": 5.0, "__sub__": -1.0, "__mul__": 6.0}[name]


def singular():
    op = OperatorReal()
    op.set_size(1, 1)
    op.set(0, 0, 0.0)
    return op


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: OperatorComplex().get(0, 0), IndexError, "Mat::operator(): index out of bounds"),
        (lambda: BasisReal().set(-1, 1.0), IndexError, "Mat::operator(): index out of bounds"),
        (lambda: OperatorReal().set_size(-1, 3), RuntimeError, "Mat::init(): requested size is too large"),
        (lambda: singular() + OperatorReal(), RuntimeError, "addition: incompatible matrix dimensions: 1x1 and 0x0"),
        (lambda: singular().inverse(), RuntimeError, "inv(): matrix is singular"),
        # Passes every size test; the 8 EiB request fails at once, nothing is touched.
        (lambda: OperatorReal().set_size(2**31 - 1, 2**29), MemoryError, "std::bad_alloc"),
    ],
)
def test_native_exceptions_reach_python_translated(call, error, message):
    with pytest.raises(error) as excinfo:
        call()
    assert type(excinfo.value) is error
    assert str(excinfo.value) == message
