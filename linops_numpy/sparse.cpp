// The operators of the sparse solvers: a threaded CSR product on the arrays of a scipy.sparse
// matrix, read in place, and a call back into Python for operators with a matvec; the chunked
// kernels that the solvers build on.
#include "linops_numpy/sparse.hpp"
#include "contract/lock_release.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

namespace varsko::linops_numpy::sparse {

namespace {

// Below this many chunks the kernels run on the calling thread: a parallel region's start and
// barrier cost more than a product of a few ten thousand rows (and far more on a loaded
// machine, where a barrier waits for a descheduled thread).
inline bool in_parallel(std::size_t chunks) {
    // The test counts chunks, not threads, and both paths cut the rows into the same chunks, so
    // crossing this limit moves the work between threads without changing a sum.
    return chunks >= 8;
}

// Rounds up: chunk_rows rows make one chunk and chunk_rows + 1 make two, the second holding one
// row. The last chunk may thus be short, which is why the loops over a chunk's rows cap their end
// at n. No rows give no chunks.
std::size_t chunks_of(std::size_t n) {
    return (n + chunk_rows - 1) / chunk_rows;
}

template <typename T>
const char *type_name() {
    return std::is_same<T, double>::value ? "float64" : "complex128";
}

// The chunks [first, last) of thread t of nt: a contiguous run of chunks holding about an equal
// share of the rows plus non-zeros, so that rows of many entries do not hold up the other
// threads. Only which thread adds which chunk depends on the thread count, never a chunk's
// rows or the order of the sums.
template <typename P>
std::pair<std::size_t, std::size_t>
share_of(const P *p, std::size_t n, std::size_t chunks, std::size_t t, std::size_t nt) {
    // The rows plus non-zeros that lie before chunk c, read straight from the row pointers, which
    // are already a running count. Adding r keeps the weight rising through empty rows and counts
    // the cost of visiting a row at all. The min is for the end of a short last chunk.
    auto weight = [&](std::size_t c) {
        const std::size_t r = std::min(n, c * chunk_rows);
        return static_cast<double>(p[r]) + static_cast<double>(r);
    };
    const double total = weight(chunks);
    // The first chunk whose weight reaches k/nt of the total. Thread t ends at first(t + 1), the
    // very value where thread t + 1 begins, and the two ends are pinned to 0 and chunks, so the
    // shares cover the chunks without gap or overlap.
    auto first = [&](std::size_t k) {
        if (k == 0) {
            return std::size_t{0};
        }
        if (k >= nt) {
            return chunks;
        }
        // With chunk weights 0, 10, 30, 60, 100 and nt = 4 the targets are 25, 50 and 75. The
        // search returns chunks 2, 3 and 4, so the threads get [0, 2), [2, 3), [3, 4) and [4, 4).
        // An empty share is fine: one heavy chunk is not split.
        const double target = total * static_cast<double>(k) / static_cast<double>(nt);
        std::size_t lo = 0;
        std::size_t hi = chunks;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (weight(mid) < target) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    return {first(t), first(t + 1)};
}

// body(c) for every chunk c, each thread on its share (share_of).
template <typename P, typename Body>
void over_chunks(const P *p, std::size_t n, Body &&body) {
    // p must hold n + 1 row pointers, as share_of weighs the rows with them. Bodies run side by
    // side without a lock, so body(c) may write only to what belongs to chunk c.
    const std::size_t chunks = chunks_of(n);
    if (!in_parallel(chunks)) {
        for (std::size_t c = 0; c < chunks; ++c) {
            body(c);
        }
        return;
    }
#pragma omp parallel
    {
        // The team size is asked for inside the region because OpenMP may grant fewer threads than
        // wanted; shares cut for a larger team would leave chunks undone.
        const auto range = share_of(p,
                                    n,
                                    chunks,
                                    static_cast<std::size_t>(omp_get_thread_num()),
                                    static_cast<std::size_t>(omp_get_num_threads()));
        for (std::size_t c = range.first; c < range.second; ++c) {
            body(c);
        }
    }
}

// f(width) with the block width as a constant where it is a common one (0: nvec at run time).
template <typename F>
void with_width(std::size_t nvec, F &&f) {
    // The width travels as a type, so f can read it in a constant expression and its inner loops
    // get a fixed length. A block of 3 takes the default and gets 0, which tells f to use nvec
    // instead.
    switch (nvec) {
        case 1:
            f(std::integral_constant<std::size_t, 1>{});
            break;
        case 2:
            f(std::integral_constant<std::size_t, 2>{});
            break;
        case 4:
            f(std::integral_constant<std::size_t, 4>{});
            break;
        case 8:
            f(std::integral_constant<std::size_t, 8>{});
            break;
        case 16:
            f(std::integral_constant<std::size_t, 16>{});
            break;
        default:
            f(std::integral_constant<std::size_t, 0>{});
    }
}

// acc[0:w] = sum over the entries e of one row of v[e] X[j[e], 0:w] (w = W, or nvec where W is
// 0). One vector: two partial sums, so that the row's additions do not wait on each other.
template <std::size_t W, typename I>
inline void row_sum(const I *j,
                    const double *v,
                    std::size_t begin,
                    std::size_t end,
                    const double *x,
                    std::size_t nvec,
                    double /*sign*/,
                    double *acc) {
    // The split into two sums rounds differently from the single running sum of the wider blocks,
    // so a real vector multiplied alone may differ in its last bits from the same vector inside a
    // block.
    if constexpr (W == 1) {
        double s0 = 0.0;
        double s1 = 0.0;
        std::size_t e = begin;
        for (; e + 1 < end; e += 2) {
            s0 += v[e] * x[static_cast<std::size_t>(j[e])];
            s1 += v[e + 1] * x[static_cast<std::size_t>(j[e + 1])];
        }
        // An odd row leaves one entry over: for entries 0 to 4 the loop takes the pairs 0, 1 and
        // 2, 3, and entry 4 goes to s0. An empty row skips both steps and gives 0.
        if (e < end) {
            s0 += v[e] * x[static_cast<std::size_t>(j[e])];
        }
        acc[0] = s0 + s1;
    } else {
        const std::size_t w = W > 0 ? W : nvec;
        // The sums start from zero, so what acc held before does not enter the result and an empty
        // row yields zeros.
        for (std::size_t k = 0; k < w; ++k) {
            acc[k] = 0.0;
        }
        for (std::size_t e = begin; e < end; ++e) {
            const double a = v[e];
            // X is stored row by row, w values to a row: for w = 4 and column index 3 the entry's
            // values start at x + 12.
            const double *xr = x + static_cast<std::size_t>(j[e]) * w;
#pragma omp simd
            for (std::size_t k = 0; k < w; ++k) {
                acc[k] += a * xr[k];
            }
        }
    }
}

// The complex sum on the doubles of the interleaved arrays (real and imaginary parts apart);
// sign -1 takes conj(v[e]).
template <std::size_t W, typename I>
inline void row_sum(const I *j,
                    const cx *v,
                    std::size_t begin,
                    std::size_t end,
                    const cx *x,
                    std::size_t nvec,
                    double sign,
                    cx *acc) {
    const std::size_t w = W > 0 ? W : nvec;
    const auto *vd = reinterpret_cast<const double *>(v);
    const auto *xd = reinterpret_cast<const double *>(x);
    auto *ad = reinterpret_cast<double *>(acc);
    for (std::size_t k = 0; k < 2 * w; ++k) {
        ad[k] = 0.0;
    }
    for (std::size_t e = begin; e < end; ++e) {
        const double ar = vd[2 * e];
        // The conjugation is a sign on the imaginary part, so one loop serves both cases. With v =
        // 1 + 2i, sign = -1 and x = 3 + 1i: ar = 1, ai = -2, the real part gains 3 + 2 = 5 and the
        // imaginary part 1 - 6 = -5, which is (1 - 2i)(3 + 1i).
        const double ai = sign * vd[2 * e + 1];
        const double *xr = xd + 2 * static_cast<std::size_t>(j[e]) * w;
#pragma omp simd
        for (std::size_t k = 0; k < w; ++k) {
            ad[2 * k] += ar * xr[2 * k] - ai * xr[2 * k + 1];
            ad[2 * k + 1] += ar * xr[2 * k + 1] + ai * xr[2 * k];
        }
    }
}

// Per-chunk scratch of w values: on the stack for a constant width, else on the heap.
template <typename T, std::size_t W>
using scratch = std::conditional_t<(W > 0), std::array<T, (W > 0 ? W : 1)>, std::vector<T>>;

// Has to run before the scratch is indexed: for a run-time width the vector starts out empty and
// assign gives it its w elements as well as the zeros. For a constant width the size is part of
// the type and w is not needed.
template <typename T, std::size_t W>
void clear(scratch<T, W> &a, std::size_t w) {
    if constexpr (W == 0) {
        a.assign(w, T(0));
    } else {
        (void)w;
        a.fill(T(0));
    }
}

// CSR arrays of A (or, read from a CSC matrix, of A^T: the product then conjugates the data,
// which for a Hermitian A gives A again). Every product streams the arrays once for all the
// vectors of a block: row i reads X's rows j of its entries, nvec values each, side by side.
// Each vector's sums: its chunks' partial sums (chunk-major, nvec a chunk) added in chunk order,
// so that the result is the same whatever the number of threads.
template <typename T>
void add_chunk_sums(const std::vector<double> &part_xx,
                    const std::vector<T> &part_yx,
                    std::size_t chunks,
                    std::size_t nvec,
                    double *xx,
                    T *yx) {
    // Floating-point addition depends on its order, so this runs on one thread, from chunk 0
    // upwards, once per vector. The partial sum of vector k in chunk c is at c * nvec + k.
    for (std::size_t k = 0; k < nvec; ++k) {
        double s = 0.0;
        T t = T(0);
        for (std::size_t c = 0; c < chunks; ++c) {
            s += part_xx[c * nvec + k];
            t += part_yx[c * nvec + k];
        }
        xx[k] = s;
        yx[k] = t;
    }
}

// Holds the three arrays as Python references, which keeps their memory alive for the raw pointers
// that the products read once the interpreter lock is let go. The products index x by the stored
// column numbers without a bounds check, so the arrays must have passed check_csr, as make_csr
// sees to.
template <typename T, typename I>
class CsrOperator final : public Operator<T> {
public:
    CsrOperator(std::size_t n,
                py::array_t<I> indptr,
                py::array_t<I> indices,
                py::array_t<T> data,
                bool conjugate)
        : Operator<T>(n), indptr_(std::move(indptr)), indices_(std::move(indices)),
          data_(std::move(data)), sign_(conjugate ? -1.0 : 1.0) {
        // The pointers come from the members, not from the parameters, which were moved from in
        // the initialiser list and no longer hold an array.
        p_ = indptr_.data();
        j_ = indices_.data();
        v_ = data_.data();
    }

    void apply(const T *x, T *y) override {
        apply_block(x, y, 1);
    }

    // Writes Y = A X for n x nvec blocks stored row by row. y must not overlap x: rows of y are
    // written while other rows still read x.
    void apply_block(const T *x, T *y, std::size_t nvec) override {
        // The lock can stay released for the whole product because the loops use raw pointers and
        // plain numbers and touch no Python object.
        contract::released_lock unlocked;
        const std::size_t n = this->order;
        with_width(nvec, [&](auto width) {
            constexpr std::size_t W = decltype(width)::value;
            const std::size_t w = W > 0 ? W : nvec;
            over_chunks(p_, n, [&](std::size_t c) {
                // A chunk writes just its own rows of y, so the threads need no lock between them.
                const std::size_t end = std::min(n, (c + 1) * chunk_rows);
                for (std::size_t i = c * chunk_rows; i < end; ++i) {
                    row_sum<W>(j_, v_, row_begin(i), row_begin(i + 1), x, w, sign_, y + i * w);
                }
            });
        });
    }

    void chebyshev(const T *x, T *y, double center, double half, double &xx, T &yx) override {
        chebyshev_block(x, y, 1, center, half, &xx, &yx);
    }

    // One step of the Chebyshev recurrence, y = 2 (A - center) x / half - y, for nvec vectors at
    // once: y holds the older vector on entry and the newer one on return. The sums for xx and yx
    // are gathered in the same pass, which saves streaming the vectors a second time. half must
    // not be 0.
    void chebyshev_block(const T *x,
                         T *y,
                         std::size_t nvec,
                         double center,
                         double half,
                         double *xx,
                         T *yx) override {
        const std::size_t n = this->order;
        const std::size_t chunks = chunks_of(n);
        // One slot per chunk and vector, so that threads store their partial sums without meeting,
        // and add_chunk_sums can add them later in a fixed order.
        std::vector<double> part_xx(chunks * nvec);
        std::vector<T> part_yx(chunks * nvec);
        {
            contract::released_lock unlocked;
            // The recurrence multiplied out, with the divisions done once. For center = 1 and half
            // = 2 both factors are 1: a row with (A x) = 5, x = 3 and old y = 1 gives 5 - 3 - 1 =
            // 1, the same as 2 (5 - 3) / 2 - 1.
            const double scale = 2.0 / half;
            const double shift = 2.0 * center / half;
            with_width(nvec, [&](auto width) {
                constexpr std::size_t W = decltype(width)::value;
                const std::size_t w = W > 0 ? W : nvec;
                over_chunks(p_, n, [&](std::size_t c) {
                    const std::size_t end = std::min(n, (c + 1) * chunk_rows);
                    // The running sums are local to the chunk and copied out at its end, so
                    // threads do not keep writing to neighbouring slots of the shared vectors row
                    // after row.
                    scratch<T, W> acc{};
                    scratch<double, W> sxx{};
                    scratch<T, W> syx{};
                    clear<T, W>(acc, w);
                    clear<double, W>(sxx, w);
                    clear<T, W>(syx, w);
                    for (std::size_t i = c * chunk_rows; i < end; ++i) {
                        // The row's product goes to acc and not straight to y, because the old y
                        // is still needed for the subtraction below.
                        row_sum<W>(
                            j_, v_, row_begin(i), row_begin(i + 1), x, w, sign_, acc.data());
                        const T *xi = x + i * w;
                        T *yi = y + i * w;
                        for (std::size_t k = 0; k < w; ++k) {
                            const T xik = xi[k];
                            // yi[k] is still the older vector here and is overwritten on the next
                            // line; the sum in syx takes the new value, yik.
                            const T yik = scale * acc[k] - shift * xik - yi[k];
                            yi[k] = yik;
                            sxx[k] += abs2(xik);
                            syx[k] += cmul(yik, xik);
                        }
                    }
                    for (std::size_t k = 0; k < w; ++k) {
                        part_xx[c * w + k] = sxx[k];
                        part_yx[c * w + k] = syx[k];
                    }
                });
            });
        }
        add_chunk_sums(part_xx, part_yx, chunks, nvec, xx, yx);
    }

private:
    // Also called with i = n for the end of the last row, hence the n + 1 entries that check_csr
    // asks for.
    std::size_t row_begin(std::size_t i) const {
        return static_cast<std::size_t>(p_[i]);
    }

    py::array_t<I> indptr_;
    py::array_t<I> indices_;
    py::array_t<T> data_;
    const I *p_ = nullptr;
    const I *j_ = nullptr;
    const T *v_ = nullptr;
    // 1 or -1, the factor on the imaginary part of the entries; the real row_sum ignores it, as a
    // real number is its own conjugate.
    double sign_;
};

// An object with matvec: called with a new array of n elements, its result read back.
template <typename T>
class PythonOperator final : public Operator<T> {
public:
    // function is the name of the calling function, put in front of the error messages of apply.
    PythonOperator(std::size_t n, py::object matvec, std::string function)
        : Operator<T>(n), matvec_(std::move(matvec)), function_(std::move(function)) {}

    // Runs Python code, so the interpreter lock must be held. That is why the default chebyshev
    // methods of Operator call apply first and let the lock go only for the arithmetic after it.
    void apply(const T *x, T *y) override {
        const std::size_t n = this->order;
        // the shape as a list: array_t(count) takes its stride from the dtype's item size,
        // which pybind11 2.10 reads from a field that numpy 2 moved (a stride of 0 there)
        py::array_t<T> in(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
        // The vector is copied into an array made for this call, so a matvec that changes or keeps
        // its argument does not reach the solver's own storage.
        std::copy(x, x + n, in.mutable_data());
        py::object out = matvec_(in);
        py::array got = py::array::ensure(out);
        if (!got) {
            throw py::type_error(function_ + "(): matvec returned "
                                 + py::repr(py::type::of(out)).cast<std::string>()
                                 + ", expected an array");
        }
        // The element count and at most two dimensions are what is asked for, so a column of shape
        // (n, 1) or a row of shape (1, n) is taken like (n,).
        if (static_cast<std::size_t>(got.size()) != n || got.ndim() > 2) {
            throw py::value_error(function_ + "(): matvec returned an array of shape "
                                  + py::str(got.attr("shape")).cast<std::string>() + ", expected ("
                                  + std::to_string(n) + ",)");
        }
        // Has to come before the conversion below, whose forcecast would drop the imaginary parts
        // and let the solver go on with wrong values.
        if (std::is_same<T, double>::value && got.dtype().kind() == 'c') {
            throw py::type_error(function_
                                 + "(): matvec returned complex values for an operator of dtype "
                                   "float64; give the operator a complex dtype");
        }
        // c_style gives values that lie next to each other, also when matvec returned a strided
        // view or another number type, so that a plain copy of n elements is right.
        auto values = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(got);
        if (!values) {
            throw py::error_already_set();
        }
        std::copy(values.data(), values.data() + n, y);
    }

private:
    py::object matvec_;
    std::string function_;
};

// Establishes what the products rely on without checking again: n + 1 row pointers that start at 0
// and do not decrease, enough entries behind them, and column indices within 0 to n - 1. The size
// test comes first since the later ones read p[0] to p[n].
template <typename T, typename I>
void check_csr(const std::string &function,
               std::size_t n,
               const py::array_t<I> &indptr,
               const py::array_t<I> &indices,
               const py::array_t<T> &data) {
    if (static_cast<std::size_t>(indptr.size()) != n + 1) {
        throw py::value_error(function + "(): indptr has " + std::to_string(indptr.size())
                              + " entries, expected n + 1 = " + std::to_string(n + 1));
    }
    const I *p = indptr.data();
    if (p[0] != 0) {
        throw py::value_error(function + "(): indptr does not start at 0");
    }
    // Together with p[0] = 0 this also shows that no row pointer is negative, which makes the
    // unsigned casts below and in row_begin valid. For [0, 2, 1, 3] the error names row 1, where 1
    // follows 2.
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i + 1] < p[i]) {
            throw py::value_error(function + "(): indptr decreases at row " + std::to_string(i));
        }
    }
    const auto nnz = static_cast<std::size_t>(p[n]);
    // Longer arrays are accepted: entries past p[n] belong to no row and are not read. Shorter
    // ones would send the products past the end.
    if (static_cast<std::size_t>(indices.size()) < nnz
        || static_cast<std::size_t>(data.size()) < nnz) {
        throw py::value_error(function + "(): indptr names " + std::to_string(nnz)
                              + " entries, indices and data hold fewer");
    }
    const I *j = indices.data();
    bool bad = false;
    {
        // The loop only notes that an index is bad. The error is raised after this scope, because
        // an exception may not leave an OpenMP region and raising a Python error needs the lock
        // back.
        contract::released_lock unlocked;
#pragma omp parallel for schedule(static) reduction(|| : bad) if (nnz >= 8 * chunk_rows)
        for (std::int64_t e = 0; e < static_cast<std::int64_t>(nnz); ++e) {
            // The sign is tested before the cast, which would turn a negative index into a huge
            // one. Once a thread has found a bad index, the short circuit skips its remaining
            // tests.
            bad = bad || j[e] < 0 || static_cast<std::size_t>(j[e]) >= n;
        }
    }
    if (bad) {
        throw py::value_error(function + "(): an index of the matrix is outside 0 to n - 1");
    }
}

template <typename T, typename I>
std::unique_ptr<Operator<T>> make_csr(const std::string &function,
                                      std::size_t n,
                                      py::handle indptr,
                                      py::handle indices,
                                      py::handle data,
                                      bool conjugate) {
    using Ix = py::array_t<I, py::array::c_style | py::array::forcecast>;
    using Tx = py::array_t<T, py::array::c_style | py::array::forcecast>;
    // An array that already has the wanted type and a contiguous layout comes back as it is,
    // without a copy; others, such as integer or float32 data, are converted into a new array.
    auto p = Ix::ensure(indptr);
    auto j = Ix::ensure(indices);
    auto v = Tx::ensure(data);
    if (!p || !j || !v) {
        throw py::error_already_set();
    }
    // Checked after the conversion, so that the tested values are the ones the operator will read.
    check_csr<T, I>(function, n, p, j, v);
    return std::make_unique<CsrOperator<T, I>>(n, p, j, v, conjugate);
}

// Reads the shape of a sparse matrix or of an operator and insists on a square one with at least
// one row. The signed values are tested before they are cast, so a negative size cannot wrap round
// to a huge one.
std::pair<std::size_t, std::size_t> shape_of(py::handle a, const std::string &function) {
    py::tuple shape;
    // Covers both a missing shape attribute and one that does not convert to a tuple; either way
    // the Python error is replaced by a TypeError that names the calling function.
    try {
        shape = py::tuple(a.attr("shape"));
    } catch (py::error_already_set &) {
        throw py::type_error(function + "(): the operator has no shape");
    }
    if (shape.size() != 2) {
        throw py::value_error(function + "(): expected a 2-D operator, got shape "
                              + py::str(shape).cast<std::string>());
    }
    const auto rows = shape[0].cast<long long>();
    const auto cols = shape[1].cast<long long>();
    if (rows != cols) {
        throw py::value_error(function + "(): expected a square matrix, got shape "
                              + py::str(shape).cast<std::string>());
    }
    if (rows < 1) {
        throw py::value_error(function + "(): the matrix is empty");
    }
    return {static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)};
}

}  // namespace

