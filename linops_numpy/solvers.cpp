// eigh, eigvalsh, eig and eigvals of linops objects and of arrays (single matrices and stacks):
// their registration. The keywords are read in solver_request, the matrices in solver_arrays;
// solver_stack spreads a stack over threads, solver_lapack calls LAPACK for each scalar type,
// solver_hermitian and solver_general solve.
#include "linops_numpy/docstrings.hpp"
#include "linops_numpy/functions.hpp"

namespace varsko::linops_numpy {

void define_solvers(py::module_ &m) {
    m.def("eigh",
          &solve_eigh,
          py::arg("a"),
          py::kw_only(),
          py::arg("eigvals_only") = false,
          py::arg("subset_by_index") = py::none(),
          py::arg("subset_by_value") = py::none(),
          py::arg("driver") = py::none(),
          docstrings::eigh);
    m.def("eigvalsh",
          &solve_eigvalsh,
          py::arg("a"),
          py::kw_only(),
          py::arg("subset_by_index") = py::none(),
          py::arg("subset_by_value") = py::none(),
          py::arg("driver") = py::none(),
          docstrings::eigvalsh);
    m.def("eig", &solve_eig, py::arg("a"), docstrings::eig);
    m.def("eigvals", &solve_eigvals, py::arg("a"), docstrings::eigvals);
}

}  // namespace varsko::linops_numpy
