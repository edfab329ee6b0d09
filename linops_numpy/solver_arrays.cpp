// The solvers' input: a linops object's matrix or an array, checked and described as a stack.
#include "linops_numpy/solver_arrays.hpp"

#include "linops_numpy/objects.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace varsko::linops_numpy::solver {

namespace {

// Python's way of writing a tuple, with the trailing comma for one dimension: (3,) but (2, 3).
std::string shape_text(const std::vector<py::ssize_t> &shape) {
    std::string s = "(";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        s += (k ? ", " : "") + std::to_string(shape[k]);
    }
    return s + (shape.size() == 1 ? ",)" : ")");
}

// Only points into m, so m must outlive src and keep its storage. Strides are in bytes: a 3 x 3
// matrix of doubles gets (8, 24), as its columns are contiguous.
template <typename T>
void describe_matrix(Source<T> &src, const arma::Mat<T> &m) {
    src.data = reinterpret_cast<const char *>(m.memptr());
    src.shape = {static_cast<py::ssize_t>(m.n_rows), static_cast<py::ssize_t>(m.n_cols)};
    src.strides
        = {static_cast<py::ssize_t>(sizeof(T)), static_cast<py::ssize_t>(sizeof(T) * m.n_rows)};
    src.n = m.n_rows;
    src.count = 1;
}

// Needs at least two dimensions, which read_input checks first. The leading ones multiply to the
// count: shape (4, 5, 3, 3) gives n = 3 and count = 20, a single matrix gives 1, and a leading
// dimension of 0 gives an empty stack.
template <typename T>
void describe_array(Source<T> &src, const py::array &a) {
    src.data = static_cast<const char *>(a.data());
    src.shape.assign(a.shape(), a.shape() + a.ndim());
    src.strides.assign(a.strides(), a.strides() + a.ndim());
    src.n = static_cast<std::size_t>(src.shape.back());
    src.count = 1;
    for (std::size_t d = 0; d + 2 < src.shape.size(); ++d) {
        src.count *= static_cast<std::size_t>(src.shape[d]);
    }
}

}  // namespace

void read_input(Input &in, const std::string &function, py::handle a, bool copy_object) {
    auto from_object = [&](auto &op) {
        const auto &m = *op.matrix;
        if (m.n_rows != m.n_cols) {
            throw py::value_error(function + "(): a must be square, got a "
                                  + std::to_string(m.n_rows) + " x " + std::to_string(m.n_cols)
                                  + " " + Py_TYPE(a.ptr())->tp_name);
        }
        in.object = true;
        using T = typename std::decay_t<decltype(m)>::elem_type;
        if constexpr (std::is_same_v<T, double>) {
            if (copy_object) {
                // The copy lives inside `in`, and a small matrix keeps its elements within the
                // Armadillo object itself, so `in` must not be moved or copied while its source is
                // in use.
                in.own_real = m;
            }
            describe_matrix(in.real, copy_object ? in.own_real : m);
        } else {
            in.complex = true;
            if (copy_object) {
                in.own_cplx = m;
            }
            describe_matrix(in.cplx, copy_object ? in.own_cplx : m);
        }
        if (!copy_object) {
            // Without a copy the pointer would lead into the operator's own storage, which may be
            // resized later; shape, n and count stay valid.
            in.real.data = in.cplx.data = nullptr;  // the size alone
        }
    };
    if (py::isinstance<Operator<double>>(a)) {
        from_object(native<Operator<double>>(function.c_str(), a));
        return;
    }
    if (py::isinstance<Operator<cx>>(a)) {
        from_object(native<Operator<cx>>(function.c_str(), a));
        return;
    }
    // Refused by type before numpy.asarray gets to see it.
    if (py::isinstance<Basis<double>>(a) || py::isinstance<Basis<cx>>(a)) {
        throw py::type_error(function + "(): expected an operator or Hamiltonian of linops or an "
                             + "array, got '" + Py_TYPE(a.ptr())->tp_name + "'");
    }
    py::array arr = py::module_::import("numpy").attr("asarray")(a);
    const char kind = arr.dtype().kind();
    // Judged by the dtype's kind, so object, string and datetime arrays are refused here instead
    // of being cast to float64.
    if (std::string("biufc").find(kind) == std::string::npos) {
        throw py::type_error(function + "(): expected numbers (bool, integer, real or complex), "
                             + "got '" + Py_TYPE(a.ptr())->tp_name
                             + "' (numpy.asarray gives dtype "
                             + py::str(arr.dtype()).cast<std::string>() + ")");
    }
    std::vector<py::ssize_t> shape(arr.shape(), arr.shape() + arr.ndim());
    // Must come before the squareness check, whose shape.size() - 2 would wrap around for fewer
    // than two dimensions.
    if (arr.ndim() < 2) {
        throw py::value_error(function + "(): a must be a square matrix or a stack of them, of "
                              + "shape (..., n, n); got shape " + shape_text(shape));
    }
    if (shape[shape.size() - 1] != shape[shape.size() - 2]) {
        throw py::value_error(function + "(): a must be square in its last two dimensions, "
                              + "got shape " + shape_text(shape));
    }
    // Every complex width becomes complex128 and all other accepted kinds float64; only the
    // matching one of in.real and in.cplx is filled.
    in.complex = kind == 'c';
    if (in.complex) {
        py::array c = converted_array<cx>(arr);
        describe_array(in.cplx, c);
        // Moving the handle leaves the array's memory in place, so the pointer just described
        // stays valid for as long as `in` holds the array.
        in.keep = std::move(c);
    } else {
        py::array r = converted_array<double>(arr);
        describe_array(in.real, r);
        in.keep = std::move(r);
    }
}

// Looks at the type alone and reads no storage; a basis vector or an array gives false.
bool is_operator(py::handle a) {
    return py::isinstance<Operator<double>>(a) || py::isinstance<Operator<cx>>(a);
}

}  // namespace varsko::linops_numpy::solver
