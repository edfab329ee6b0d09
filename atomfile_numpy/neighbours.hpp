#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace atomfile_numpy {

namespace py = pybind11;

// The pairs of atoms closer than a cutoff, with the images of a periodic cell: the core works
// on plain arrays and knows nothing of Python (neighbours.cpp), neighbour_list below is its
// binding.
namespace neighbours {

// One problem: positions row i at pos + i * row + a * column (any strides, in doubles), cell
// rows the vectors. Checked by the binding before the core sees it.
struct problem {
    const double *pos = nullptr;
    std::ptrdiff_t row = 3;
    std::ptrdiff_t column = 1;
    std::int64_t natom = 0;
    double cell[3][3] = {};
    bool pbc[3] = {true, true, true};
    double cutoff = 0;
    bool self_interaction = false;
    bool bothways = true;
};

// Where the pairs go: any pointer may be null (that quantity is not written). i, j: npairs;
// shift, vector: npairs x 3, row-major.
struct output {
    std::int64_t *i = nullptr;
    std::int64_t *j = nullptr;
    std::int64_t *shift = nullptr;
    double *distance = nullptr;
    double *vector = nullptr;
};

// The cell is singular on its periodic axes, or an atom lies too far outside the cell along a
// periodic axis for its image to be found exactly: the message names the argument.
struct bad_input : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Thrown out of the passes when the check between two pieces of work raised.
struct stopped {};

// The bins and the counts of one problem: made by prepare (linear in the atoms), then the
// count of pairs (count), then the pairs written in their order (fill). `check` runs on the
// calling thread between two pieces of its work and may throw to stop both passes.
//
// Where every shift fits in a byte, count visits the candidates once and keeps the pairs it
// finds (j and S in 8 bytes, with the distance 16) in blocks that fill copies into the arrays
// and frees as it goes; the bins are freed before that. Where more pairs turn up than the
// count was allowed to keep, or a shift is larger, count only counts and fill finds the pairs
// again.
class search {
public:
    search(const problem &p, int threads);
    ~search();
    search(const search &) = delete;
    search &operator=(const search &) = delete;

    // A rough estimate of the pairs, from the density, before any is counted.
    double estimated_pairs() const;
    // Counts the pairs: the total. With `distances` the distances are kept with the pairs; at
    // most `most` pairs are kept (past that the pass goes on counting only).
    std::uint64_t count(void (*check)(), bool distances, std::uint64_t most);
    // Writes the counted pairs, sorted by i, then j, then the shift; false where the atoms
    // gave other pairs than counted (the positions changed in between): nothing is written past
    // the counted pairs.
    bool fill(const output &out, void (*check)());

    struct impl;

private:
    impl *impl_;
};

// The thread count of a call: OMP_NUM_THREADS when it holds a count, else the cores this
// process may run on.
int default_threads();

}  // namespace neighbours

// neighbour_list(cell, positions=None, cutoff=None, *, pbc, quantities, self_interaction,
// bothways): see the module's docstring.
py::object neighbour_list(py::handle cell,
                          py::handle positions,
                          py::handle cutoff,
                          py::handle pbc,
                          py::handle quantities,
                          bool self_interaction,
                          bool bothways);

}  // namespace atomfile_numpy
