#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace atomfile_numpy {

namespace py = pybind11;

// A hint that follows the error of an unexpected keyword argument of one function.
struct keyword_hint {
    std::string function;
    std::string keyword;
    std::string hint;
};

// A function whose pair result (a tuple of two) comes out as an instance of `type`, made from
// the two items.
struct named_result {
    std::string function;
    py::object type;
};

// Gives every function of `m` defined so far the argument errors of a Python function, checked
// before pybind11's dispatcher sees the call: an unexpected keyword named (with its hint),
// missing and surplus arguments counted, and an argument of the wrong type named with its
// type, as CPython words them; never pybind11's list of the arguments' reprs (megabytes for
// an array). Called once, after the last definition.
void check_arguments(py::module_ &m,
                     const std::vector<keyword_hint> &hints,
                     const std::vector<named_result> &results);

}  // namespace atomfile_numpy
