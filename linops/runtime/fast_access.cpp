#include "runtime/runtime.hpp"
#include "contract/pybind11_internals.hpp"

#include "basis/basis.hpp"
#include "operator/operator.hpp"
#include "operator/storage.hpp"

#include <structmember.h>

#include <climits>
#include <cstddef>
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
// pybind11 puts each method into the class dict inside an instancemethod, whose type CPython's
// LOAD_METHOD does not take for a method: every `v.get(i)` made a bound method and took it apart
// again, some 300 instructions of a call of 1000 (3.11). On CPython 3.9 to 3.11 the class dict
// holds, in place of the instancemethod, a method descriptor that calls the handler with self and
// the arguments as they are; the class still hands out the instancemethod, an instance a bound
// method of the same function. Profile functions hear of its calls as of the plain function's (on
// 3.11 the descriptor tells them itself). From 3.12 on CPython tells profilers (cProfile too,
// through sys.monitoring) of a call by the kind of object called, so there the instancemethod
// stays. CPython 3.6 and 3.7 make a bound method whatever the class dict holds (3.7's LOAD_METHOD
// takes only Python functions and its own method descriptors), and 3.8 keeps it too, with its
// handler in the C function.
//
// Only for the CPython versions the tests cover (pybind11 is pinned, see
// contract/pybind11_internals.hpp); elsewhere, or with the environment variable
// VARSKO_PLAIN_CALLS set to 1, every call takes the plain path.

