#pragma once

#include <armadillo>

namespace varsko {
namespace detail {

// Sizes and indices cross the boundary as int; the ordinary conversion maps a negative
// value v to 2^64 + v, which every bounds and size test of Armadillo refuses.
inline arma::uword to_uword(int v) {
    return static_cast<arma::uword>(v);
}

}  // namespace detail
}  // namespace varsko
