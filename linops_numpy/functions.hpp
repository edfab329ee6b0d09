#pragma once

#include <pybind11/pybind11.h>

namespace varsko::linops_numpy {

namespace py = pybind11;

py::object to_numpy(py::handle x);
void from_numpy(py::handle x, py::handle a);
py::tuple shape(py::handle x);

py::object eigen_result(py::handle x);
py::object eigen_symmetric(py::handle x);
py::object eigen_general(py::handle x);
py::object eigh(py::handle x);

py::object solve_eigh(py::handle a,
                      bool eigvals_only,
                      py::handle subset_by_index,
                      py::handle subset_by_value,
                      py::handle driver);
py::object solve_eigvalsh(py::handle a,
                          py::handle subset_by_index,
                          py::handle subset_by_value,
                          py::handle driver);
py::object solve_eig(py::handle a);
// Adds eigh, eigvalsh, eig and eigvals to the module.
void define_solvers(py::module_ &m);
py::object solve_eigvals(py::handle a);

void seed(py::handle given);
py::list spawn_seeds(py::handle n, py::handle entropy);

// The BLAS and OpenMP pools that linops runs on, as threadpoolctl describes pools.
py::list threadpool_info();

// pickle and copy: the reducers registered with copyreg, _restore and its buffers.
void define_pickling(py::module_ &m);

}  // namespace varsko::linops_numpy
