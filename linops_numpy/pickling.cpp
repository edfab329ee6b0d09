#include "linops_numpy/functions.hpp"
#include "contract/lock_release.hpp"
#include "linops_numpy/objects.hpp"
#include "operator/storage.hpp"

#include <pybind11/eval.h>

#include <armadillo>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace varsko::linops_numpy {

namespace {

// The format of the state tuple: (class, version, parts). Each part is (shape, dtype, data):
// shape (rows, cols) for a matrix and (length,) for a vector, dtype "float64" or
// "complex128", data the elements in column-major order as one contiguous buffer.
constexpr int state_version = 1;

// The elements of one part as the pickle sends them, read-only; protocol 5 sends them out of
// band as a PickleBuffer, older protocols as bytes. An operator's part takes the operator's
// memory without a copy: the memory moves to the snapshot's block, and the operator's object
// reads it in place until its next change, which writes a copy of its own first
// (operator/storage.hpp). So the snapshot stays the object as it was when it was pickled,
// however the object changes or goes away while the buffers are still being sent. Small
// matrices (in Armadillo's local memory), and a basis vector, are copied.
struct snapshot {
    snapshot() = default;
    snapshot(const snapshot &) = delete;
    snapshot &operator=(const snapshot &) = delete;
    ~snapshot() {
        keep.reset();
        storage::sweep();  // the objects that read this memory may have moved on
    }
    std::shared_ptr<const void> keep;
    const void *data = nullptr;
    std::size_t size = 0;
};

// Any T other than double is reported as complex128, so this may be instantiated with double and
// complex_t alone.
template <typename T>
const char *dtype_name() {
    return std::is_same<T, double>::value ? "float64" : "complex128";
}

// One part as it is read from the object: its shape, dtype and its elements.
struct taken_part {
    arma::uword rows = 0;
    arma::uword cols = 0;
    bool matrix = true;
    const char *dtype = nullptr;
    std::unique_ptr<snapshot> data;
};

template <typename M>
taken_part part_of(const M &m,
                   bool matrix,
                   std::shared_ptr<const void> keep,
                   const typename M::elem_type *data) {
    using T = typename M::elem_type;
    taken_part p{m.n_rows, m.n_cols, matrix, dtype_name<T>(), std::make_unique<snapshot>()};
    p.data->data = data;
    p.data->size = static_cast<std::size_t>(m.n_elem) * sizeof(T);
    p.data->keep = std::move(keep);
    return p;
}

// An operator's member, without a copy where it can (storage::frozen).
template <typename M>
taken_part take(const std::shared_ptr<M> &handle, bool matrix) {
    auto [keep, data] = storage::frozen(handle);
    return part_of(*handle, matrix, std::move(keep), data);
}

template <typename T>
taken_part matrix_part(const std::shared_ptr<arma::Mat<T>> &m) {
    return take(m, true);
}

template <typename T>
taken_part vector_part(const std::shared_ptr<arma::Col<T>> &v) {
    return take(v, false);
}

// The Python form of a part, made once every part has been copied: making Python objects may
// run Python code (a collection's finalisers), which could change the object meanwhile.
py::object part_object(taken_part &p) {
    py::object shape = p.matrix ? py::object(py::make_tuple(p.rows, p.cols))
                                : py::object(py::make_tuple(p.rows));
    return py::make_tuple(shape, p.dtype, py::cast(std::move(p.data)));
}

std::string restore_error(const std::string &what) {
    return "_restore(): malformed linops pickle: " + what;
}

// A size from the pickle: a Python int from 0 to 2**64 - 1 (Armadillo's sizes).
arma::uword extent(py::handle value, const std::string &part) {
    if (!PyLong_Check(value.ptr())) {
        throw py::type_error(restore_error(part + " has a size of type '"
                                           + Py_TYPE(value.ptr())->tp_name
                                           + "', expected an int"));
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
    // 2**64 - 1 is both a valid size and the error mark, so only a pending Python exception tells
    // them apart. A size of -1 or 2**64 raises OverflowError inside the call and ends up here.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(restore_error(part + " has a size of " + std::string(py::str(value))
                                            + ", expected 0 to 2**64 - 1"));
    }
    return static_cast<arma::uword>(v);
}

// Checks type and length once, so callers may index the result up to length - 1 without further
// tests.
py::tuple tuple_of(py::handle value, std::size_t length, const std::string &what) {
    if (!PyTuple_Check(value.ptr())) {
        throw py::type_error(restore_error(what + " is a '" + Py_TYPE(value.ptr())->tp_name
                                           + "', expected a tuple"));
    }
    const auto t = py::reinterpret_borrow<py::tuple>(value);
    if (t.size() != length) {
        throw py::value_error(restore_error(what + " has " + std::to_string(t.size())
                                            + " entries, expected " + std::to_string(length)));
    }
    return t;
}