// The default for operators that offer just apply: a full product into ax, then a second pass over
// the rows for the recurrence and the two sums. CsrOperator overrides it to do both in one pass.
template <typename T>
void Operator<T>::chebyshev(const T *x, T *y, double center, double half, double &xx, T &yx) {
    const std::size_t n = this->order;
    std::vector<T> ax(n);
    // Called with the lock held and outside the parallel region, since apply may run Python code.
    apply(x, ax.data());
    const std::size_t chunks = chunks_of(n);
    std::vector<double> part_xx(chunks);
    std::vector<T> part_yx(chunks);
    {
        contract::released_lock unlocked;
#pragma omp parallel for schedule(static) if (in_parallel(chunks))
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c) {
            const auto cc = static_cast<std::size_t>(c);
            const std::size_t end = std::min(n, (cc + 1) * chunk_rows);
            double sxx = 0.0;
            T syx = T(0);
            for (std::size_t i = cc * chunk_rows; i < end; ++i) {
                // y[i] on the right is the older vector, so the update works in place, and the
                // sums below use x and the new value.
                const T yi = 2.0 * (ax[i] - center * x[i]) / half - y[i];
                y[i] = yi;
                sxx += abs2(x[i]);
                syx += cmul(yi, x[i]);
            }
            part_xx[cc] = sxx;
            part_yx[cc] = syx;
        }
    }
    xx = 0.0;
    yx = T(0);
    // Added on one thread in chunk order, as in add_chunk_sums, so the thread count does not show
    // in the result.
    for (std::size_t c = 0; c < chunks; ++c) {
        xx += part_xx[c];
        yx += part_yx[c];
    }
}

