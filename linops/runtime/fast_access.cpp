#include "runtime/runtime.hpp"
#include "contract/pybind11_internals.hpp"

#include "basis/basis.hpp"
#include "operator/operator.hpp"

#include <climits>
#include <complex>
#include <cstdlib>

namespace py = pybind11;

// Element access without pybind11's argument dispatch. pybind11 2.10 calls every function
// through its METH_VARARGS dispatcher, which builds an argument tuple and runs the general
// overload resolution: for `op.get(i, j)` that is most of the cost of the call. Here the common
// case of `get` and `set` is handled inside pybind11's own function objects (same type, same
// __doc__, same function record): an exact instance of the class (or of its Hamiltonian) whose
// object exists, int indices (bool and int subclasses included) within 32 bits and within the
// object, a float or an exact int value. Every other call goes, unchanged, to pybind11's
// dispatcher, so that every error and its text stay pybind11's.
//
// How the handler gets into the function object depends on the interpreter, and each way keeps
// the recursion count of the plain function. CPython 3.6 and 3.7 read a function's flags and C
// function at each call, so the function's PyMethodDef turns to METH_FASTCALL with the handler.
// CPython 3.8 fixes the calling convention when the function object is made, and counts one
// level of recursion more for a call through a vectorcall pointer than for a call through
// PyObject_Call: there the handler replaces only the C function and takes CPython's argument
// tuple. From 3.9 on the handler goes into the function object's vectorcall pointer and counts
// the level that tp_call counts; the PyMethodDef stays as it is.
//
// Only for the CPython versions the tests cover (pybind11 is pinned, see
// contract/pybind11_internals.hpp); elsewhere, or with the environment variable
// VARSKO_PLAIN_CALLS set to 1, every call takes the plain path.

#if PY_VERSION_HEX >= 0x03060000 && PY_VERSION_HEX < 0x030E0000
#    define VARSKO_FAST_ACCESS 1
#endif