// The contiguous bytes of a buffer, held while the part is copied out of it.
class held_buffer {
public:
    held_buffer(py::handle data, const std::string &part) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(restore_error(part + " holds a '" + Py_TYPE(data.ptr())->tp_name
                                               + "', expected a contiguous buffer"));
        }
    }
    held_buffer(const held_buffer &) = delete;
    held_buffer &operator=(const held_buffer &) = delete;
    ~held_buffer() {
        PyBuffer_Release(&view_);
    }
    const void *data() const {
        return view_.buf;
    }
    std::size_t size() const {
        return static_cast<std::size_t>(view_.len);
    }
    // What exports the memory: through a memoryview, the object it was made from.
    PyObject *exporter() const {
        PyObject *owner = view_.obj;
        if (owner != nullptr && PyMemoryView_Check(owner)) {
            owner = PyMemoryView_GET_BASE(owner);
        }
        return owner;
    }

private:
    Py_buffer view_{};
};

// Holds an immutable Python object whose memory an Armadillo object reads in place.
struct python_reference {
    void operator()(PyObject *owner) const {
        if (Py_IsInitialized() != 0) {
            const PyGILState_STATE state = PyGILState_Ensure();
            Py_DECREF(owner);
            PyGILState_Release(state);
        }
    }
};

// A fresh object that reads `memory` in place, `keep` holding it (operator/storage.hpp).
template <typename M>
std::shared_ptr<M>
reading(const void *memory, arma::uword rows, arma::uword cols, std::shared_ptr<const void> keep) {
    using T = typename M::elem_type;
    auto m = std::make_shared<M>();
    storage::alias(m, static_cast<T *>(const_cast<void *>(memory)), rows, cols, std::move(keep));
    return m;
}

// The storage a part can take over without a copy, or null. Two kinds are safe to read in
// place, since nothing writes them: a snapshot of this module (no object writes the memory it
// reads in place, operator/storage.hpp), and a whole bytes object (what every in-band pickle
// holds). The object writes a copy of its own before any change. Other buffers (a bytearray,
// an array) may be written by whoever holds them after the load, so their elements are copied.
template <typename M>
std::shared_ptr<M> shared_storage(const held_buffer &buffer, arma::uword rows, arma::uword cols) {
    PyObject *owner = buffer.exporter();
    if (owner == nullptr || buffer.size() == 0) {
        return nullptr;
    }
    const py::handle exporter(owner);
    if (py::isinstance<snapshot>(exporter)) {
        const auto &s = exporter.cast<const snapshot &>();
        if (s.keep && s.data == buffer.data() && s.size == buffer.size()) {
            return reading<M>(s.data, rows, cols, s.keep);
        }
        return nullptr;
    }
    const bool whole_bytes = PyBytes_CheckExact(owner) && PyBytes_AS_STRING(owner) == buffer.data()
                             && static_cast<std::size_t>(PyBytes_GET_SIZE(owner)) == buffer.size();
    if (!whole_bytes || reinterpret_cast<std::uintptr_t>(buffer.data()) % 16 != 0) {
        return nullptr;
    }
    Py_INCREF(owner);
    std::shared_ptr<const void> keep(owner, python_reference{});
    return reading<M>(buffer.data(), rows, cols, std::move(keep));
}

