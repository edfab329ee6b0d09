// The cost floor of a pybind11 element accessor, to tell what pybind11 costs per call from
// what linops adds to it. `Shared` has the layout and checks of linops' operator (a matrix
// behind a shared handle, Armadillo's bounds-checked operator()); `Plain` has neither.
// `Shared.get_fast` / `set_fast` are the same accessors as plain METH_FASTCALL method
// descriptors, outside pybind11's dispatcher: what a binding without it could cost.
#include <armadillo>
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace {

// A new Shared holds an empty matrix, so set_size has to come before get or set. A negative index
// becomes a huge unsigned one, which the bounds check refuses.
struct Shared {
    std::shared_ptr<arma::Mat<double>> matrix = std::make_shared<arma::Mat<double>>();
    void set_size(int r, int c) {
        matrix->set_size(static_cast<arma::uword>(r), static_cast<arma::uword>(c));
    }
    double get(int i, int j) const {
        return (*matrix)(static_cast<arma::uword>(i), static_cast<arma::uword>(j));
    }
    void set(int i, int j, double v) {
        (*matrix)(static_cast<arma::uword>(i), static_cast<arma::uword>(j)) = v;
    }
};

// One element, whatever the indices: what remains to be timed is the dispatch and the conversion
// of the arguments.
struct Plain {
    std::vector<double> data = std::vector<double>(1, 0.0);
    double get(int, int) const {
        return data[0];
    }
    void set(int, int, double v) {
        data[0] = v;
    }
};

// Reads the C++ pointer straight from the pybind11 instance, without a type check of its own. It
// relies on the method descriptor, which accepts only instances of the type it was made for.
Shared *self_of(PyObject *self) {
    auto *inst = reinterpret_cast<py::detail::instance *>(self);
    return inst->get_value_and_holder().value_ptr<Shared>();
}

// `want` counts all arguments, with the value of set_fast among them, but only the first two are
// converted here.
bool two_ints(PyObject *const *args, Py_ssize_t nargs, Py_ssize_t want, int &i, int &j) {
    if (nargs != want) {
        PyErr_SetString(PyExc_TypeError, "wrong number of arguments");
        return false;
    }
    long a = PyLong_AsLong(args[0]);
    long b = PyLong_AsLong(args[1]);
    // -1 is also a valid result, so the error indicator decides. An index of -1 passes here and is
    // refused later by the matrix.
    if ((a == -1 || b == -1) && PyErr_Occurred()) {
        return false;
    }
    i = static_cast<int>(a);
    j = static_cast<int>(b);
    return true;
}

// No pybind11 dispatcher surrounds this call to translate exceptions, so the bounds error is
// caught here and reported the C API way: an exception set and a null result.
PyObject *get_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    int i = 0, j = 0;
    if (!two_ints(args, nargs, 2, i, j)) {
        return nullptr;
    }
    try {
        return PyFloat_FromDouble(self_of(self)->get(i, j));
    } catch (const std::out_of_range &e) {
        PyErr_SetString(PyExc_IndexError, e.what());
        return nullptr;
    }
}

PyObject *set_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    int i = 0, j = 0;
    if (!two_ints(args, nargs, 3, i, j)) {
        return nullptr;
    }
    double v = PyFloat_AsDouble(args[2]);
    if (v == -1.0 && PyErr_Occurred()) {
        return nullptr;
    }
    try {
        self_of(self)->set(i, j, v);
    } catch (const std::out_of_range &e) {
        PyErr_SetString(PyExc_IndexError, e.what());
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Descriptors keep a pointer to their entry, so the table must have static storage. It needs no
// null entry at the end, since the module walks it by its array size.
PyMethodDef fast_methods[] = {
    {"get_fast",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_fast)),
     METH_FASTCALL,
     nullptr},
    {"set_fast",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_fast)),
     METH_FASTCALL,
     nullptr},
};

}  // namespace

PYBIND11_MODULE(bench_floor, m) {
    auto shared = py::class_<Shared>(m, "Shared")
                      .def(py::init<>())
                      .def("set_size", &Shared::set_size)
                      .def("get", &Shared::get)
                      .def("set", &Shared::set);
    // By reference, because the descriptor would otherwise point to a loop copy that is gone after
    // the pass.
    for (PyMethodDef &def : fast_methods) {
        py::object descr = py::reinterpret_steal<py::object>(
            PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(shared.ptr()), &def));
        if (!descr) {
            throw py::error_already_set();
        }
        shared.attr(def.ml_name) = descr;
    }
    py::class_<Plain>(m, "Plain")
        .def(py::init<>())
        .def("get", &Plain::get)
        .def("set", &Plain::set);
}
