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

void seed(py::handle value);

}  // namespace varsko::linops_numpy
