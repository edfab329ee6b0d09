#include "linops_numpy/arrays.hpp"
#include "linops_numpy/functions.hpp"
#include "linops_numpy/objects.hpp"

#include "operator/storage.hpp"

#include <memory>
#include <string>
#include <utility>

namespace varsko::linops_numpy {

namespace {

std::string type_name(py::handle x) {
    return Py_TYPE(x.ptr())->tp_name;
}

// Keeps the storage of a matrix whose size is unchanged (no new memory, as set does);
// otherwise the values go into a fresh matrix, which replaces the old one only once it is
// complete. A size that set_size refuses fails before any conversion, as set_size fails.
// numpy's cast may release the interpreter lock, and another thread may then resize m: so the
// sizes and the storage written to are decided again after the cast, with no Python call
// between that look and the copy. Memory the matrix reads but does not own (a pickle's,
// operator/storage.hpp) is never written: the values go into a fresh one, which the same
// matrix object then takes, so that every copy of the operator sees them.
template <typename Storage, typename Copy>
void fill(std::shared_ptr<Storage> &x,
          arma::uword rows,
          arma::uword cols,
          const py::array &checked,
          Copy copy) {
    Storage fresh;
    if (x->n_rows != rows || x->n_cols != cols) {
        fresh.set_size(rows, cols);
    }
    const py::array a = converted_array<typename Storage::elem_type>(checked);
    if (x->n_rows == rows && x->n_cols == cols && storage::writable(x)) {
        copy(x->memptr(), a);
        return;
    }
    if (fresh.n_rows != rows || fresh.n_cols != cols) {
        fresh.set_size(rows, cols);
    }
    copy(fresh.memptr(), a);
    storage::replace(x, fresh);
}

template <typename T>
void fill_matrix(std::shared_ptr<arma::Mat<T>> &m, const py::array &checked) {
    const auto rows = static_cast<arma::uword>(checked.shape(0));
    const auto cols = static_cast<arma::uword>(checked.shape(1));
    fill(m, rows, cols, checked, [&](T *dst, const py::array &a) {
        copy_into(
            dst, static_cast<const char *>(a.data()), rows, cols, a.strides(0), a.strides(1));
    });
}

template <typename T>
void fill_column(std::shared_ptr<arma::Col<T>> &v, const py::array &checked) {
    const auto n = static_cast<arma::uword>(checked.shape(0));
    fill(v, n, 1, checked, [&](T *dst, const py::array &a) {
        copy_into(dst, static_cast<const char *>(a.data()), n, 1, a.strides(0), 0);
    });
}

// What from_numpy was given, for its messages only: str() of a dtype runs Python code.
std::string given_text(py::handle value, bool given_array, const py::array &a) {
    const std::string dtype = py::str(a.dtype());
    return given_array ? "an array of dtype " + dtype
                       : "'" + type_name(value) + "' (numpy.asarray gives dtype " + dtype + ")";
}

}  // namespace

py::array checked_array(py::handle value, bool complex_target, int ndim, py::handle target) {
    const bool given_array = py::isinstance<py::array>(value);
    const auto a = py::reinterpret_borrow<py::array>(
        given_array ? py::object(py::reinterpret_borrow<py::object>(value))
                    : py::module_::import("numpy").attr("asarray")(value));
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') {
        throw py::type_error(
            "from_numpy(): expected numbers (bool, integer, real or complex), got "
            + given_text(value, given_array, a));
    }
    if (kind == 'c' && !complex_target) {
        throw py::type_error("from_numpy(): complex values cannot go into " + type_name(target)
                             + ", whose elements are real (got "
                             + given_text(value, given_array, a)
                             + "); pass a.real to drop the imaginary parts");
    }
    if (a.ndim() != ndim) {
        const std::string message
            = "from_numpy(): expected a " + std::to_string(ndim) + "-D array for "
              + type_name(target) + ", got "
              + (a.ndim() == 0 ? std::string("a 0-d value")
                               : "a " + std::to_string(a.ndim()) + "-D array");
        if (a.ndim() == 0) {
            throw py::type_error(message);
        }
        throw py::value_error(message);
    }
    return a;
}

py::object to_numpy(py::handle x) {
    return visit(
        "to_numpy",
        x,
        [](auto &op) -> py::object { return matrix_array("to_numpy", *op.matrix); },
        [](auto &vec) -> py::object { return column_array("to_numpy", *vec.vector); });
}

void from_numpy(py::handle x, py::handle a) {
    visit(
        "from_numpy",
        x,
        [&](auto &op) -> py::object {
            using T = typename std::remove_reference_t<decltype(op)>::scalar_type;
            fill_matrix(op.matrix, checked_array(a, !std::is_same<T, double>::value, 2, x));
            return py::none();
        },
        [&](auto &vec) -> py::object {
            using T = typename std::remove_reference_t<decltype(vec)>::scalar_type;
            fill_column(vec.vector, checked_array(a, !std::is_same<T, double>::value, 1, x));
            return py::none();
        });
}

py::tuple shape(py::handle x) {
    return visit(
        "shape",
        x,
        [](auto &op) -> py::object {
            return py::make_tuple(op.matrix->n_rows, op.matrix->n_cols);
        },
        [](auto &vec) -> py::object { return py::make_tuple(vec.vector->n_elem); });
}

}  // namespace varsko::linops_numpy
