// The number of threads of a stack, whether it is watched for Ctrl-C, and its failure's error.
#include "linops_numpy/solver_stack.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace varsko::linops_numpy::solver {

StackPlan stack_plan(std::size_t count, std::size_t n, int limit, int blas) {
    StackPlan plan;
    plan.blas = blas;
    if (count < 2) {
        return plan;
    }
    // Where OpenBLAS is not there to ask: up to 4 workers, as many as gave the best speed when
    // each worker's LAPACK calls handed work to OpenBLAS's threads too.
    const std::size_t most
        = limit > 0 && blas > 0
              ? static_cast<std::size_t>(std::max(1, limit / blas))
              : std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    const double work = static_cast<double>(count) * static_cast<double>(n * n * n + 64);
    const auto busy = static_cast<std::size_t>(work / 20000.0) + 1;
    plan.workers = std::min({most, busy, count});
    return plan;
}

bool watched(std::size_t count, std::size_t n) {
    const double work = static_cast<double>(count) * static_cast<double>(n * n * n + 64);
    return count > 1 && work > 3e7;
}

void Failure::record(std::size_t b, bool lapack_failed, std::string text) {
    std::lock_guard<std::mutex> guard(lock);
    if (b < item) {
        item = b;
        not_converged = lapack_failed;
        message = std::move(text);
    }
    failed = true;
}

void Failure::raise(const std::string &function, std::size_t count) const {
    if (!failed) {
        return;
    }
    std::string where = count > 1 ? " (matrix " + std::to_string(item) + " of the stack)" : "";
    if (not_converged) {
        py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
        PyErr_SetString(error.ptr(), (function + "(): " + message + where).c_str());
        throw py::error_already_set();
    }
    throw py::value_error(function + "(): " + message + where);
}

std::string not_finite_text(const char *part, std::size_t i, std::size_t j) {
    return "element (" + std::to_string(i) + ", " + std::to_string(j) + ") of " + part
           + " is not finite";
}

std::string lapack_text(lapack::blas_int info) {
    return "the solver did not converge (LAPACK info " + std::to_string(info) + ")";
}

}  // namespace varsko::linops_numpy::solver