#if PY_VERSION_HEX >= 0x03060000 && PY_VERSION_HEX < 0x030E0000
#    define VARSKO_FAST_ACCESS 1
#endif
#if PY_VERSION_HEX >= 0x03090000 && PY_VERSION_HEX < 0x030C0000
#    define VARSKO_ACCESS_METHOD 1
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
    // A matrix that reads memory not its own takes the plain path, where set copies it first.
    static PyObject *set(PyObject *const *args, Py_ssize_t n) {
        Native *op = n == 4 ? object_of<Native, Stored>(args[0]) : nullptr;
        int i = 0;
        int j = 0;
        double value = 0.0;
        if (op == nullptr || !index_of(args[1], i) || !index_of(args[2], j)
            || !value_of(args[3], value) || !within(op->matrix->n_rows, i)
            || !within(op->matrix->n_cols, j) || !storage::writable(op->matrix)) {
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

#        if defined(VARSKO_ACCESS_METHOD)
// What the class dict holds in place of pybind11's instancemethod: a method descriptor, so that
// `v.get(i)` calls it with v and i as they are, with no bound method made in between. Anything
// else sees what the instancemethod gives: the class hands out the instancemethod itself, an
// instance a bound method of the function inside it.
struct Method {
    PyObject ob_base;
    vectorcallfunc call;
    PyObject *wrapper;   // pybind11's instancemethod
    PyObject *function;  // pybind11's function object inside it, with the handler
};

#            if PY_VERSION_HEX >= 0x030B0000
// CPython 3.11 tells a profile function of every call of a built-in function that the bytecode
// makes, the plain `v.get(i)` included (it takes the bound method apart), but not of a call of
// another kind of object: the method tells it itself, as CPython would have. A call made from C
// (operator.methodcaller) is told too, where the plain function's was not.
int tell_profile(PyThreadState *ts, int what, PyObject *function) {
    if (ts->tracing != 0 || ts->c_profilefunc == nullptr) {
        return 0;
    }
    PyFrameObject *frame = PyEval_GetFrame();
    if (frame == nullptr) {
        return 0;
    }
    Py_INCREF(frame);
    const int old_what = ts->tracing_what;
    ts->tracing_what = what;
    PyThreadState_EnterTracing(ts);
    const int result = ts->c_profilefunc(ts->c_profileobj, frame, what, function);
    PyThreadState_LeaveTracing(ts);
    ts->tracing_what = old_what;
    Py_DECREF(frame);
    return result;
}

// The call with the events CPython sends around a built-in function's: C_CALL before it (an
// error there stops the call), then C_RETURN, or C_EXCEPTION with the call's exception kept
// unless the profile function raises.
PyObject *profiled(PyThreadState *ts,
                   vectorcallfunc call,
                   PyObject *function,
                   PyObject *const *args,
                   size_t nargsf,
                   PyObject *kwnames) {
    if (tell_profile(ts, PyTrace_C_CALL, function) != 0) {
        return nullptr;
    }
    PyObject *result = call(function, args, nargsf, kwnames);
    if (result != nullptr) {
        if (tell_profile(ts, PyTrace_C_RETURN, function) != 0) {
            Py_CLEAR(result);
        }
        return result;
    }
    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (tell_profile(ts, PyTrace_C_EXCEPTION, function) == 0) {
        PyErr_Restore(type, value, traceback);
    } else {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    return nullptr;
}
#            endif

template <typename Access, bool Set>
PyObject *
method_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    PyObject *function = reinterpret_cast<Method *>(callable)->function;
#            if PY_VERSION_HEX >= 0x030B0000
    PyThreadState *ts = PyThreadState_Get();
    if (ts->c_profilefunc != nullptr) {
        return profiled(ts, vectorcall<Access, Set>, function, args, nargsf, kwnames);
    }
#            endif
    return vectorcall<Access, Set>(function, args, nargsf, kwnames);
}

PyObject *method_get(PyObject *self, PyObject *obj, PyObject * /*type*/) {
    auto *m = reinterpret_cast<Method *>(self);
    if (obj == nullptr) {
        Py_INCREF(m->wrapper);
        return m->wrapper;
    }
    return PyMethod_New(m->function, obj);
}

void method_dealloc(PyObject *self) {
    auto *m = reinterpret_cast<Method *>(self);
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(m->wrapper);
    Py_XDECREF(m->function);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *method_func(PyObject *self, void * /*closure*/) {
    PyObject *function = reinterpret_cast<Method *>(self)->function;
    Py_INCREF(function);
    return function;
}

PyObject *method_doc(PyObject *self, void * /*closure*/) {
    return PyObject_GetAttrString(reinterpret_cast<Method *>(self)->function, "__doc__");
}

PyTypeObject *method_type() {
    static PyTypeObject *type = [] {
        static PyMemberDef members[] = {{const_cast<char *>("__vectorcalloffset__"),
                                         T_PYSSIZET,
                                         offsetof(Method, call),
                                         READONLY,
                                         nullptr},
                                        {nullptr, 0, 0, 0, nullptr}};
        static PyGetSetDef getset[]
            = {{const_cast<char *>("__func__"), method_func, nullptr, nullptr, nullptr},
               {const_cast<char *>("__doc__"), method_doc, nullptr, nullptr, nullptr},
               {nullptr, nullptr, nullptr, nullptr, nullptr}};
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(method_dealloc)},
                                      {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
                                      {Py_tp_descr_get, reinterpret_cast<void *>(method_get)},
                                      {Py_tp_members, members},
                                      {Py_tp_getset, getset},
                                      {0, nullptr}};
        unsigned int flags
            = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
#            if PY_VERSION_HEX >= 0x030A0000
        flags |= Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
#            endif
        static PyType_Spec spec = {"linops.element_access", sizeof(Method), 0, flags, slots};
        return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
    }();
    return type;
}

void replace_by_method(
    py::handle cls, const char *name, PyObject *wrapper, PyObject *function, vectorcallfunc call) {
    PyTypeObject *type = method_type();
    if (type == nullptr) {
        throw py::error_already_set();
    }
    auto *m = PyObject_New(Method, type);
    if (m == nullptr) {
        throw py::error_already_set();
    }
    m->call = call;
    Py_INCREF(wrapper);
    m->wrapper = wrapper;
    Py_INCREF(function);
    m->function = function;
    py::object held = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(m));
    if (PyObject_SetAttrString(cls.ptr(), name, held.ptr()) != 0) {
        throw py::error_already_set();
    }
}
#        endif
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
#        if defined(VARSKO_ACCESS_METHOD)
    if (PyInstanceMethod_Check(method.ptr())) {
        replace_by_method(cls, name, method.ptr(), f, method_vectorcall<Access, Set>);
    }
#        endif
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