// Checks one part against what the object holds there and gives `out` its elements: shared
// when `share` and the buffer allows it (shared_storage), else copied into a fresh Armadillo
// object of the part's shape; nothing is read beyond the buffer.
template <typename T, typename Out>
void restore_part(py::handle entry,
                  const std::string &part,
                  bool matrix,
                  std::shared_ptr<Out> &out,
                  bool share) {
    const py::tuple p = tuple_of(entry, 3, part);
    const py::tuple shape = tuple_of(p[0], matrix ? 2 : 1, part + "'s shape");
    const arma::uword rows = extent(shape[0], part);
    const arma::uword cols = matrix ? extent(shape[1], part) : 1;
    if (!PyUnicode_Check(p[1].ptr()) || std::string(py::str(p[1])) != dtype_name<T>()) {
        throw py::type_error(restore_error(part + " has dtype " + std::string(py::repr(p[1]))
                                           + ", expected '" + dtype_name<T>() + "'"));
    }
    const held_buffer buffer(p[2], part);
    const std::size_t item = sizeof(T);
    const bool overflow
        = cols != 0 && rows > std::numeric_limits<std::size_t>::max() / item / cols;
    if (overflow || rows * cols * item != buffer.size()) {
        throw py::value_error(
            restore_error(part + " of shape " + std::string(py::str(py::handle(shape)))
                          + " and dtype " + dtype_name<T>() + " needs "
                          + (overflow ? std::string("more bytes than memory holds")
                                      : std::to_string(rows * cols * item) + " bytes")
                          + ", its buffer has " + std::to_string(buffer.size())));
    }
    if (share) {
        if (std::shared_ptr<Out> shared = shared_storage<Out>(buffer, rows, cols)) {
            out = std::move(shared);
            return;
        }
    }
    auto fresh = std::make_shared<Out>();
    if constexpr (std::is_same<Out, arma::Mat<T>>::value) {
        fresh->set_size(rows, cols);
    } else {
        fresh->set_size(rows);
    }
    if (buffer.size() > 0) {
        contract::released_lock unlocked;  // a private copy; the buffer stays exported meanwhile
        std::memcpy(fresh->memptr(), buffer.data(), buffer.size());
    }
    out = std::move(fresh);
}

// An eigen pair as eigen() leaves it: n eigenvalues and n x n eigenvectors (both empty when the
// decomposition failed or never ran). n need not be the matrix's size: the matrix may have
// changed since.
template <typename V, typename M>
void check_pair(const V &values, const M &vectors, const char *pair) {
    if (vectors.n_rows != values.n_elem || vectors.n_cols != values.n_elem) {
        throw py::value_error(restore_error(
            "the " + std::string(pair) + " eigenvalues (" + std::to_string(values.n_elem)
            + ") and eigenvectors (" + std::to_string(vectors.n_rows) + " x "
            + std::to_string(vectors.n_cols)
            + ") do not belong together: a decomposition gives n eigenvalues and n x n "
              "eigenvectors"));
    }
}

// The new operator's members become the parts' storage once every part has been checked.
template <typename T>
void restore_operator(Operator<T> &op, const py::tuple &parts) {
    auto matrix = op.matrix;
    auto eigval_sym = op.eigval_sym;
    auto eigvec_sym = op.eigvec_sym;
    auto eigval_gen = op.eigval_gen;
    auto eigvec_gen = op.eigvec_gen;
    restore_part<T>(parts[0], "the matrix", true, matrix, true);
    restore_part<double>(parts[1], "the symmetric eigenvalues", false, eigval_sym, true);
    restore_part<T>(parts[2], "the symmetric eigenvectors", true, eigvec_sym, true);
    restore_part<complex_t>(parts[3], "the general eigenvalues", false, eigval_gen, true);
    restore_part<complex_t>(parts[4], "the general eigenvectors", true, eigvec_gen, true);
    check_pair(*eigval_sym, *eigvec_sym, "symmetric");
    check_pair(*eigval_gen, *eigvec_gen, "general");
    op.matrix = std::move(matrix);
    op.eigval_sym = std::move(eigval_sym);
    op.eigvec_sym = std::move(eigvec_sym);
    op.eigval_gen = std::move(eigval_gen);
    op.eigvec_gen = std::move(eigvec_gen);
}

// The six classes, exactly: what the reducers are registered for and what _restore makes.
py::list pickled_classes() {
    // define_pickling calls this as well, so linops must be importable when this module is set up.
    const py::module_ linops = py::module_::import("linops");
    py::list classes;
    for (const char *name : {"OperatorReal",
                             "OperatorComplex",
                             "HamiltonianReal",
                             "HamiltonianComplex",
                             "BasisReal",
                             "BasisComplex"}) {
        classes.append(linops.attr(name));
    }
    return classes;
}

// _Snapshot objects are made here alone, each holding its elements: Python cannot make one (by
// calling the class, by its __new__ or by a pickle), since an empty one would export memory it
// does not hold through its buffer.
PyObject *refused_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

void refuse_new(const py::object &cls) {
    auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    type->tp_new = refused_new;
    // `cls.__new__` would be found in the base class (pybind11_object), which makes an empty
    // instance: it is the refusal too. Put in the dictionary directly, so that the slot stays
    // the C function above (`pybind11_object.__new__(cls)` then fails CPython's own check).
    const py::cpp_function refuse(
        [type](const py::args &args, const py::kwargs &) -> py::object {
            PyTypeObject *of = type;
            if (args.size() > 0 && PyType_Check(args[0].ptr())) {
                of = reinterpret_cast<PyTypeObject *>(args[0].ptr());
            }
            throw py::type_error(std::string("cannot create '") + of->tp_name + "' instances");
        },
        py::name("__new__"));
    if (PyDict_SetItemString(type->tp_dict, "__new__", refuse.ptr()) != 0) {
        throw py::error_already_set();
    }
    PyType_Modified(type);
}

}  // namespace

