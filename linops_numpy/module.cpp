#include "linops_numpy/arguments.hpp"
#include "linops_numpy/docstrings.hpp"
#include "linops_numpy/functions.hpp"
#include "linops_numpy/objects.hpp"
#include "linops_numpy/sparse.hpp"
#include "contract/blas_threads.hpp"
#include "contract/lock_release.hpp"
#include "contract/module_init.hpp"
#include "contract/pybind11_internals.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
namespace ln = varsko::linops_numpy;

namespace {

// The pair results' types, numpy.linalg's names: made once, here, and unpacked as pairs.
py::object result_type(py::module_ &m, const char *name) {
    py::object type = py::module_::import("collections")
                          .attr("namedtuple")(name,
                                              py::make_tuple("eigenvalues", "eigenvectors"),
                                              py::arg("module") = "linops_numpy");
    m.attr(name) = type;
    return type;
}

// Python's own argument errors for every function, with a hint for the keywords of other
// libraries' solvers, and the named pair results of eigh and eig.
void define_argument_checks(py::module_ &m) {
    const char *upper = "the upper triangle of a is always read (mirror the matrix, or pass "
                        "a.conj().T, to use its lower one)";
    const char *by_index = "give the pairs lo to hi (inclusive, from 0) as subset_by_index=(lo, "
                           "hi)";
    const char *generalised = "the generalised problem a v = w b v is not solved here (solve "
                              "it with scipy.linalg.eigh(a, b))";
    std::vector<ln::keyword_hint> hints;
    for (const char *f : {"eigh", "eigvalsh"}) {
        hints.push_back({f, "lower", upper});
        hints.push_back({f, "UPLO", upper});
        hints.push_back({f, "uplo", upper});
        hints.push_back({f, "eigvals", by_index});
        hints.push_back({f, "subset", by_index});
        hints.push_back({f, "b", generalised});
        hints.push_back(
            {f, "check_finite", "a is always checked: non-finite input raises ValueError"});
        hints.push_back({f, "overwrite_a", "a is never overwritten"});
    }
    py::object eigh_result = result_type(m, "EighResult");
    py::object eig_result = result_type(m, "EigResult");
    ln::check_arguments(m, hints, {{"eigh", eigh_result}, {"eig", eig_result}});
}

void init_linops_numpy(py::module_ &m) {
    // This module's own native exceptions are translated here, ahead of pybind11's shared
    // translator: that one belongs to whichever module was imported first, and a module that
    // carries its own C++ runtime (the portable wheel links it statically into each) cannot
    // catch another module's exception types.
    varsko::pybind11_internals::translate_exceptions_locally();
    // Registers the classes these functions take and publishes the generator's seeding.
    py::module_::import("linops");
    ln::remember_classes();
    // The calls on OpenBLAS's thread pool take turns with linops's (lock_release.hpp).
    varsko::contract::find_blas_turns();
    // The BLAS thread counts of its calls, on linops's record (blas_threads.hpp).
    varsko::contract::find_blas_thread_counts();
    // pybind11 looks numpy's C API up on first use, inside a C++ static's initialisation that
    // imports numpy: threads making their first calls at once waited for ever there (one holds
    // the static, the other the interpreter lock). Looked up here, under the import's lock.
    varsko::pybind11_internals::load_numpy_api();
    // Each docstring opens with its signature in CPython's own form (name(...), then "--"), so
    // that help() and inspect.signature show the parameter names and defaults.
    py::options options;
    options.disable_function_signatures();
    m.attr("__version__") = VARSKO_VERSION;
    m.doc() = "numpy arrays in and out of linops operators, Hamiltonians and basis vectors, "
              "the stored eigen results at full precision, and seeding of the random fills.";
    m.def("to_numpy", &ln::to_numpy, py::arg("x"), ln::docstrings::to_numpy);
    m.def("from_numpy", &ln::from_numpy, py::arg("x"), py::arg("a"), ln::docstrings::from_numpy);
    m.def("shape", &ln::shape, py::arg("x"), ln::docstrings::shape);
    m.def("eigen_result", &ln::eigen_result, py::arg("x"), ln::docstrings::eigen_result);
    m.def("eigen_symmetric", &ln::eigen_symmetric, py::arg("x"), ln::docstrings::eigen_symmetric);
    m.def("eigen_general", &ln::eigen_general, py::arg("x"), ln::docstrings::eigen_general);
    ln::define_solvers(m);
    ln::define_sparse(m);
    m.def("seed", &ln::seed, py::arg("value") = py::none(), ln::docstrings::seed);
    m.def("spawn_seeds",
          &ln::spawn_seeds,
          py::arg("n"),
          py::arg("entropy") = py::none(),
          ln::docstrings::spawn_seeds);
    m.def("threadpool_info", &ln::threadpool_info, ln::docstrings::threadpool_info);
    // import linops_numpy is what makes the six classes picklable and copyable.
    ln::define_pickling(m);
    define_argument_checks(m);
    varsko::contract::register_lock_release_exit();
}

varsko::contract::main_interpreter_module linops_numpy_module{"linops_numpy", init_linops_numpy};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_linops_numpy() {
    return linops_numpy_module.import();
}