namespace varsko::runtime {

#if defined(VARSKO_FAST_ACCESS)

namespace {

using Dispatcher = PyObject *(*)(PyObject *, PyObject *, PyObject *);

// pybind11's dispatcher, the C function of every pybind11 function object (a static member of
// cpp_function, so the same for all of them).
Dispatcher plain_dispatcher = nullptr;

// The Python classes whose exact instances a handler serves (the class and its Hamiltonian).
template <typename Native>
struct Served {
    static inline PyTypeObject *types[2] = {nullptr, nullptr};
};

// The C++ object of an exact instance of a served class whose __init__ has run, else nullptr.
template <typename Native, typename Stored>
Native *object_of(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    if (type != Served<Native>::types[0] && type != Served<Native>::types[1]) {
        return nullptr;
    }
    void *value = pybind11_internals::simple_constructed_value(self);
    if (value == nullptr) {
        return nullptr;
    }
    if (type == Served<Native>::types[1]) {
        return static_cast<Native *>(static_cast<Stored *>(value));
    }
    return static_cast<Native *>(value);
}

// An int (bool and int subclasses included, read as CPython reads them) within 32 bits.
bool index_of(PyObject *arg, int &out) {
    if (!PyLong_Check(arg)) {
        return false;
    }
    // Values of one digit (below 2^30 in magnitude), read from the object as CPython does.
#    if PY_VERSION_HEX >= 0x030C0000
    auto *number = reinterpret_cast<PyLongObject *>(arg);
    if (PyUnstable_Long_IsCompact(number)) {
        const Py_ssize_t v = PyUnstable_Long_CompactValue(number);
        if (v >= INT_MIN && v <= INT_MAX) {
            out = static_cast<int>(v);
            return true;
        }
    }
#    else
    // A zero has no digit stored.
    const Py_ssize_t size = Py_SIZE(arg);
    if (size == 0) {
        out = 0;
        return true;
    }
    if (size == 1 || size == -1) {
        const auto digit = static_cast<int>(reinterpret_cast<PyLongObject *>(arg)->ob_digit[0]);
        out = size == 1 ? digit : -digit;
        return true;
    }
#    endif
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(arg, &overflow);
    if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// A float or an exact int that converts to a double.
bool value_of(PyObject *arg, double &out) {
    if (PyFloat_CheckExact(arg)) {
        out = PyFloat_AS_DOUBLE(arg);
        return true;
    }
    if (PyLong_CheckExact(arg)) {
        out = PyLong_AsDouble(arg);
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return true;
    }
    return false;
}

bool within(arma::uword n, int k) {
    return static_cast<arma::uword>(k) < n;
}

PyObject *to_python(double v) {
    return PyFloat_FromDouble(v);
}

PyObject *to_python(const std::complex<double> &v) {
    return PyComplex_FromDoubles(v.real(), v.imag());
}

// The access itself: nullptr (no error set) when the call is not the common case.
template <typename T>
struct OperatorAccess {
    using Native = Operator<T>;
    using Stored = Hamiltonian<T>;
    static PyObject *get(PyObject *const *args, Py_ssize_t n) {
        Native *op = n == 3 ? object_of<Native, Stored>(args[0]) : nullptr;
        int i = 0;
        int j = 0;
        if (op == nullptr || !index_of(args[1], i) || !index_of(args[2], j)
            || !within(op->matrix->n_rows, i) || !within(op->matrix->n_cols, j)) {
            return nullptr;
        }
        return to_python(op->matrix->at(i, j));  // checked above, as in set
    }
    // Writes what Operator::set writes; the bounds are tested here, before anything changes.
    static PyObject *set(PyObject *const *args, Py_ssize_t n) {
        Native *op = n == 4 ? object_of<Native, Stored>(args[0]) : nullptr;
        int i = 0;
        int j = 0;
        double value = 0.0;
        if (op == nullptr || !index_of(args[1], i) || !index_of(args[2], j)
            || !value_of(args[3], value) || !within(op->matrix->n_rows, i)
            || !within(op->matrix->n_cols, j)) {
            return nullptr;
        }
        op->matrix->at(i, j) = T(value);
        Py_RETURN_NONE;
    }
};

template <typename T>
struct BasisAccess {
    using Native = Basis<T>;
    using Stored = Basis<T>;
    static PyObject *get(PyObject *const *args, Py_ssize_t n) {
        Native *vec = n == 2 ? object_of<Native, Stored>(args[0]) : nullptr;
        int k = 0;
        if (vec == nullptr || !index_of(args[1], k) || !within(vec->vector->n_elem, k)) {
            return nullptr;
        }
        return to_python(vec->vector->at(k));
    }
    static PyObject *set(PyObject *const *args, Py_ssize_t n) {
        Native *vec = n == 3 ? object_of<Native, Stored>(args[0]) : nullptr;
        int k = 0;
        double value = 0.0;
        if (vec == nullptr || !index_of(args[1], k) || !value_of(args[2], value)
            || !within(vec->vector->n_elem, k)) {
            return nullptr;
        }
        vec->vector->at(k) = T(value);
        Py_RETURN_NONE;
    }
};

// pybind11's dispatcher with the arguments as the plain function object passes them.
PyObject *dispatch(PyObject *record, PyObject *const *args, Py_ssize_t n, PyObject *kwnames) {
    PyObject *tuple = PyTuple_New(n);
    if (tuple == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        Py_INCREF(args[k]);
        PyTuple_SET_ITEM(tuple, k, args[k]);
    }
    PyObject *kwargs = nullptr;
    const Py_ssize_t n_kw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (n_kw > 0) {
        kwargs = PyDict_New();
        for (Py_ssize_t k = 0; kwargs != nullptr && k < n_kw; ++k) {
            if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, k), args[n + k]) != 0) {
                Py_CLEAR(kwargs);
            }
        }
        if (kwargs == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    PyObject *result = plain_dispatcher(record, tuple, kwargs);
    Py_DECREF(tuple);
    Py_XDECREF(kwargs);
    return result;
}

template <typename Access, bool Set>
PyObject *access(PyObject *const *args, Py_ssize_t n, PyObject *kwnames) {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
        return nullptr;
    }
    return Set ? Access::set(args, n) : Access::get(args, n);
}

#    if PY_VERSION_HEX >= 0x03090000
// A METH_VARARGS function has no vectorcall pointer of its own and is called through tp_call,
// with one level of recursion counted around it; the handler counts the same.
template <typename Access, bool Set>
PyObject *vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return nullptr;
    }
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    PyObject *result = access<Access, Set>(args, n, kwnames);
    if (result == nullptr) {
        result = dispatch(PyCFunction_GET_SELF(callable), args, n, kwnames);
    }
    Py_LeaveRecursiveCall();
    return result;
}
#    elif PY_VERSION_HEX >= 0x03080000
// The C function of the METH_VARARGS function: it gets the argument tuple that CPython made, and
// every way of calling the function stays as it was.
template <typename Access, bool Set>
PyObject *varargs(PyObject *record, PyObject *tuple, PyObject *kwargs) {
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) {
        if (PyObject *result
            = access<Access, Set>(&PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_SIZE(tuple), nullptr)) {
            return result;
        }
    }
    return plain_dispatcher(record, tuple, kwargs);
}
#    else
// METH_FASTCALL in place of METH_VARARGS: CPython 3.6 and 3.7 read the flags at every call and
// count recursion alike for both.
template <typename Access, bool Set>
PyObject *fastcall(PyObject *record, PyObject *const *args, Py_ssize_t n, PyObject *kwnames) {
    if (PyObject *result = access<Access, Set>(args, n, kwnames)) {
        return result;
    }
    return dispatch(record, args, n, kwnames);
}
#    endif