// The default for operators without a block product: one apply per vector. apply wants a vector's
// elements next to each other, while the block keeps them nvec apart, so they are gathered and
// scattered around the call. For a single vector the two layouts agree and no copy is made.
template <typename T>
void Operator<T>::apply_block(const T *x, T *y, std::size_t nvec) {
    const std::size_t n = this->order;
    if (nvec == 1) {
        apply(x, y);
        return;
    }
    std::vector<T> in(n);
    std::vector<T> out(n);
    for (std::size_t k = 0; k < nvec; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            // For nvec = 2 and k = 1 this gathers x[1], x[3], x[5] and so on.
            in[i] = x[i * nvec + k];
        }
        apply(in.data(), out.data());
        for (std::size_t i = 0; i < n; ++i) {
            y[i * nvec + k] = out[i];
        }
    }
}

// The block form of the default chebyshev: apply_block fills ax first, with the lock held, then
// the rows are updated in parallel. x, y and ax share the layout in which element i of vector k is
// at i * nvec + k.
template <typename T>
void Operator<T>::chebyshev_block(
    const T *x, T *y, std::size_t nvec, double center, double half, double *xx, T *yx) {
    const std::size_t n = this->order;
    std::vector<T> ax(n * nvec);
    apply_block(x, ax.data(), nvec);
    const std::size_t chunks = chunks_of(n);
    std::vector<double> part_xx(chunks * nvec);
    std::vector<T> part_yx(chunks * nvec);
    {
        contract::released_lock unlocked;
#pragma omp parallel if (in_parallel(chunks))
        {
            // Allocated once per thread and used again for the thread's chunks, which is why both
            // are reset at the start of a chunk; without that a chunk would carry the sums of the
            // one before it.
            std::vector<double> sxx(nvec);
            std::vector<T> syx(nvec);
#pragma omp for schedule(static)
            for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c) {
                const auto cc = static_cast<std::size_t>(c);
                const std::size_t end = std::min(n, (cc + 1) * chunk_rows);
                std::fill(sxx.begin(), sxx.end(), 0.0);
                std::fill(syx.begin(), syx.end(), T(0));
                for (std::size_t i = cc * chunk_rows; i < end; ++i) {
                    for (std::size_t k = 0; k < nvec; ++k) {
                        const std::size_t at = i * nvec + k;
                        const T yi = 2.0 * (ax[at] - center * x[at]) / half - y[at];
                        y[at] = yi;
                        sxx[k] += abs2(x[at]);
                        syx[k] += cmul(yi, x[at]);
                    }
                }
                for (std::size_t k = 0; k < nvec; ++k) {
                    part_xx[cc * nvec + k] = sxx[k];
                    part_yx[cc * nvec + k] = syx[k];
                }
            }
        }
    }
    add_chunk_sums(part_xx, part_yx, chunks, nvec, xx, yx);
}

