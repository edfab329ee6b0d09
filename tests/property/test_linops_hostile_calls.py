"""Bound methods called with generated arguments of every Python type return or raise one of
the documented exceptions, and every object involved stays usable."""

import operator

import pytest

pytest.importorskip("hypothesis")
from hypothesis import assume, given  # noqa: E402
from hypothesis import strategies as st
from isolated import run_isolated  # noqa: E402
from linops_values import (
    BASIS_CLASSES,
    CLASSES,
    COMPLEX_CLASSES,
    OUT_OF_BOUNDS,  # noqa: E402
    allocates_much,
    anything,
    arguments,
    convertible,
    module_objects,
)

import linops  # noqa: E402

OPERATOR_METHODS = (
    "__init__",
    "eigen",
    "__add__",
    "__sub__",
    "__mul__",
    "transpose",
    "inplace_transpose",
    "inverse",
    "is_hermitian",
    "is_symmetric",
    "det",
    "get",
    "set_size",
    "set",
    "zeros",
    "ones",
    "randu",
    "randn",
    "eye",
    "print",
    "print_eigen",
)
BASIS_METHODS = ("__init__", "__add__", "__sub__", "get", "set_size", "set", "zeros", "ones", "randu", "randn", "print")
SIZED = ("set_size", "zeros", "ones", "randu", "randn", "eye")
NEW_OBJECT = ("__add__", "__sub__", "__mul__", "transpose", "inverse")
# The beginnings of Armadillo's messages for the errors these methods can meet.
ARMADILLO_MESSAGES = (
    "Mat::init(): requested size is too large",
    "arma::memory::acquire(): requested size is too large",
    "addition: incompatible matrix dimensions: ",
    "subtraction: incompatible matrix dimensions: ",
    "matrix multiplication: incompatible matrix dimensions: ",
    "inv(): ",
    "det(): ",
    "eig_gen(): ",
    "eig_sym(): ",
)


def arities(cls, name):
    """The numbers of arguments after self that the overloads of name take."""
    basis = issubclass(cls, BASIS_CLASSES)
    sized = 1 if basis else 2
    return {
        "get": [sized],
        "set": [sized + 1],
        "set_size": [sized],
        "zeros": [0, sized],
        "ones": [0, sized],
        "randu": [0, sized],
        "randn": [0, sized],
        "eye": [0, sized],
    }.get(name, [0])


def argument_lists(cls, name):
    """Anything at all, or values that mostly convert in the numbers the overloads take."""
    if name in ("__add__", "__sub__", "__mul__"):
        return st.one_of(arguments, st.lists(module_objects, min_size=1, max_size=1))
    return st.one_of([arguments] + [st.lists(convertible, min_size=k, max_size=k) for k in arities(cls, name)])


def methods_of(cls):
    return BASIS_METHODS if issubclass(cls, BASIS_CLASSES) else OPERATOR_METHODS


def exact_result_class(cls):
    base = {linops.HamiltonianReal: linops.OperatorReal, linops.HamiltonianComplex: linops.OperatorComplex}
    return base.get(cls, cls)


def check_type_error(message, name):
    assert message.startswith(
        (
            name + "(): incompatible function arguments. The following argument types are supported:\n",
            "__init__(): incompatible constructor arguments. The following argument types are supported:\n",
            "__init__(self, ...) called with invalid or missing `self` argument",
        )
    ), message


def check_result(cls, name, result):
    if name in ("get", "det"):
        assert type(result) is (complex if issubclass(cls, COMPLEX_CLASSES) else float)
    elif name in ("is_hermitian", "is_symmetric"):
        assert type(result) is bool
    elif name in NEW_OBJECT:
        assert result is NotImplemented or type(result) is exact_result_class(cls)
    else:
        assert result is None


def call_documented(cls, name, method, args, kwargs):
    """Calls method; any outcome outside the documented ones fails the test."""
    try:
        result = method(*args, **kwargs)
    except TypeError as e:
        check_type_error(str(e), name)
    except IndexError as e:
        assert str(e) == OUT_OF_BOUNDS
    except RuntimeError as e:
        assert str(e).startswith(ARMADILLO_MESSAGES), str(e)
    except MemoryError:
        pass
    else:
        check_result(cls, name, result)


def assert_usable(obj):
    if isinstance(obj, BASIS_CLASSES):
        obj.set_size(3)
        obj.set(2, -1.5)
        assert obj.get(2) == -1.5
    else:
        obj.set_size(2, 3)
        obj.set(1, 2, -1.5)
        assert obj.get(1, 2) == -1.5
        obj.zeros(2, 2)
        assert not obj.is_symmetric() or obj.get(0, 1) == obj.get(1, 0)


def call_and_check(cls, name, method, args, kwargs, involved):
    call_documented(cls, name, method, args, kwargs)
    for o in involved:
        if isinstance(o, CLASSES):
            assert_usable(o)


def guard_allocation(cls, name, args):
    """Rejects the resizes that would really get memory for large matrices."""
    if name in SIZED and len(args) == (1 if issubclass(cls, BASIS_CLASSES) else 2):
        assume(not allocates_much(cls, args))


@given(
    obj=module_objects,
    data=st.data(),
    kwargs=st.one_of(
        st.just({}), st.dictionaries(st.sampled_from(["arg0", "j", "self"]), anything, min_size=1, max_size=1)
    ),
)
def test_methods_on_an_instance(obj, data, kwargs):
    cls = type(obj)
    name = data.draw(st.sampled_from(methods_of(cls)), label="method")
    args = data.draw(argument_lists(cls, name), label="args")
    guard_allocation(cls, name, args)
    run_isolated(call_and_check, cls, name, getattr(obj, name), args, kwargs, [obj] + args)


@given(cls=st.sampled_from(CLASSES), data=st.data(), self_=st.one_of(anything, module_objects))
def test_methods_through_the_class_with_any_self(cls, data, self_):
    name = data.draw(st.sampled_from(methods_of(cls)), label="method")
    args = data.draw(argument_lists(cls, name), label="args")
    guard_allocation(cls, name, args)
    run_isolated(call_and_check, cls, name, getattr(cls, name), [self_] + args, {}, [self_] + args)


@given(
    obj=module_objects,
    other=st.one_of(module_objects, anything),
    reflected=st.booleans(),
    op=st.sampled_from([operator.add, operator.sub, operator.mul]),
)
def test_python_operators_with_any_other_operand(obj, other, reflected, op):
    left, right = (other, obj) if reflected else (obj, other)
    run_isolated(operate_and_check, left, right, op)


def operate_and_check(left, right, op):
    try:
        result = op(left, right)
    except TypeError:
        pass  # Python's own message for unsupported operands, or the other operand's
    except RuntimeError as e:
        assert ": incompatible matrix dimensions: " in str(e)
    else:
        assert isinstance(left, CLASSES) and isinstance(right, CLASSES), result
        assert type(result) is exact_result_class(type(left))
    for o in (left, right):
        if isinstance(o, CLASSES):
            assert_usable(o)
