// The keywords of eigh and eigvalsh: the driver's name, the subsets' pairs and their checks.
#include "linops_numpy/solver_request.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace varsko::linops_numpy::solver {

namespace {

Driver parse_driver(const std::string &function, py::handle driver) {
    if (driver.is_none()) {
        return Driver::automatic;
    }
    const std::string text = py::str(driver);
    if (py::isinstance<py::str>(driver)) {
        if (text == "evd") {
            return Driver::evd;
        }
        if (text == "evr") {
            return Driver::evr;
        }
        if (text == "evx") {
            return Driver::evx;
        }
        if (text == "ev") {
            return Driver::ev;
        }
    }
    throw py::value_error(function + "(): driver must be one of 'evd', 'evr', 'evx', 'ev' or "
                          + "None, got " + py::repr(driver).cast<std::string>());
}

// The pair (lo, hi) of a subset keyword.
std::pair<py::object, py::object>
bounds(const std::string &function, const char *name, py::handle value) {
    py::object items;
    try {
        items = py::module_::import("builtins").attr("tuple")(value);
    } catch (py::error_already_set &) {
        items = py::none();
    }
    if (items.is_none() || py::len(items) != 2) {
        throw py::value_error(function + "(): " + name + " must be a pair (lo, hi), got "
                              + py::repr(value).cast<std::string>());
    }
    return {items[py::int_(0)], items[py::int_(1)]};
}

}  // namespace

Request make_request(const std::string &function,
                     bool vectors,
                     py::handle by_index,
                     py::handle by_value,
                     py::handle driver) {
    Request req;
    req.function = function;
    req.vectors = vectors;
    req.driver = parse_driver(function, driver);
    if (!by_index.is_none() && !by_value.is_none()) {
        throw py::value_error(function + "(): give subset_by_index or subset_by_value, not both");
    }
    if (!by_index.is_none()) {
        auto [lo_obj, hi_obj] = bounds(function, "subset_by_index", by_index);
        long long lo = 0, hi = 0;
        try {
            lo = py::module_::import("operator").attr("index")(lo_obj).cast<long long>();
            hi = py::module_::import("operator").attr("index")(hi_obj).cast<long long>();
        } catch (py::error_already_set &) {
            throw py::value_error(function + "(): subset_by_index must be a pair of integers, "
                                  + "got " + py::repr(by_index).cast<std::string>());
        } catch (py::cast_error &) {
            throw py::value_error(function + "(): subset_by_index must be a pair of integers, "
                                  + "got " + py::repr(by_index).cast<std::string>());
        }
        req.range = 'I';
        req.lo = lo;
        req.hi = hi;
    }
    if (!by_value.is_none()) {
        auto [lo_obj, hi_obj] = bounds(function, "subset_by_value", by_value);
        double lo = 0.0, hi = 0.0;
        try {
            lo = py::float_(lo_obj).cast<double>();
            hi = py::float_(hi_obj).cast<double>();
        } catch (py::error_already_set &) {
            throw py::value_error(function + "(): subset_by_value must be a pair of numbers, got "
                                  + py::repr(by_value).cast<std::string>());
        }
        if (!(lo < hi)) {
            throw py::value_error(function + "(): subset_by_value must satisfy vmin < vmax, got "
                                  + py::repr(by_value).cast<std::string>());
        }
        req.range = 'V';
        req.vl = lo;
        req.vu = hi;
    }
    if (req.range != 'A' && (req.driver == Driver::evd || req.driver == Driver::ev)) {
        throw py::value_error(function + "(): driver " + py::repr(driver).cast<std::string>()
                              + " computes every eigenvalue; subsets need 'evr', 'evx' or None");
    }
    return req;
}

void fit(Request &req, std::size_t n) {
    if (req.range != 'I') {
        return;
    }
    const long long lo = req.lo, hi = req.hi, top = static_cast<long long>(n) - 1;
    if (lo < 0 || hi < lo || hi > top) {
        throw py::value_error(req.function + "(): subset_by_index must satisfy 0 <= lo <= hi <= "
                              + std::to_string(top) + " for " + std::to_string(n) + " x "
                              + std::to_string(n) + " matrices, got (" + std::to_string(lo) + ", "
                              + std::to_string(hi) + ")");
    }
    req.il = static_cast<blas_int>(lo + 1);
    req.iu = static_cast<blas_int>(hi + 1);
}

// The sizes from which driver=None solves complex matrices for every pair with vectors by
// zheevr. Measured (benchmark `drivers`, paired rounds): on one thread zheevr took 0.85x
// zheevd's time at n = 500, 0.82x at 1000 and 0.45x at 2000 (equal at 200); on 4 threads
// 0.85x at 1000 and 0.92x at 2000, equal at 500; at n = 4000 on 7 threads half of it.
constexpr std::size_t complex_evr_from_one = 500;
constexpr std::size_t complex_evr_from_more = 1000;

Driver automatic_driver(const Request &req, bool complex, std::size_t n, int threads) {
    // Values only: dsyevr and zheevr (which then run dsterf, as dsyevd does) are as fast as
    // any; the two-stage dsyevd_2stage and zheevd_2stage were up to 2x slower at 4 threads,
    // equal at one. Subsets: evr, which finds the pairs asked for alone.
    if (!req.vectors || req.range != 'A') {
        return Driver::evr;
    }
    // Every pair with vectors. Real: dsyevd (dsyevr ran 1.2-1.8x slower). Complex: zheevr
    // took half of zheevd's time at the sizes below.
    if (!complex) {
        return Driver::evd;
    }
    const std::size_t evr_from = threads <= 1 ? complex_evr_from_one : complex_evr_from_more;
    return n >= evr_from ? Driver::evr : Driver::evd;
}

}  // namespace varsko::linops_numpy::solver