// The member definitions above are in a source file, so the two scalar types that the solvers use
// are instantiated here for other files to link against.
template class Operator<double>;
template class Operator<cx>;

// Sets one of parsed.real and parsed.complex, by the dtype, and n. The order of the tests matters:
// dense arrays are turned away first, and an object with both a sparse format and a matvec is read
// as a sparse matrix.
Parsed parse_operator(py::handle a, const std::string &function) {
    Parsed parsed;
    py::module_ np = py::module_::import("numpy");
    if (py::isinstance<py::array>(a)) {
        throw py::type_error(function
                             + "(): expected a scipy.sparse matrix or array, or an operator with "
                               "matvec and shape; a dense array is for linops_numpy.eigh");
    }
    if (py::hasattr(a, "format") && py::hasattr(a, "tocsr")) {
        auto [n, cols] = shape_of(a, function);
        (void)cols;
        std::string format = py::str(a.attr("format"));
        py::object m = py::reinterpret_borrow<py::object>(a);
        bool conjugate = false;
        // A CSC matrix is not converted: its arrays, read as CSR, are the transpose, and
        // conjugating the data makes the product that of the conjugate transpose. This equals A
        // when A is Hermitian, and it is Hermitian exactly when A is, so require_hermitian judges
        // either form alike.
        if (format == "csc") {
            conjugate = true;
        } else if (format != "csr") {
            m = m.attr("tocsr")();
        }
        py::object data = m.attr("data");
        py::object indptr = m.attr("indptr");
        py::object indices = m.attr("indices");
        const py::dtype dt = py::array::ensure(data).dtype();
        // Objects, text, bytes and records are refused here, since the forced conversion in
        // make_csr would otherwise try to turn them into numbers.
        if (dt.kind() == 'O' || dt.kind() == 'U' || dt.kind() == 'S' || dt.kind() == 'V') {
            throw py::type_error(function + "(): expected numbers in the matrix, got dtype "
                                 + py::str(static_cast<py::handle>(dt)).cast<std::string>());
        }
        const bool is_complex = dt.kind() == 'c';
        // The operator has one index type for both arrays, so 32-bit indices are kept only if both
        // have them. A mixed pair goes the 64-bit way, where make_csr converts what does not fit:
        // slower to set up, with the same result.
        const bool small_index
            = py::array::ensure(indptr).dtype().is(py::dtype::of<std::int32_t>())
              && py::array::ensure(indices).dtype().is(py::dtype::of<std::int32_t>());
        if (is_complex) {
            parsed.complex
                = small_index
                      ? make_csr<cx, std::int32_t>(function, n, indptr, indices, data, conjugate)
                      : make_csr<cx, std::int64_t>(function, n, indptr, indices, data, conjugate);
        } else {
            // No conjugation even for CSC: real data has none, and the transpose of a symmetric
            // matrix is the matrix itself.
            parsed.real
                = small_index
                      ? make_csr<double, std::int32_t>(function, n, indptr, indices, data, false)
                      : make_csr<double, std::int64_t>(function, n, indptr, indices, data, false);
        }
        parsed.n = n;
        return parsed;
    }
    if (py::hasattr(a, "matvec")) {
        auto [n, cols] = shape_of(a, function);
        (void)cols;
        bool is_complex = false;
        // An operator without a dtype, or with None, is taken as real; if its matvec then returns
        // complex values, PythonOperator raises an error that asks for a complex dtype.
        if (py::hasattr(a, "dtype") && !a.attr("dtype").is_none()) {
            // Going through numpy.dtype lets the attribute be a dtype, a scalar type or a name;
            // complex64 has kind c too and is handled in double precision.
            is_complex = np.attr("dtype")(a.attr("dtype")).attr("kind").cast<std::string>() == "c";
        }
        if (is_complex) {
            parsed.complex = std::make_unique<PythonOperator<cx>>(n, a.attr("matvec"), function);
        } else {
            parsed.real = std::make_unique<PythonOperator<double>>(n, a.attr("matvec"), function);
        }
        parsed.n = n;
        return parsed;
    }
    throw py::type_error(function
                         + "(): expected a scipy.sparse matrix or array, or an operator with "
                           "matvec and shape, got "
                         + py::repr(py::type::of(a)).cast<std::string>());
}

