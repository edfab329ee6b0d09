#include "linops_numpy/functions.hpp"
#include "linops_numpy/objects.hpp"
#include "linops_numpy/sparse.hpp"
#include "contract/lock_release.hpp"
#include "contract/module_init.hpp"
#include "contract/pybind11_internals.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
namespace ln = varsko::linops_numpy;

namespace {

void init_linops_numpy(py::module_ &m) {
    // This module's own native exceptions are translated here, ahead of pybind11's shared
    // translator: that one belongs to whichever module was imported first, and a module that
    // carries its own C++ runtime (the portable wheel links it statically into each) cannot
    // catch another module's exception types.
    varsko::pybind11_internals::translate_exceptions_locally();
    // Registers the classes these functions take and publishes the generator's seeding.
    py::module_::import("linops");
    ln::remember_classes();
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
    m.def("to_numpy",
          &ln::to_numpy,
          py::arg("x"),
          "to_numpy(x)\n"
          "--\n\n"
          "A new array holding a copy of the matrix of an operator or Hamiltonian (2-D) or of a\n"
          "basis vector (1-D): float64 for the real classes, complex128 for the complex ones,\n"
          "element (i, j) equal to x.get(i, j). Matrices come in column-major (Fortran) order.");
    m.def("from_numpy",
          &ln::from_numpy,
          py::arg("x"),
          py::arg("a"),
          "from_numpy(x, a)\n"
          "--\n\n"
          "Gives x the shape and values of a (anything numpy.asarray accepts; 2-D for operators,\n"
          "1-D for basis vectors; any memory layout). bool, integer and real values convert;\n"
          "complex values into a real class, object, string and 0-d input raise TypeError, a\n"
          "wrong number of dimensions ValueError. Sizes fail as set_size does. On any failure\n"
          "x is unchanged; the stored eigen results always stay as they are.");
    m.def("shape",
          &ln::shape,
          py::arg("x"),
          "shape(x)\n"
          "--\n\n"
          "(rows, columns) of an operator or Hamiltonian, (length,) of a basis vector.");
    m.def("eigen_result",
          &ln::eigen_result,
          py::arg("x"),
          "eigen_result(x)\n"
          "--\n\n"
          "(values, vectors) that x.print_eigen() would print now, at full precision: the\n"
          "symmetric pair when x.is_hermitian(), otherwise the general pair. Column k of\n"
          "vectors belongs to values[k].");
    m.def("eigen_symmetric",
          &ln::eigen_symmetric,
          py::arg("x"),
          "eigen_symmetric(x)\n"
          "--\n\n"
          "The stored symmetric pair (values float64, vectors of x's element type) as it is;\n"
          "empty arrays where eigen never took the symmetric solver.");
    m.def("eigen_general",
          &ln::eigen_general,
          py::arg("x"),
          "eigen_general(x)\n"
          "--\n\n"
          "The stored general pair (values and vectors complex128) as it is; empty arrays where\n"
          "eigen never took the general solver.");
    ln::define_solvers(m);
    ln::define_sparse(m);
    m.def("seed",
          &ln::seed,
          py::arg("value") = py::none(),
          "seed(value=None)\n"
          "--\n\n"
          "Seeds the calling thread's random generator, the one linops's randu and randn draw\n"
          "from, with an integer from 0 to 2**64 - 1 or a numpy.random.SeedSequence (its first\n"
          "64-bit word of state); without a value, from the operating system's entropy.");
    m.def("spawn_seeds",
          &ln::spawn_seeds,
          py::arg("n"),
          py::arg("entropy") = py::none(),
          "spawn_seeds(n, entropy=None)\n"
          "--\n\n"
          "n integer seeds of independent streams, one per worker or job: those of\n"
          "numpy.random.SeedSequence(entropy).spawn(n), each its first 64-bit word of state.\n"
          "The same entropy gives the same seeds; None takes fresh entropy from the system.");
    m.def("threadpool_info",
          &ln::threadpool_info,
          "threadpool_info()\n"
          "--\n\n"
          "The thread pools linops computes with, one dict each: its BLAS (OpenBLAS) and its\n"
          "OpenMP runtime (the random fills), with user_api, internal_api, prefix, filepath and\n"
          "num_threads (the calling thread's current size), as threadpoolctl names them.");
    // import linops_numpy is what makes the six classes picklable and copyable.
    ln::define_pickling(m);
    varsko::contract::register_lock_release_exit();
}

varsko::contract::main_interpreter_module linops_numpy_module{"linops_numpy", init_linops_numpy};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_linops_numpy() {
    return linops_numpy_module.import();
}