py::object reduce_object(py::handle x) {
    const py::object cls
        = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(x.ptr())));
    const py::object parts = visit(
        "_reduce",
        x,
        [](auto &op) -> py::object {
            taken_part p[5] = {matrix_part(op.matrix),
                               vector_part(op.eigval_sym),
                               matrix_part(op.eigvec_sym),
                               vector_part(op.eigval_gen),
                               matrix_part(op.eigvec_gen)};
            return py::make_tuple(part_object(p[0]),
                                  part_object(p[1]),
                                  part_object(p[2]),
                                  part_object(p[3]),
                                  part_object(p[4]));
        },
        [](auto &vec) -> py::object {
            using T = typename std::remove_reference_t<decltype(vec)>::scalar_type;
            auto copy = std::make_shared<const arma::Col<T>>(*vec.vector);
            taken_part p = part_of(*copy, false, copy, copy->memptr());
            return py::make_tuple(part_object(p));
        });
    const py::object restore = py::module_::import("linops_numpy").attr("_restore");
    return py::make_tuple(restore, py::make_tuple(cls, state_version, parts));
}

py::object restore_object(py::handle cls, py::handle version, py::handle parts) {
    bool known = false;
    for (const auto &c : pickled_classes()) {
        known = known || c.ptr() == cls.ptr();
    }
    if (!known) {
        throw py::type_error(restore_error("expected one of the six linops classes, got "
                                           + std::string(py::repr(cls))));
    }
    if (!PyLong_Check(version.ptr()) || !version.equal(py::int_(state_version))) {
        throw py::value_error(restore_error("format version " + std::string(py::repr(version))
                                            + ", this linops_numpy reads version "
                                            + std::to_string(state_version)));
    }
    py::object x = cls();
    visit(
        "_restore",
        x,
        [&](auto &op) -> py::object {
            using T = typename std::remove_reference_t<decltype(op)>::scalar_type;
            restore_operator<T>(op, tuple_of(parts, 5, "the parts"));
            return py::none();
        },
        [&](auto &vec) -> py::object {
            using T = typename std::remove_reference_t<decltype(vec)>::scalar_type;
            auto v = vec.vector;
            restore_part<T>(tuple_of(parts, 1, "the parts")[0], "the vector", false, v, false);
            vec.vector = std::move(v);
            return py::none();
        });
    return x;
}

void define_pickling(py::module_ &m) {
    auto snapshots
        = py::class_<snapshot>(m, "_Snapshot", py::buffer_protocol(), py::module_local());
    snapshots
        .def_buffer([](snapshot &s) {
            return py::buffer_info(const_cast<void *>(s.data),
                                   1,
                                   py::format_descriptor<unsigned char>::format(),
                                   1,
                                   {static_cast<py::ssize_t>(s.size)},
                                   {1},
                                   true);
        })
        .def("__reduce_ex__",
             [](const py::object &self, int protocol) -> py::object {
                 const py::object memoryview = py::module_::import("builtins").attr("memoryview");
                 if (protocol >= 5) {
                     const py::object buffer
                         = py::module_::import("pickle").attr("PickleBuffer")(self);
                     return py::make_tuple(memoryview, py::make_tuple(buffer));
                 }
                 return py::make_tuple(
                     memoryview,
                     py::make_tuple(py::module_::import("builtins").attr("bytes")(self)));
             })
        .def("__copy__", [](py::object self) { return self; })
        .def("__deepcopy__", [](py::object self, py::handle) { return self; });
    refuse_new(snapshots);

    m.def("_reduce",
          &reduce_object,
          py::arg("x"),
          "The reducer registered with copyreg for the six linops classes.");
    m.def("_restore_native", &restore_object);
    // Pickles name the restoring function; a function written in Python pickles by its name
    // (a native one would be looked up on its capsule).
    py::exec(R"(
def _restore(cls, version, parts):
    """Makes the linops object that a pickle of linops_numpy's reducer describes."""
    return _restore_native(cls, version, parts)
)",
             m.attr("__dict__"));
    const py::object pickle = py::module_::import("copyreg").attr("pickle");
    const py::object reduce = m.attr("_reduce");
    for (const auto &cls : pickled_classes()) {
        pickle(cls, reduce);
    }
}

}  // namespace varsko::linops_numpy