namespace {

// sum_i conj(a_i) b_i over one chunk
double chunk_dot(const double *a, const double *b, std::size_t len) {
    double s = 0.0;
#pragma omp simd reduction(+ : s)
    for (std::size_t i = 0; i < len; ++i) {
        s += a[i] * b[i];
    }
    return s;
}

cx chunk_dot(const cx *a, const cx *b, std::size_t len) {
    const auto *x = reinterpret_cast<const double *>(a);
    const auto *y = reinterpret_cast<const double *>(b);
    double re = 0.0;
    double im = 0.0;
#pragma omp simd reduction(+ : re, im)
    for (std::size_t i = 0; i < len; ++i) {
        const double xr = x[2 * i];
        const double xi = x[2 * i + 1];
        const double yr = y[2 * i];
        const double yi = y[2 * i + 1];
        // The product with a conjugated, written out on the real and imaginary parts. For a = 2 +
        // 1i and b = 1 + 3i: re = 2 + 3 = 5 and im = 6 - 1 = 5, which is (2 - 1i)(1 + 3i).
        re += xr * yr + xi * yi;
        im += xr * yi - xi * yr;
    }
    return {re, im};
}

}  // namespace

// Sets h[j] to the inner product of column j of v with w, v's side conjugated. Columns are ld
// elements apart. With subtract it makes one orthogonalisation step: h = V^H w, then w = w - V h.
template <typename T>
void project(const T *v, std::size_t ld, std::size_t cols, const T *w, std::size_t n, T *h) {
    const std::size_t chunks = chunks_of(n);
    std::vector<T> part(chunks * cols);
    {
        contract::released_lock unlocked;
#pragma omp parallel for schedule(static) if (in_parallel(chunks))
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c) {
            const auto cc = static_cast<std::size_t>(c);
            const std::size_t begin = cc * chunk_rows;
            const std::size_t end = std::min(n, begin + chunk_rows);
            // The columns are gone through inside a chunk, so the same stretch of w is used again
            // while it is still in the cache.
            for (std::size_t j = 0; j < cols; ++j) {
                const T *col = v + j * ld;
                // a vectorised sum: its order is fixed by the build, not by the threads
                part[cc * cols + j] = chunk_dot(col + begin, w + begin, end - begin);
            }
        }
    }
    for (std::size_t j = 0; j < cols; ++j) {
        T s = T(0);
        for (std::size_t c = 0; c < chunks; ++c) {
            s += part[c * cols + j];
        }
        h[j] = s;
    }
}