template <typename Access, bool Set>
void install(py::handle cls, const char *name) {
    // pybind11's metaclass hands out the instancemethod wrapper itself; the function is inside.
    py::object method = cls.attr(name);
    PyObject *f = method.ptr();
    if (PyInstanceMethod_Check(f)) {
        f = PyInstanceMethod_GET_FUNCTION(f);
    }
    if (!PyCFunction_Check(f)) {
        return;
    }
    PyObject *record = PyCFunction_GET_SELF(f);
    auto *def = reinterpret_cast<PyCFunctionObject *>(f)->m_ml;
    // A pybind11 function of a single overload, still called through pybind11's dispatcher.
    if (def->ml_flags != (METH_VARARGS | METH_KEYWORDS)
        || !pybind11_internals::single_overload_record(record)) {
        return;
    }
    auto meth = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(def->ml_meth));
    if (plain_dispatcher != nullptr && plain_dispatcher != meth) {
        return;
    }
#    if PY_VERSION_HEX >= 0x03090000
    auto *cf = reinterpret_cast<PyCFunctionObject *>(f);
    if (cf->vectorcall != nullptr) {
        return;
    }
    plain_dispatcher = meth;
    cf->vectorcall = vectorcall<Access, Set>;
#    elif PY_VERSION_HEX >= 0x03080000
    plain_dispatcher = meth;
    def->ml_meth
        = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(varargs<Access, Set>));
#    else
    plain_dispatcher = meth;
    def->ml_meth
        = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastcall<Access, Set>));
#        if PY_VERSION_HEX >= 0x03070000
    def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
#        else
    def->ml_flags = METH_FASTCALL;
#        endif
#    endif
}

template <typename Access>
void install_both(py::handle cls, py::handle hamiltonian) {
    Served<typename Access::Native>::types[0] = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if (hamiltonian) {
        Served<typename Access::Native>::types[1]
            = reinterpret_cast<PyTypeObject *>(hamiltonian.ptr());
    }
    install<Access, false>(cls, "get");
    install<Access, true>(cls, "set");
}

}  // namespace

void speed_up_element_access(py::handle operator_real,
                             py::handle hamiltonian_real,
                             py::handle operator_complex,
                             py::handle hamiltonian_complex,
                             py::handle basis_real,
                             py::handle basis_complex) {
    const char *plain = std::getenv("VARSKO_PLAIN_CALLS");
    if (plain != nullptr && plain[0] == '1' && plain[1] == '\0') {
        return;
    }
    install_both<OperatorAccess<double>>(operator_real, hamiltonian_real);
    install_both<OperatorAccess<std::complex<double>>>(operator_complex, hamiltonian_complex);
    install_both<BasisAccess<double>>(basis_real, py::handle());
    install_both<BasisAccess<std::complex<double>>>(basis_complex, py::handle());
}

#else

void speed_up_element_access(
    py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {}

#endif

}  // namespace varsko::runtime
