# BLAS and LAPACK for linops: the OpenBLAS of the PyPI wheel scipy-openblas32 (its symbols carry
# a `scipy_` prefix), or, where that wheel cannot be found, Debian's OpenBLAS through the
# Armadillo runtime library.
#
# Where the wheel is looked for, first match wins:
#   1. VARSKO_OPENBLAS_DIR, the wheel's package folder (the one holding lib/libscipy_openblas.so);
#   2. .venv/scipy-openblas32/scipy_openblas32 in the source tree (fetched by ./dev setup);
#   3. the package scipy_openblas32 of the Python building the module (a build requirement of
#      `pip install .`), located with importlib.util.find_spec so that it is never imported.
#
# Included by linops/armadillo/armadillo.cmake, which sets up Armadillo to call the library
# found here. Defines VARSKO_BLAS_SOURCE, the interface target varsko_blas and the function
# varsko_blas_runtime(target), which gives the module the run-time path to the library and,
# with VARSKO_BUNDLE_OPENBLAS, installs the library beside the module.

set(VARSKO_OPENBLAS_DIR "" CACHE PATH "Package folder of the scipy-openblas32 wheel")
option(VARSKO_BUNDLE_OPENBLAS "Install the OpenBLAS library into varsko.libs beside the modules" OFF)

set(_varsko_openblas_dir "")
if(VARSKO_OPENBLAS_DIR)
  set(_varsko_openblas_dir "${VARSKO_OPENBLAS_DIR}")
elseif(EXISTS "${PROJECT_SOURCE_DIR}/.venv/scipy-openblas32/scipy_openblas32/lib/libscipy_openblas.so")
  set(_varsko_openblas_dir "${PROJECT_SOURCE_DIR}/.venv/scipy-openblas32/scipy_openblas32")
else()
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
      "import importlib.util as u; s = u.find_spec('scipy_openblas32'); print(list(s.submodule_search_locations)[0] if s else '')"
    OUTPUT_VARIABLE _varsko_openblas_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(_varsko_openblas_lib "${_varsko_openblas_dir}/lib/libscipy_openblas.so")

add_library(varsko_blas INTERFACE)

if(_varsko_openblas_dir AND EXISTS "${_varsko_openblas_lib}")
  message(STATUS "linops: BLAS and LAPACK from ${_varsko_openblas_lib}")
  set(VARSKO_BLAS_SOURCE "scipy-openblas32")

  add_library(varsko_scipy_openblas SHARED IMPORTED)
  set_target_properties(varsko_scipy_openblas PROPERTIES
    IMPORTED_LOCATION "${_varsko_openblas_lib}" IMPORTED_SONAME "libscipy_openblas.so")
  target_link_libraries(varsko_blas INTERFACE varsko_scipy_openblas)
else()
  message(WARNING
    "linops: the scipy-openblas32 wheel was not found (looked at VARSKO_OPENBLAS_DIR, "
    ".venv/scipy-openblas32 and the scipy_openblas32 package of ${Python_EXECUTABLE}); "
    "falling back to Debian's OpenBLAS through the Armadillo runtime library, which is "
    "slower with several threads.")
  if(NOT ARMADILLO_LIBRARY)
    message(FATAL_ERROR "linops: neither the scipy-openblas32 wheel nor Armadillo's run-time "
            "library (libarmadillo, which brings the system's OpenBLAS) was found.\n"
            ${VARSKO_INSTALL_HINT})
  endif()
  set(VARSKO_BLAS_SOURCE "debian")
  target_link_libraries(varsko_blas INTERFACE ${ARMADILLO_LIBRARIES})
endif()

if(VARSKO_BLAS_SOURCE STREQUAL "scipy-openblas32" AND VARSKO_BUNDLE_OPENBLAS)
  # Some builds of the wheel bring the Fortran runtime beside the library (libgfortran-*.so*,
  # libquadmath-*.so*, found through the library's $ORIGIN run-time path): they go with it.
  file(GLOB _varsko_openblas_siblings "${_varsko_openblas_dir}/lib/lib*.so*")
  install(FILES ${_varsko_openblas_siblings} DESTINATION varsko.libs)
endif()

function(varsko_blas_runtime target)
  if(NOT VARSKO_BLAS_SOURCE STREQUAL "scipy-openblas32")
    return()
  endif()
  if(VARSKO_BUNDLE_OPENBLAS)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/varsko.libs")
  else()
    # One copy of the library serves every build of the source tree.
    get_filename_component(_dir "${_varsko_openblas_lib}" DIRECTORY)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_dir}")
  endif()
endfunction()