// Computes w = w - V h in place. A chunk changes just its own rows, and an element has the columns
// subtracted in the order of j, so the result does not depend on the threads. w must not be one of
// the columns used.
template <typename T>
void subtract(const T *v, std::size_t ld, std::size_t cols, const T *h, std::size_t n, T *w) {
    contract::released_lock unlocked;
    const std::size_t chunks = chunks_of(n);
#pragma omp parallel for schedule(static) if (in_parallel(chunks))
    for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c) {
        const auto cc = static_cast<std::size_t>(c);
        const std::size_t begin = cc * chunk_rows;
        const std::size_t end = std::min(n, begin + chunk_rows);
        for (std::size_t j = 0; j < cols; ++j) {
            const T *col = v + j * ld;
            const T hj = h[j];
            for (std::size_t i = begin; i < end; ++i) {
                w[i] -= mul(col[i], hj);
            }
        }
    }
}

// Computes dst = V Y, where V is n x m and Y is m x q, both stored by columns. A chunk's rows are
// read in full before they are written, so dst may be v itself as long as ld_dst equals ld; with
// other strides an overlap would overwrite rows that other chunks still need.
template <typename T>
void combine(const T *v,
             std::size_t ld,
             std::size_t m,
             const T *y,
             std::size_t q,
             std::size_t n,
             T *dst,
             std::size_t ld_dst) {
    contract::released_lock unlocked;
    const std::size_t chunks = chunks_of(n);
#pragma omp parallel if (in_parallel(chunks))
    {
        // Room for q columns of one chunk, private to the thread and cleared for each chunk, as
        // the products are added to it.
        std::vector<T> block(chunk_rows * q);
#pragma omp for schedule(static)
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c) {
            const auto cc = static_cast<std::size_t>(c);
            const std::size_t begin = cc * chunk_rows;
            const std::size_t rows = std::min(n, begin + chunk_rows) - begin;
            std::fill(block.begin(), block.end(), T(0));
            for (std::size_t j = 0; j < m; ++j) {
                const T *col = v + j * ld + begin;
                for (std::size_t l = 0; l < q; ++l) {
                    // Coefficient j of result column l: with m = 3, l = 1 and j = 2 it is y[5].
                    const T yl = y[l * m + j];
                    T *out = block.data() + l * chunk_rows;
                    for (std::size_t i = 0; i < rows; ++i) {
                        out[i] += mul(col[i], yl);
                    }
                }
            }
            for (std::size_t l = 0; l < q; ++l) {
                // The columns in the buffer stay chunk_rows apart even in a short last chunk, but
                // only its rows elements are copied, which keeps the write inside dst.
                std::copy(block.data() + l * chunk_rows,
                          block.data() + l * chunk_rows + rows,
                          dst + l * ld_dst + begin);
            }
        }
    }
}

