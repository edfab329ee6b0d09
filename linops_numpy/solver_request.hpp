#pragma once

// The keywords of eigh and eigvalsh (subset_by_index, subset_by_value, driver), converted and
// checked into a Request before the matrix is looked at.

#include "linops_numpy/lapack.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace varsko::linops_numpy::solver {

namespace py = pybind11;
using lapack::blas_int;

enum class Driver { automatic, evd, evr, evx, ev };

struct Request {
    std::string function;
    bool vectors = true;
    char range = 'A';  // 'A' all, 'I' by index, 'V' by value
    blas_int il = 0;   // 1-based, inclusive (LAPACK's convention)
    blas_int iu = 0;
    double vl = 0.0;
    double vu = 0.0;
    long long lo = 0;  // subset_by_index as given, checked against n by fit()
    long long hi = 0;
    Driver driver = Driver::automatic;
};

// Converts and checks every keyword (running whatever Python code that takes) before the
// matrix is looked at; fit() then checks the index subset against its size.
Request make_request(const std::string &function,
                     bool vectors,
                     py::handle by_index,
                     py::handle by_value,
                     py::handle driver);

// Checks the index subset against n x n matrices and sets LAPACK's il and iu.
void fit(Request &req, std::size_t n);

// The driver that driver=None runs for the request on n x n real or complex matrices, each
// LAPACK call on `threads` BLAS threads: the fastest one measured on this build (the table in
// docs/linops_numpy.md, made by the benchmark's `drivers` group).
Driver automatic_driver(const Request &req, bool complex, std::size_t n, int threads);

}  // namespace varsko::linops_numpy::solver