// The Euclidean norm itself, not its square, taken from project with w as the only column, so it
// is summed by chunks like the other products. The inner product of a vector with itself is real,
// so the real part is enough.
template <typename T>
double norm2(const T *w, std::size_t n) {
    T s = T(0);
    project(w, n, 1, w, n, &s);
    return std::sqrt(real_of(s));
}

// The kernels are templates defined in this file, so the real and complex versions are
// instantiated here for the solvers in other files.
template void
project(const double *, std::size_t, std::size_t, const double *, std::size_t, double *);
template void project(const cx *, std::size_t, std::size_t, const cx *, std::size_t, cx *);
template void
subtract(const double *, std::size_t, std::size_t, const double *, std::size_t, double *);
template void subtract(const cx *, std::size_t, std::size_t, const cx *, std::size_t, cx *);
template void combine(const double *,
                      std::size_t,
                      std::size_t,
                      const double *,
                      std::size_t,
                      std::size_t,
                      double *,
                      std::size_t);
template void combine(
    const cx *, std::size_t, std::size_t, const cx *, std::size_t, std::size_t, cx *, std::size_t);
template double norm2(const double *, std::size_t);
template double norm2(const cx *, std::size_t);

// Tests <y|A x> = <A y|x> for one random pair, at the cost of two products and without looking at
// the entries, so it works for a Python operator too. It must be called with the lock held, as
// apply may run Python code.
template <typename T>
void require_hermitian(Operator<T> &op, const std::string &function) {
    const std::size_t n = op.order;
    std::vector<T> x(n), y(n), ax(n), ay(n);
    // A fixed seed gives the same vectors on each call, so a matrix does not pass one time and
    // fail the next.
    std::mt19937_64 generator(0x68657274ULL);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same<T, double>::value) {
            x[i] = uniform(generator);
            y[i] = uniform(generator);
        } else {
            x[i] = T(uniform(generator), uniform(generator));
            y[i] = T(uniform(generator), uniform(generator));
        }
    }
    op.apply(x.data(), ax.data());
    op.apply(y.data(), ay.data());
    T left = T(0);
    T right = T(0);
    project(y.data(), n, 1, ax.data(), n, &left);   // <y|A x>
    project(ay.data(), n, 1, x.data(), n, &right);  // <A y|x>
    // By the Cauchy-Schwarz inequality the gap cannot exceed this sum, so gap / scale lies between
    // 0 and 1 whatever the size of the entries. For A = [[0, 1], [0, 0]], x = (1, 2) and y = (3,
    // 1) the products are 6 and 1, the gap is 5, the scale about 8.56 and the ratio about 0.58.
    const double scale
        = norm2(y.data(), n) * norm2(ax.data(), n) + norm2(ay.data(), n) * norm2(x.data(), n);
    const double gap = std::abs(left - right);
    // Written as a negated <= so that a NaN, from a matrix with NaN or infinite entries, fails the
    // test as well. A zero matrix has gap and scale 0 and passes.
    if (!(gap <= 1e-10 * scale)) {
        std::ostringstream text;
        text << function << "(): the matrix is not "
             << (std::is_same<T, double>::value ? "symmetric" : "Hermitian")
             << ": <y|A x> - <A y|x> = " << gap << " for random x, y (relative "
             << (scale > 0 ? gap / scale : gap) << ")";
        throw py::value_error(text.str());
    }
}

template void require_hermitian(Operator<double> &, const std::string &);
template void require_hermitian(Operator<cx> &, const std::string &);

// Raises MemoryError ahead of a large allocation that would not fit. The size is a double, so a
// product of large dimensions does not overflow on its way here.
void require_memory(const std::string &function, double bytes, const std::string &what) {
    double available = -1.0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double value = 0.0;
    std::string unit;
    // Reads name, number and unit in threes. Where the file does not exist, as outside Linux, the
    // loop does not run and available keeps its -1.
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") {
            // The file counts in units of 1024 bytes, while the message below uses 1e9: 2000000
            // there are 2.048e9 bytes, shown as 2.05 GB.
            available = value * 1024.0;
            break;
        }
    }
    if (available < 0.0) {
        return;  // unknown: the allocation itself reports
    }
    if (bytes > available) {
        std::ostringstream text;
        text.precision(3);
        text << function << "(): needs about " << bytes / 1e9 << " GB (" << what << "), but only "
             << available / 1e9 << " GB of memory are available";
        // The error is set through the C API and then picked up by error_already_set, so Python
        // sees a MemoryError with this text. Both steps need the interpreter lock.
        PyErr_SetString(PyExc_MemoryError, text.str().c_str());
        throw py::error_already_set();
    }
}

// Lets Ctrl-C end a long computation between two steps. Python's handlers run inside this call, so
// the lock must be held; when one raises, its exception is already set and is passed on as it is.
// Outside Python's main thread the call does nothing.
void check_signals() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

}  // namespace varsko::linops_numpy::sparse

namespace varsko::linops_numpy {

void define_sparse(pybind11::module_ &m) {
    sparse::define_eigsh(m);
    sparse::define_kpm(m);
}

}  // namespace varsko::linops_numpy
