/*
 * Finds the pairs of atoms closer than a cutoff, with periodic images on the axes asked for, and
 * returns them as numpy arrays. neighbour_list checks the Python arguments and then drives a
 * search in a fixed order: the constructor sorts the atoms into bins, count finds how many pairs
 * there are, the arrays are allocated for that number, and fill writes them. Where the cell shifts
 * fit a byte and the pairs stay under a limit, count keeps what it found and fill copies it out;
 * otherwise fill searches again. Threads share the work in pieces of consecutive atoms, and
 * piece_pairs tells each piece where its rows start, so the rows come out by i, then j, then S,
 * whatever the number of threads.
 */
#include "atomfile_numpy/neighbours.hpp"
#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include "python/lock_release.hpp"
#include "python/read_xyz.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace atomfile_numpy {

namespace neighbours {

namespace {

using vec3 = std::array<double, 3>;

// The length of the result is the area the two vectors span, and its dot with a third vector is
// the signed volume; both the basis and the singular cell check rest on this.
vec3 cross(const vec3 &a, const vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const vec3 &a, const vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double norm(const vec3 &a) {
    return std::sqrt(dot(a, a));
}

// Needs a non-zero vector, since it divides by the length. neighbour_list turns away zero and
// linearly dependent periodic vectors before a search is built.
vec3 unit(const vec3 &a) {
    const double n = norm(a);
    return {a[0] / n, a[1] / n, a[2] / n};
}

// floor(x) for |x| < 2^63, inline (the library's call is most of the cost of binning an atom).
double floor_of(double x) {
    // The cast cuts towards zero, which for a negative fraction is one too high: -2.5 becomes -2,
    // which is above x, so the result is -3.
    const auto t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1 : t;
}

// a / n rounded down, for n > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t n) {
    // C++ division cuts towards zero, so negative values are negated, rounded up and negated back:
    // -4 over 3 gives -((4 + 2) / 3) = -2.
    return a >= 0 ? a / n : -((-a + n - 1) / n);
}

// Atoms are given to the threads in pieces of this many.
constexpr std::int64_t piece = 512;

// A neighbour found for some atom i: the index of the other atom and the whole cells to move it by
// along each axis (S in the output).
struct candidate {
    std::int64_t j;
    std::int64_t s[3];
};

// Row `at` of the arrays asked for: the pair's i, j and S.
void put_pair(const output &out, std::uint64_t at, std::int64_t i, const candidate &c) {
    // A null pointer marks an array the caller did not ask for. Threads write without a lock
    // because each row belongs to one pair of one piece.
    if (out.i != nullptr)
        out.i[at] = i;
    if (out.j != nullptr)
        out.j[at] = c.j;
    if (out.shift != nullptr) {
        for (int a = 0; a < 3; ++a)
            out.shift[3 * at + static_cast<std::uint64_t>(a)] = c.s[a];
    }
}

// Row `at` of D and, with `distance`, of d, from the pair's vector.
void put_geometry(const output &out, std::uint64_t at, const vec3 &d, bool distance) {
    // The vector takes three consecutive values a row, so row 4 starts at element 12.
    if (out.vector != nullptr) {
        for (int x = 0; x < 3; ++x)
            out.vector[3 * at + static_cast<std::uint64_t>(x)] = d[x];
    }
    // The same expression as in inside(), so a pair decided there is reported with the very value
    // that was compared with the cutoff.
    if (distance && out.distance != nullptr)
        out.distance[at] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Orders by j, then by the three shifts in turn. It serves the atoms whose shifts do not fit in
// key_of's bytes and must agree with the order of the keys.
bool before(const candidate &a, const candidate &b) {
    if (a.j != b.j)
        return a.j < b.j;
    if (a.s[0] != b.s[0])
        return a.s[0] < b.s[0];
    if (a.s[1] != b.s[1])
        return a.s[1] < b.s[1];
    return a.s[2] < b.s[2];
}

// (j, S) as one integer in the same order, for shifts within -127 to 127: j above the three
// shifts, each offset by 128 into a byte.
std::uint64_t key_of(const candidate &c) {
    // For j = 5 and S = (0, -1, 1) the bytes are 5, 128, 127 and 129, giving 0x05807F81. The
    // offset makes every shift non-negative, so comparing keys as unsigned integers compares the
    // shifts in their signed order.
    return (static_cast<std::uint64_t>(c.j) << 24)
           | (static_cast<std::uint64_t>(c.s[0] + 128) << 16)
           | (static_cast<std::uint64_t>(c.s[1] + 128) << 8)
           | static_cast<std::uint64_t>(c.s[2] + 128);
}

// The inverse of key_of: each byte less its offset of 128. 0x05807F81 gives j = 5 and S = (0, -1,
// 1) back.
candidate pair_of(std::uint64_t key) {
    candidate c;
    c.j = static_cast<std::int64_t>(key >> 24);
    c.s[0] = static_cast<std::int64_t>((key >> 16) & 255) - 128;
    c.s[1] = static_cast<std::int64_t>((key >> 8) & 255) - 128;
    c.s[2] = static_cast<std::int64_t>(key & 255) - 128;
    return c;
}

// A pair kept by the count: (j, S) as key_of gives it, and its distance.
struct kept_pair {
    // Sorting looks at the key alone; the distance travels with it. The pair takes 16 bytes,
    // against 8 for a bare key.
    std::uint64_t key;
    double d;
};

// The two overloads let sort_kept and write_kept work on bare keys and on keys with a distance
// through the same template.
std::uint64_t key_part(std::uint64_t k) {
    return k;
}

std::uint64_t key_part(const kept_pair &k) {
    return k.key;
}

// Sorts the few pairs of one atom by key (insertion sort: some ten to a hundred pairs).
template <class Kept>
void sort_kept(Kept *first, std::size_t n) {
    // Insertion sort takes time in the square of n, so longer runs go to std::sort.
    if (n > 64) {
        std::sort(first, first + n, [](const Kept &a, const Kept &b) {
            return key_part(a) < key_part(b);
        });
        return;
    }
    // Everything before k is in order; larger keys move up one place until v fits. Keys 3, 7, 5 at
    // k = 2: 7 moves to the last place and 5 lands between.
    for (std::size_t k = 1; k < n; ++k) {
        const Kept v = first[k];
        const std::uint64_t key = key_part(v);
        std::size_t m = k;
        for (; m > 0 && key_part(first[m - 1]) > key; --m)
            first[m] = first[m - 1];
        first[m] = v;
    }
}

// 2 MiB, the unit by which blocks are sized and aligned.
constexpr std::size_t huge_page = std::size_t(1) << 21;
constexpr std::size_t block_bytes = huge_page;

// Memory of its own pages for the kept pairs, given back to the system when freed (the arrays
// grow as the blocks go: together never much more than the arrays).
struct block {
    char *data = nullptr;
    // The size after alignment, which is what release() gives back; the surplus of the mapping is
    // already gone by then.
    std::size_t bytes = 0;
    // Bytes filled by finished pieces; the next piece of the same thread starts here.
    std::size_t used = 0;
    std::vector<std::int64_t> pieces;  // in the order their pairs lie in the block

    // size a multiple of huge_page: the block is aligned to one and asks for huge pages (the
    // fault of each 4 kB page costs more than the pass spends filling it).
    explicit block(std::size_t size) : bytes(size) {
        // mmap aligns to ordinary pages only, so one huge page more than needed is mapped: an
        // aligned stretch of `size` bytes then lies somewhere inside it.
        const std::size_t mapped = size + huge_page;
        void *m
            = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::bad_alloc();
        const auto at = reinterpret_cast<std::uintptr_t>(m);
        // The first multiple of huge_page at or after the mapping. If the mapping starts 1 MiB
        // past a multiple, 1 MiB is cut off in front and 1 MiB behind; if it starts on one, the
        // whole spare 2 MiB goes from the end.
        const std::uintptr_t aligned = (at + huge_page - 1) / huge_page * huge_page;
        if (aligned > at)
            munmap(m, aligned - at);
        if (aligned + size < at + mapped)
            munmap(reinterpret_cast<void *>(aligned + size), at + mapped - (aligned + size));
        data = reinterpret_cast<char *>(aligned);
        // This is advice to the kernel, so its result is not looked at: without huge pages the
        // memory works the same, with more page faults.
        madvise(data, size, MADV_HUGEPAGE);
    }
    ~block() {
        release();
    }
    // A copy would unmap the same pages a second time.
    block(const block &) = delete;
    block &operator=(const block &) = delete;
    // May be called early, as write_kept does, and again by the destructor: the null pointer makes
    // the second call do nothing.
    void release() {
        if (data != nullptr)
            munmap(data, bytes);
        data = nullptr;
    }
};

// More pairs than the count may keep: it counts only.
struct too_many {};

}  // namespace

// All state of a search. The constructor sets the geometry and the bins, count sets the number of
// pairs and perhaps the kept pairs, and fill reads them. While the threads run, the geometry and
// the bins are only read.
struct search::impl {
    // A copy of the numbers, but p.pos still points into the caller's array, which therefore has
    // to outlive the search.
    problem p;
    int threads = 1;
    // The basis the atoms are binned in: the cell's periodic vectors, and unit vectors
    // orthogonal to them (and to each other) on the other axes; its inverse.
    vec3 basis[3];
    vec3 inverse[3];            // fractional a = sum_x r_x * inverse[x][a]
    double height[3];           // distance between the basis' lattice planes along each axis
    // On an open axis the basis vector has length 1, so low and span are plain lengths along it;
    // on a periodic axis the range stays 0 to 1.
    double low[3] = {0, 0, 0};  // the fractional range binned, on the open axes
    double span[3] = {1, 1, 1};
    std::int64_t bins[3] = {1, 1, 1};
    // How many bins to look at on either side of an atom's own, along each axis.
    std::int64_t reach[3] = {0, 0, 0};
    double margin = 0;  // below this the wrapped distance decides, as it differs from the exact
    // Squares of the cutoff less and plus the margin. Below lo2 a pair counts, at hi2 or above it
    // does not, and between the two the exact vector decides.
    double lo2 = 0, hi2 = 0;
    // Atoms in bin order: their wrapped positions and their index; bin b's atoms are
    // first[b] to first[b + 1].
    std::vector<double> wrapped;
    // 32 bits an atom keep the bins compact; neighbour_list limits the number of atoms to what
    // fits.
    std::vector<std::int32_t> index;
    std::vector<std::int32_t> first;
    // Holds two things in turn: the number of pairs of each piece while count runs, then the row
    // at which each piece's pairs start.
    std::vector<std::uint64_t> piece_pairs;
    std::uint64_t total = 0;
    // Each binned atom's cell less the lowest (kmin) on each axis, where every shift fits in a
    // byte (`small`); the pairs the count kept: atom i's are atom_pairs[i] of them, piece q's
    // in the block that lists q, from byte piece_offset[q].
    bool small = false;
    std::int64_t kmin[3] = {0, 0, 0};
    std::vector<std::uint8_t> kbin;
    bool kept = false;
    // Tells fill which type the blocks hold, kept_pair or a bare key; reading them as the other
    // type would give nonsense.
    bool kept_distances = false;
    std::vector<std::uint32_t> atom_pairs;
    std::vector<std::unique_ptr<block>> blocks;
    std::vector<std::size_t> piece_offset;

    template <class Kept>
    void keep_pairs(std::uint64_t most, void (*check)());
    template <class Kept>
    void write_kept(const output &out, void (*check)());

    // row and column are steps in doubles, so any memory layout of the array can be read without a
    // copy.
    double at(std::int64_t i, int a) const {
        return p.pos[i * p.row + a * p.column];
    }

    // Atom i's image in the cell (k its cell, on the periodic axes) and its bin.
    void locate(std::int64_t i, std::int64_t k[3], std::int64_t b[3]) const {
        const vec3 r = {at(i, 0), at(i, 1), at(i, 2)};
        for (int a = 0; a < 3; ++a) {
            // The fractional coordinate along a. shift_of and the constructor use the same sum in
            // the same order, so that they round to the same cell.
            const double f = r[0] * inverse[0][a] + r[1] * inverse[1][a] + r[2] * inverse[2][a];
            double g;
            if (p.pbc[a]) {
                const double fl = floor_of(f);
                k[a] = static_cast<std::int64_t>(fl);
                // Meant to lie from 0 up to 1, but rounding can give 1 itself: f = -1e-20 has
                // floor -1, and f - fl is 1.0.
                g = f - fl;
            } else {
                k[a] = 0;
                // All atoms in one plane give a span of zero, and the division has to be avoided.
                g = span[a] > 0 ? (f - low[a]) / span[a] : 0.0;
            }
            auto bin = static_cast<std::int64_t>(floor_of(g * static_cast<double>(bins[a])));
            // The clamp takes in g = 1, which comes from the rounding above and, on an open axis,
            // from the atom at the upper end: with 3 bins it would be bin 3 and goes to bin 2.
            b[a] = std::min(std::max(bin, std::int64_t(0)), bins[a] - 1);
        }
    }

    std::int64_t bin_of(const std::int64_t b[3]) const {
        // The last axis varies fastest, so neighbouring bins along it lie next to each other in
        // `first` and `wrapped`. pairs_of reads them as one run.
        return (b[0] * bins[1] + b[1]) * bins[2] + b[2];
    }

    // The exact vector of the pair, as a sum over images gives it: r_j - r_i + S @ cell.
    vec3 exact(std::int64_t i, std::int64_t j, const std::int64_t s[3]) const {
        vec3 d;
        for (int x = 0; x < 3; ++x) {
            // The difference of positions and the shift are summed apart and joined last, so
            // swapping i and j with S negated gives the exact negative. count relies on this when
            // it looks at a pair once for both atoms; adding the shift to r_j first would break
            // it.
            const double t = (static_cast<double>(s[0]) * p.cell[0][x]
                              + static_cast<double>(s[1]) * p.cell[1][x])
                             + static_cast<double>(s[2]) * p.cell[2][x];
            d[x] = (at(j, x) - at(i, x)) + t;
        }
        return d;
    }

    // Strictly less: a pair at exactly the cutoff is not in the list.
    bool inside(const vec3 &d) const {
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < p.cutoff;
    }

    // Visits the pairs of atom i: each (j, S) within the cutoff that the list keeps; with
    // `upper`, only those with j >= i.
    template <bool upper = false, class Visit>
    void pairs_of(std::int64_t i, Visit &&visit) const {
        std::int64_t ki[3], bi[3];
        locate(i, ki, bi);
        vec3 ri;
        for (int x = 0; x < 3; ++x) {
            // Atom i's position moved into the cell, by the same sum that made `wrapped`.
            ri[x] = at(i, x)
                    - (static_cast<double>(ki[0]) * p.cell[0][x]
                       + static_cast<double>(ki[1]) * p.cell[1][x]
                       + static_cast<double>(ki[2]) * p.cell[2][x]);
        }
        for (std::int64_t d0 = -reach[0]; d0 <= reach[0]; ++d0) {
            std::int64_t b0 = bi[0] + d0, t0 = 0;
            // On an open axis there are no bins past the ends. On a periodic axis b0 is moved into
            // the cell and t0 says which image it came from.
            if (!wrap(0, b0, t0))
                continue;
            for (std::int64_t d1 = -reach[1]; d1 <= reach[1]; ++d1) {
                std::int64_t b1 = bi[1] + d1, t1 = 0;
                if (!wrap(1, b1, t1))
                    continue;
                // The bins along the last axis are consecutive in memory: one run of atoms for
                // each image of the cell that the range of bins touches.
                const std::int64_t n2 = bins[2];
                // With 3 bins, atom i in bin 0 and a reach of 1, the range is -1 to 1. It touches
                // image -1 (bin 2) and image 0 (bins 0 and 1), so the loop makes two runs.
                const std::int64_t lo = bi[2] - reach[2], hi = bi[2] + reach[2];
                const std::int64_t tlo = p.pbc[2] ? floor_div(lo, n2) : 0;
                const std::int64_t thi = p.pbc[2] ? floor_div(hi, n2) : 0;
                for (std::int64_t t2 = tlo; t2 <= thi; ++t2) {
                    // The part of the range inside image t2, counted from that image's first bin.
                    // On an open axis t2 is 0 and this cuts the range at the ends.
                    const std::int64_t from = std::max(lo - t2 * n2, std::int64_t(0));
                    const std::int64_t to = std::min(hi - t2 * n2, n2 - 1);
                    if (from > to)
                        continue;
                    const std::int64_t t[3] = {t0, t1, t2};
                    // The image's offset less r_i is the same for the whole run, so the inner loop
                    // adds just three numbers to each wrapped position.
                    vec3 base;
                    for (int x = 0; x < 3; ++x) {
                        base[x] = (static_cast<double>(t0) * p.cell[0][x]
                                   + static_cast<double>(t1) * p.cell[1][x]
                                   + static_cast<double>(t2) * p.cell[2][x])
                                  - ri[x];
                    }
                    const std::int64_t row = (b0 * bins[1] + b1) * n2;
                    // `first` has one entry more than there are bins, so the entry after the last
                    // bin exists.
                    const auto end = static_cast<std::size_t>(first[row + to + 1]);
                    for (auto m = static_cast<std::size_t>(first[row + from]); m < end; ++m) {
                        const std::int64_t j = index[m];
                        // A half list names each pair from its lower index, and the `upper` pass
                        // leaves the other half to the caller to count.
                        if ((upper || !p.bothways) && j < i)
                            continue;
                        const double *w = &wrapped[3 * m];
                        const double dx = w[0] + base[0], dy = w[1] + base[1], dz = w[2] + base[2];
                        const double r2 = dx * dx + dy * dy + dz * dz;
                        // Here just the certain misses go; pairs near the cutoff are passed on, so
                        // each visitor has to ask keeps().
                        if (r2 >= hi2)
                            continue;
                        if (j == i) {
                            // For an atom and its own image the cells of i and j cancel, so t is
                            // the shift itself and zero means the atom paired with itself.
                            const bool zero = t0 == 0 && t1 == 0 && t2 == 0;
                            if (zero && !p.self_interaction)
                                continue;
                            if (!p.bothways && !zero) {
                                // An atom's images come in pairs t and -t. The half list takes the
                                // one whose first non-zero component is positive: (0, 1, -1) stays
                                // and (0, -1, 1) goes.
                                const std::int64_t lead = t0 != 0 ? t0 : (t1 != 0 ? t1 : t2);
                                if (lead < 0)
                                    continue;
                            }
                        }
                        // Gives the image t in the wrapped frame, i's own cell, the wrapped
                        // distance squared and j's place in bin order, which is also its place in
                        // kbin.
                        visit(j, t, ki, r2, m);
                    }
                }
            }
        }
    }

    // Bin b along axis a, moved into the cell with its image t; false where there is none.
    bool wrap(int a, std::int64_t &b, std::int64_t &t) const {
        // t is left alone here; the caller starts it at 0, the one image an open axis has.
        if (!p.pbc[a])
            return b >= 0 && b < bins[a];
        const std::int64_t n = bins[a];
        // The cell itself and its two neighbours are the common cases and need no division.
        if (b >= 0 && b < n) {
            t = 0;
        } else if (b < 0 && b >= -n) {
            t = -1;
            b += n;
        } else if (b >= n && b < 2 * n) {
            t = 1;
            b -= n;
        } else {
            // The cutoff spans several cells along a.
            t = b >= 0 ? b / n : -((-b + n - 1) / n);
            // With n = 3, bin 7 is bin 1 of image 2, and bin -4 is bin 2 of image -2.
            b -= t * n;
        }
        return true;
    }

    // The shift of j's image: t in the wrapped frame, with the cells of i and j.
    void shift_of(std::int64_t j,
                  const std::int64_t t[3],
                  const std::int64_t ki[3],
                  std::int64_t s[3]) const {
        // Reads j's position again instead of storing its cell; keep_pairs takes the cell from
        // kbin and gets the same shift.
        const double r[3] = {at(j, 0), at(j, 1), at(j, 2)};
        for (int a = 0; a < 3; ++a) {
            // j's cell as locate finds it, the same sum.
            std::int64_t kj = 0;
            if (p.pbc[a]) {
                kj = static_cast<std::int64_t>(
                    floor_of(r[0] * inverse[0][a] + r[1] * inverse[1][a] + r[2] * inverse[2][a]));
            }
            // Take i at fraction 0.1 (cell 0) and j at 2.9 (cell 2), met through image -1. The
            // shift is -1 + 0 - 2 = -3, which puts j at -0.1, a distance of 0.2 cells from i.
            s[a] = t[a] + ki[a] - kj;
        }
    }

    // Does the pair (i, j, image t) count? The wrapped distance decides away from the cutoff;
    // near it the exact vector does.
    bool keeps(std::int64_t i,
               std::int64_t j,
               const std::int64_t t[3],
               const std::int64_t ki[3],
               double r2) const {
        // Nearly every pair ends here, without reading the original positions.
        if (r2 < lo2)
            return true;
        // Within the margin, rounding in the wrapped frame could tip the answer, so the pair is
        // decided by the sum that also gives the reported distance.
        std::int64_t s[3];
        shift_of(j, t, ki, s);
        return inside(exact(i, j, s));
    }
};

namespace {

// Runs work(piece, slot) for every piece on `threads` threads, the caller's among them (slot
// 0, the others 1 to threads - 1); the caller runs check between two of its pieces.
template <class Work>
void parallel(int threads, std::int64_t pieces, Work &&work, void (*check)()) {
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    // The loop each thread runs. Pieces are taken one by one from a shared counter, so a thread
    // with sparse atoms simply takes more of them.
    auto run = [&](std::int64_t slot) {
        const bool caller = slot == 0;
        try {
            for (;;) {
                if (stop.load(std::memory_order_relaxed))
                    return;
                // Called before each piece is taken, and by the calling thread alone. If it
                // throws, that counts as a failure like one in work.
                if (caller && check != nullptr)
                    check();
                const std::int64_t k = next.fetch_add(1);
                if (k >= pieces)
                    return;
                work(k, slot);
            }
        } catch (...) {
            // An exception must not leave a thread's function, which would end the process. The
            // first one is kept, and the others stop when they next look at the flag.
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    const auto helpers = static_cast<std::int64_t>(std::max(1, threads)) - 1;
    std::vector<std::thread> pool;
    try {
        // One thread fewer than there are pieces is enough, as the caller works too. With no
        // pieces at all, no thread starts.
        for (std::int64_t t = 0; t < std::min(helpers, pieces - 1); ++t)
            pool.emplace_back(run, t + 1);
        // NOLINTNEXTLINE(bugprone-empty-catch): the threads that started do the work
    } catch (...) {
        // Fewer threads than asked: the ones that started share the work.
    }
    run(0);
    // All threads are joined before anything is thrown, because they use this function's locals by
    // reference. After the joins `failure` can be read without its lock.
    for (auto &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

// Sets up the geometry, chooses the bins, checks that the cell indices stay exact, and sorts the
// atoms by bin. Throws bad_input for a cutoff or a position the arithmetic cannot carry.
search::search(const problem &p, int threads) : impl_(new impl) {
    impl &s = *impl_;
    s.p = p;
    s.threads = threads;
    const std::int64_t n = p.natom;
    vec3 c[3];
    for (int a = 0; a < 3; ++a)
        c[a] = {p.cell[a][0], p.cell[a][1], p.cell[a][2]};
    // The basis: periodic vectors as given, the others completed orthonormally.
    int periodic[3], open[3], np = 0, no = 0;
    for (int a = 0; a < 3; ++a) {
        if (p.pbc[a])
            periodic[np++] = a;
        else
            open[no++] = a;
    }
    for (int a = 0; a < 3; ++a)
        s.basis[a] = c[a];
    // One open axis: the normal of the plane the two periodic vectors span.
    if (np == 2) {
        s.basis[open[0]] = unit(cross(c[periodic[0]], c[periodic[1]]));
    } else if (np == 1) {
        // One periodic axis: two unit vectors at right angles to it. The helper axis is the one
        // along which e is smallest, so the cross product is well away from zero.
        const vec3 e = unit(c[periodic[0]]);
        int t = 0;
        for (int x = 1; x < 3; ++x) {
            if (std::fabs(e[x]) < std::fabs(e[t]))
                t = x;
        }
        vec3 axis = {0, 0, 0};
        axis[t] = 1;
        const vec3 u = unit(cross(e, axis));
        s.basis[open[0]] = u;
        s.basis[open[1]] = cross(e, u);
    } else if (np == 0) {
        // Nothing periodic: the plain x, y and z axes, whatever the cell holds.
        s.basis[0] = {1, 0, 0};
        s.basis[1] = {0, 1, 0};
        s.basis[2] = {0, 0, 1};
    }
    const vec3 *b = s.basis;
    // The inverse by cofactors: fraction a is r dotted with the cross product of the other two
    // vectors, over the determinant. Non-zero here, since dependent periodic vectors are turned
    // away earlier.
    const double det = dot(b[0], cross(b[1], b[2]));
    const vec3 adj[3] = {cross(b[1], b[2]), cross(b[2], b[0]), cross(b[0], b[1])};
    for (int a = 0; a < 3; ++a) {
        // The volume over the area of the face the other two vectors span. A cube of edge 10 has
        // 1000 / 100 = 10; a skewed cell has less than its vector's length, which is why bins are
        // sized by the height.
        s.height[a] = std::fabs(det) / norm(adj[a]);
        for (int x = 0; x < 3; ++x)
            s.inverse[x][a] = adj[a][x] / det;
    }
    // The scale of every coordinate the search adds, for its margins of rounding.
    double largest = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        largest = std::max(largest,
                           std::fabs(s.at(i, 0)) + std::fabs(s.at(i, 1)) + std::fabs(s.at(i, 2)));
    }
    // The open axes: the range the atoms take.
    for (int k = 0; k < no; ++k) {
        const int a = open[k];
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::int64_t i = 0; i < n; ++i) {
            const double f = s.at(i, 0) * s.inverse[0][a] + s.at(i, 1) * s.inverse[1][a]
                             + s.at(i, 2) * s.inverse[2][a];
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
        // Without atoms the range would run from plus to minus infinity.
        if (n == 0)
            lo = hi = 0;
        s.low[a] = lo;
        s.span[a] = hi - lo;
    }
    // An atom far outside the cell along a periodic axis: its cell index is exact only up to
    // 2^52 cells.
    const double rc = p.cutoff;
    // A little more than the cutoff, so that rounding while binning cannot put a pair within the
    // cutoff outside the bins looked at.
    const double bin_width = rc * (1 + 1e-9) + 1e-11 * largest;
    double want[3];
    for (int a = 0; a < 3; ++a) {
        // As many bins as fit with each at least bin_width wide. A height of 10 and a cutoff of 3
        // give floor(3.33) = 3; a cutoff of 25 gives 1.
        const double extent = p.pbc[a] ? s.height[a] : s.span[a] * s.height[a];
        want[a] = std::max(1.0, std::floor(extent / bin_width));
    }
    // About one bin an atom at most, the same shape.
    const double most = 2.0 * static_cast<double>(n) + 8.0;
    const double product = want[0] * want[1] * want[2];
    // Keeps memory in line with the atoms when they are sparse. For 100 atoms `most` is 208: bins
    // of 100 x 100 x 1 are scaled by about 0.275 to 27 x 27 x 1, still 729, and halving the
    // longest axis twice gives 13 x 13 x 1 = 169.
    if (product > most) {
        const double f = std::cbrt(most / product);
        for (int a = 0; a < 3; ++a)
            want[a] = std::max(1.0, std::floor(want[a] * f));
        // One axis at 1 leaves the others more room: shrink only as far as needed.
        while (want[0] * want[1] * want[2] > most) {
            int a = 0;
            for (int x = 1; x < 3; ++x)
                if (want[x] > want[a])
                    a = x;
            want[a] = std::max(1.0, std::floor(want[a] / 2));
        }
    }
    double cell_sum = 0;
    for (int a = 0; a < 3; ++a) {
        s.bins[a] = static_cast<std::int64_t>(want[a]);
        const double extent = p.pbc[a] ? s.height[a] : s.span[a] * s.height[a];
        // Bins needed to cover the cutoff: 3 bins over a height of 10 with a cutoff of 3 give
        // ceil(0.9) = 1, and 1 bin with a cutoff of 25 gives ceil(2.5) = 3, whole cells then. A
        // flat open axis has no extent to divide by.
        double r = extent > 0 ? std::ceil(bin_width * want[a] / extent) : 1.0;
        // An open axis has no bins beyond its ends, so a larger reach would add only empty steps.
        if (!p.pbc[a])
            r = std::min(r, want[a] - 1);
        // Checked while r is still a double, before it becomes the length of a loop.
        if (r > 1e7)
            throw bad_input("neighbour_list(): cutoff is more than 10^7 times the cell's height "
                            "along axis "
                            + std::to_string(a));
        s.reach[a] = static_cast<std::int64_t>(r);
        // An upper estimate of the size of the image offsets that pairs_of adds up, which goes
        // into the margin.
        if (p.pbc[a])
            cell_sum += (2.0 * r + 2.0)
                        * (std::fabs(c[a][0]) + std::fabs(c[a][1]) + std::fabs(c[a][2]));
    }
    // Scaled by every length that enters the sums. Coordinates up to 20, a cubic cell of 10 with a
    // reach of 1 and a cutoff of 3 give 1e-12 * (40 + 120 + 3) = 1.63e-10.
    s.margin = 1e-12 * (2 * largest + cell_sum + rc);
    s.lo2 = (rc - s.margin) * (rc - s.margin);
    // Squaring a negative difference would give a positive limit and accept pairs unseen. With 0
    // every pair that gets this far is decided by its exact vector.
    if (rc - s.margin <= 0)
        s.lo2 = 0;
    s.hi2 = (rc + s.margin) * (rc + s.margin);

    // The atoms in bin order (a counting sort, stable).
    const std::int64_t nbins = s.bins[0] * s.bins[1] * s.bins[2];
    // One entry more than the bins. Counts go one place up, so that the running sum turns them
    // into starts: bins of 2, 0 and 3 atoms become 0, 2, 2, 5.
    s.first.assign(static_cast<std::size_t>(nbins + 1), 0);
    std::int64_t k[3], bb[3];
    std::int64_t kmax[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
        s.kmin[a] = n > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    for (std::int64_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
            if (p.pbc[a]) {
                const double f = s.at(i, 0) * s.inverse[0][a] + s.at(i, 1) * s.inverse[1][a]
                                 + s.at(i, 2) * s.inverse[2][a];
                // Comes before locate, whose cast to an integer needs a value in range. Written as
                // a negation so that a NaN fails too.
                if (!(std::fabs(f) < 4e15))
                    throw bad_input("neighbour_list(): positions: atom " + std::to_string(i)
                                    + " lies more than 4e15 cells outside the cell along axis "
                                    + std::to_string(a));
            }
        }
        s.locate(i, k, bb);
        ++s.first[static_cast<std::size_t>(s.bin_of(bb) + 1)];
        for (int a = 0; a < 3; ++a) {
            s.kmin[a] = std::min(s.kmin[a], k[a]);
            // The first atom sets the maximum outright, as its cell may be negative and the
            // starting 0 would be too high.
            kmax[a] = i > 0 ? std::max(kmax[a], k[a]) : k[a];
        }
    }
    // The shifts are t + ki - kj, t within reach / bins + 1 cells of zero.
    s.small = true;
    for (int a = 0; a < 3; ++a) {
        // The largest shift is the spread of the atoms' cells plus the images reached. With all
        // atoms in one cell, 1 bin and a reach of 3 it is 0 + 4, far below 127.
        const std::int64_t t = s.reach[a] / s.bins[a] + 1;
        s.small = s.small && kmax[a] - s.kmin[a] + t <= 127;
    }
    // Four bytes an atom, three of them used, so an atom's entry starts at 4 * m.
    if (s.small)
        s.kbin.resize(static_cast<std::size_t>(4 * n));
    for (std::int64_t q = 0; q < nbins; ++q)
        s.first[static_cast<std::size_t>(q + 1)] += s.first[static_cast<std::size_t>(q)];
    s.wrapped.resize(static_cast<std::size_t>(3 * n));
    s.index.resize(static_cast<std::size_t>(n));
    {
        // A moving copy of the starts: each atom takes the next free place of its bin. `first`
        // itself has to stay as it is for pairs_of.
        std::vector<std::int32_t> fill(s.first.begin(), s.first.end() - 1);
        for (std::int64_t i = 0; i < n; ++i) {
            s.locate(i, k, bb);
            const auto m
                = static_cast<std::size_t>(fill[static_cast<std::size_t>(s.bin_of(bb))]++);
            s.index[m] = static_cast<std::int32_t>(i);
            if (s.small) {
                for (int a = 0; a < 3; ++a)
                    s.kbin[4 * m + static_cast<std::size_t>(a)]
                        = static_cast<std::uint8_t>(k[a] - s.kmin[a]);
            }
            for (int x = 0; x < 3; ++x) {
                // The position less the whole cells locate found, on the periodic axes; open axes
                // have k = 0 and are left alone.
                s.wrapped[3 * m + static_cast<std::size_t>(x)]
                    = s.at(i, x)
                      - (static_cast<double>(k[0]) * p.cell[0][x]
                         + static_cast<double>(k[1]) * p.cell[1][x]
                         + static_cast<double>(k[2]) * p.cell[2][x]);
            }
        }
    }
    // Rounded up, so the last piece may be short: 1000 atoms make two pieces, of 512 and 488.
    s.piece_pairs.assign(static_cast<std::size_t>((n + piece - 1) / piece), 0);
}

search::~search() {
    delete impl_;
}

// The pairs expected if the atoms were spread evenly; neighbour_list uses it to refuse hopeless
// requests and to limit what count keeps. It is an estimate and can be well off for clustered
// atoms.
double search::estimated_pairs() const {
    const impl &s = *impl_;
    const double n = static_cast<double>(s.p.natom);
    const double rc = s.p.cutoff;
    double volume = 1, images = 1;
    for (int a = 0; a < 3; ++a) {
        if (s.p.pbc[a]) {
            volume *= s.height[a];
            images *= 2 * rc / s.height[a] + 1;
        } else {
            // Widened by the cutoff on both sides, so a flat layer or a single atom still has a
            // volume to divide by.
            volume *= s.span[a] * s.height[a] + 2 * rc;
        }
    }
    const double sphere = 4.0 / 3.0 * 3.141592653589793 * rc * rc * rc;
    // 1000 atoms in a cube of 10 with a cutoff of 3: the sphere is 113.1, so 10^6 * 113.1 / 1000
    // is about 113,000 pairs. The second term, every pair in every image reached, caps it for very
    // thin cells.
    return std::min(n * n * sphere / volume, n * n * images);
}

// Counts the pairs and stores them sorted as it goes, so that fill need not search again. Each
// thread appends whole pieces to its own block. Throws too_many above `most`; needs kbin, and so
// `small`.
template <class Kept>
void search::impl::keep_pairs(std::uint64_t most, void (*check)()) {
    constexpr bool distances = std::is_same<Kept, kept_pair>::value;
    const auto pieces = static_cast<std::int64_t>(piece_pairs.size());
    atom_pairs.assign(static_cast<std::size_t>(p.natom), 0);
    piece_offset.assign(static_cast<std::size_t>(pieces), 0);
    const auto slots = static_cast<std::size_t>(std::max(1, threads));
    // The block each thread is filling. Only the list of blocks is shared, so only adding to it
    // takes the lock.
    std::vector<block *> current(slots, nullptr);
    std::mutex blocks_lock;
    std::atomic<std::uint64_t> found{0};
    auto new_block = [this, &blocks_lock](std::size_t bytes) {
        auto made = std::make_unique<block>(bytes);
        block *b = made.get();
        const std::lock_guard<std::mutex> hold(blocks_lock);
        blocks.push_back(std::move(made));
        return b;
    };
    parallel(
        threads,
        pieces,
        [&](std::int64_t q, std::int64_t slot) {
            // A reference, so that moving to a larger block below also changes the one the thread
            // goes on with in its next piece.
            block *&b = current[static_cast<std::size_t>(slot)];
            if (b == nullptr)
                b = new_block(block_bytes);
            // The piece's pairs: n of them from byte `begin` of b, room for cap.
            std::size_t begin = b->used;
            Kept *base = reinterpret_cast<Kept *>(b->data + begin);
            std::size_t cap = (b->bytes - begin) / sizeof(Kept);
            std::size_t n = 0;
            std::uint64_t pending = 0;
            const std::int64_t end = std::min(p.natom, (q + 1) * piece);
            for (std::int64_t i = q * piece; i < end; ++i) {
                const std::size_t from = n;
                pairs_of(i,
                         [&](std::int64_t j,
                             const std::int64_t t[3],
                             const std::int64_t ki[3],
                             double r2,
                             std::size_t m) {
                             if (!keeps(i, j, t, ki, r2))
                                 return;
                             if (n == cap) {
                                 // The piece moves to a block of its own, twice its size.
                                 const std::size_t want = 2 * (n + 1) * sizeof(Kept);
                                 // Rounded up to whole huge pages: a full block of 131,072 pairs
                                 // with distances asks for a little over 4 MiB and gets 6 MiB.
                                 const std::size_t bytes = std::max(
                                     block_bytes, (want + huge_page - 1) / huge_page * huge_page);
                                 block *moved = new_block(bytes);
                                 // The piece's pairs have to lie in one run, since only its first
                                 // byte is recorded. They are copied before the old block may be
                                 // released.
                                 if (n > 0)
                                     std::memcpy(moved->data, base, n * sizeof(Kept));
                                 b->used = begin;
                                 // Earlier pieces in the old block keep it alive. If there are
                                 // none it held just this piece, and its pages can go now; the
                                 // empty block stays in the list and write_kept passes over it.
                                 if (b->pieces.empty())
                                     b->release();
                                 b = moved;
                                 begin = 0;
                                 base = reinterpret_cast<Kept *>(moved->data);
                                 cap = bytes / sizeof(Kept);
                             }
                             candidate c;
                             c.j = j;
                             // j's cell from the byte stored beside its wrapped position, which
                             // spares the reads and the sums of shift_of.
                             const std::uint8_t *kj = &kbin[4 * m];
                             for (int a = 0; a < 3; ++a)
                                 c.s[a] = t[a] + ki[a] - (kmin[a] + kj[a]);
                             if constexpr (distances) {
                                 // From the exact vector, not from r2, which was rounded in the
                                 // wrapped frame.
                                 const vec3 d = exact(i, j, c.s);
                                 base[n].key = key_of(c);
                                 base[n].d = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                             } else {
                                 base[n] = key_of(c);
                             }
                             ++n;
                         });
                const std::size_t own = n - from;
                // The count of an atom is stored in 32 bits. Past that the pairs are not kept, and
                // count falls back to counting alone.
                if (own > std::numeric_limits<std::uint32_t>::max())
                    throw too_many();
                sort_kept(base + from, own);
                atom_pairs[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(own);
                pending += own;
                // Added in batches, so that the threads do not contend for the shared counter at
                // every atom. The last atom of a piece flushes the rest.
                if (pending >= 4096 || i + 1 == end) {
                    // fetch_add gives the value before the addition, so the batch is added again
                    // to compare the new sum.
                    if (found.fetch_add(pending, std::memory_order_relaxed) + pending > most)
                        throw too_many();
                    pending = 0;
                }
            }
            // Set once the piece is complete; the next piece of this thread starts right behind
            // it.
            b->used = begin + n * sizeof(Kept);
            b->pieces.push_back(q);
            piece_offset[static_cast<std::size_t>(q)] = begin;
            piece_pairs[static_cast<std::size_t>(q)] = n;
        },
        check);
}

// Turns the kept pairs into rows. It goes by block and not by piece, so that a block can be given
// back as soon as its pieces are written.
template <class Kept>
void search::impl::write_kept(const output &out, void (*check)()) {
    constexpr bool distances = std::is_same<Kept, kept_pair>::value;
    parallel(
        threads,
        static_cast<std::int64_t>(blocks.size()),
        [this, &out](std::int64_t k, std::int64_t) {
            block &b = *blocks[static_cast<std::size_t>(k)];
            for (const std::int64_t q : b.pieces) {
                // By now piece_pairs holds starts, so each piece knows its rows in whatever order
                // the blocks are done.
                std::uint64_t at = piece_pairs[static_cast<std::size_t>(q)];
                const Kept *from = reinterpret_cast<const Kept *>(
                    b.data + piece_offset[static_cast<std::size_t>(q)]);
                const std::int64_t end = std::min(p.natom, (q + 1) * piece);
                for (std::int64_t i = q * piece; i < end; ++i) {
                    const std::uint32_t own = atom_pairs[static_cast<std::size_t>(i)];
                    for (std::uint32_t m = 0; m < own; ++m, ++at, ++from) {
                        const candidate c = pair_of(key_part(*from));
                        put_pair(out, at, i, c);
                        // The vector is not kept, so D is worked out again from the positions; the
                        // distance only where the count did not store it.
                        if (out.vector != nullptr || (out.distance != nullptr && !distances))
                            put_geometry(out, at, exact(i, c.j, c.s), !distances);
                        if constexpr (distances) {
                            if (out.distance != nullptr)
                                out.distance[at] = from->d;
                        }
                    }
                }
            }
            // Pages of the arrays come into use as they are written, so giving each block back at
            // once keeps the two from adding up.
            b.release();
        },
        check);
}

// Finds the number of pairs and turns piece_pairs into starts; fill needs both. Keeps the pairs
// when the shifts are small and at most `most` are found, and a `most` of 0 means counting alone.
std::uint64_t search::count(void (*check)(), bool distances, std::uint64_t most) {
    impl &s = *impl_;
    const auto pieces = static_cast<std::int64_t>(s.piece_pairs.size());
    if (s.small && most > 0) {
        try {
            if (distances)
                s.keep_pairs<kept_pair>(most, check);
            else
                s.keep_pairs<std::uint64_t>(most, check);
            s.kept = true;
            s.kept_distances = distances;
        } catch (const too_many &) {
            // Too many to keep: count them only, and find them again in the fill.
            s.blocks.clear();
            // Swapping with an empty vector frees the memory, which clear() would not do.
            std::vector<std::uint32_t>().swap(s.atom_pairs);
        }
        // Only keep_pairs reads the cells, so they go whether it succeeded or not.
        std::vector<std::uint8_t>().swap(s.kbin);
        if (s.kept) {
            // The bins are done with: their memory goes before the arrays are made.
            std::vector<double>().swap(s.wrapped);
            std::vector<std::int32_t>().swap(s.index);
            std::vector<std::int32_t>().swap(s.first);
            std::uint64_t total = 0;
            // Running sum, in place: pieces of 5, 0 and 7 pairs become starts 0, 5, 5 and a total
            // of 12.
            for (std::uint64_t &c : s.piece_pairs) {
                const std::uint64_t here = c;
                c = total;
                total += here;
            }
            s.total = total;
            return total;
        }
    }
    if (s.p.bothways) {
        // The full list holds (i, j, S) and (j, i, -S), whose vectors are exact negatives of each
        // other: each pair with j > i is looked at once and counted for both atoms. The counts
        // a atom live only during the count; the pieces keep their sums.
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(s.p.natom), 0);
        std::uint64_t *c = counts.data();
        parallel(
            s.threads,
            pieces,
            [&s, c](std::int64_t q, std::int64_t) {
                const std::int64_t end = std::min(s.p.natom, (q + 1) * piece);
                for (std::int64_t i = q * piece; i < end; ++i) {
                    std::uint64_t own = 0;
                    s.pairs_of<true>(i,
                                     [&](std::int64_t j,
                                         const std::int64_t t[3],
                                         const std::int64_t ki[3],
                                         double r2,
                                         std::size_t) {
                                         if (!s.keeps(i, j, t, ki, r2))
                                             return;
                                         ++own;
                                         // An atom's own images are met as both t and -t in this
                                         // pass, so they count once each and only for i. Other
                                         // threads may add to c[j] at the same moment, hence the
                                         // atomic; relaxed is enough, as the counts are read after
                                         // the join.
                                         if (j != i)
                                             __atomic_fetch_add(&c[j], 1, __ATOMIC_RELAXED);
                                     });
                    __atomic_fetch_add(&c[i], own, __ATOMIC_RELAXED);
                }
            },
            check);
        for (std::int64_t q = 0; q < pieces; ++q) {
            std::uint64_t sum = 0;
            const std::int64_t end = std::min(s.p.natom, (q + 1) * piece);
            for (std::int64_t i = q * piece; i < end; ++i)
                sum += c[i];
            s.piece_pairs[static_cast<std::size_t>(q)] = sum;
        }
    } else {
        // A half list has no mirrored pairs to count, so each piece just adds up its own.
        parallel(
            s.threads,
            pieces,
            [&s](std::int64_t q, std::int64_t) {
                std::uint64_t total = 0;
                const std::int64_t end = std::min(s.p.natom, (q + 1) * piece);
                for (std::int64_t i = q * piece; i < end; ++i) {
                    s.pairs_of(i,
                               [&](std::int64_t j,
                                   const std::int64_t t[3],
                                   const std::int64_t ki[3],
                                   double r2,
                                   std::size_t) { total += s.keeps(i, j, t, ki, r2) ? 1 : 0; });
                }
                s.piece_pairs[static_cast<std::size_t>(q)] = total;
            },
            check);
    }
    std::uint64_t total = 0;
    for (std::uint64_t &c : s.piece_pairs) {
        const std::uint64_t here = c;
        c = total;  // from now on: where the piece's pairs start
        total += here;
    }
    s.total = total;
    return total;
}

// Writes the rows count has numbered, into arrays with room for that total. Returns false when the
// second search finds another number of pairs than the count, and the arrays are then not to be
// used.
bool search::fill(const output &out, void (*check)()) {
    impl &s = *impl_;
    if (s.kept) {
        if (s.kept_distances)
            s.write_kept<kept_pair>(out, check);
        else
            s.write_kept<std::uint64_t>(out, check);
        return true;
    }
    const auto pieces = static_cast<std::int64_t>(s.piece_pairs.size());
    std::atomic<bool> same{true};
    parallel(
        s.threads,
        pieces,
        [&s, &out, &same, pieces](std::int64_t q, std::int64_t) {
            std::vector<candidate> found;
            std::vector<std::uint64_t> keys;
            std::uint64_t at = s.piece_pairs[static_cast<std::size_t>(q)];
            // The end of this piece's rows: the start of the next piece, or the total for the last
            // one.
            const std::uint64_t last
                = q + 1 < pieces ? s.piece_pairs[static_cast<std::size_t>(q + 1)] : s.total;
            const std::int64_t end = std::min(s.p.natom, (q + 1) * piece);
            for (std::int64_t i = q * piece; i < end; ++i) {
                found.clear();
                keys.clear();
                // Decided anew for each atom. This path also runs when shifts are small but the
                // pairs were too many to keep, so most atoms may still sort by key.
                bool small = true;
                s.pairs_of(i,
                           [&](std::int64_t j,
                               const std::int64_t t[3],
                               const std::int64_t ki[3],
                               double r2,
                               std::size_t) {
                               if (!s.keeps(i, j, t, ki, r2))
                                   return;
                               candidate c;
                               c.j = j;
                               s.shift_of(j, t, ki, c.s);
                               found.push_back(c);
                               small = small && std::abs(c.s[0]) < 128 && std::abs(c.s[1]) < 128
                                       && std::abs(c.s[2]) < 128;
                               // Once a shift is too large the keys stop being complete, but
                               // `small` is then false and they are not used.
                               if (small)
                                   keys.push_back(key_of(c));
                           });
                if (small) {
                    // One integer a pair sorts as (j, S) does, and far faster.
                    std::sort(keys.begin(), keys.end());
                    for (std::size_t k = 0; k < keys.size(); ++k)
                        found[k] = pair_of(keys[k]);
                } else {
                    std::sort(found.begin(), found.end(), before);
                }
                // Checked before a row is written, so that an atom with more pairs than counted
                // does not run into the next piece's rows.
                if (found.size() > last - at) {
                    same = false;
                    return;
                }
                for (const candidate &c : found) {
                    put_pair(out, at, i, c);
                    if (out.distance != nullptr || out.vector != nullptr)
                        put_geometry(out, at, s.exact(i, c.j, c.s), true);
                    ++at;
                }
            }
            // Fewer pairs than counted would leave rows unset, which counts as a mismatch too.
            if (at != last)
                same = false;
        },
        check);
    return same;
}

// OMP_NUM_THREADS first, then the CPUs this process may run on, then the number the hardware
// reports.
int default_threads() {
    const char *value = std::getenv("OMP_NUM_THREADS");
    if (value != nullptr) {
        const char *p = value;
        while (*p == ' ' || *p == '\t')
            ++p;
        long count = 0;
        int digits = 0;
        // Reads up to the first character that is not a digit, so a list such as "4,2" gives 4.
        // Stopping at seven digits keeps the number from overflowing.
        for (; *p >= '0' && *p <= '9' && digits < 7; ++p, ++digits)
            count = count * 10 + (*p - '0');
        // 0, no digits or seven digits fall through to the CPU count; 999999 is cut to 1024.
        if (digits > 0 && digits < 7 && count > 0)
            return static_cast<int>(std::min(count, 1024L));
    }
    cpu_set_t set;
    // Respects a limit set by taskset or a container's CPU set, which the hardware count need not
    // show.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell.
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace neighbours

namespace {

namespace nb = neighbours;

[[noreturn]] void value_error(const std::string &text) {
    throw py::value_error("neighbour_list(): " + text);
}

std::string shape_text(const py::array &a) {
    std::string t = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d > 0)
            t += ", ";
        t += std::to_string(a.shape(d));
    }
    // One dimension is written as Python writes it, "(3,)".
    if (a.ndim() == 1)
        t += ',';
    return t + ")";
}

py::array_t<double> float_array(py::handle value, const char *name) {
    // forcecast converts integers and other number types, and since no memory order is asked for,
    // a float64 array in any layout can be used as it is.
    auto a = py::array_t<double, py::array::forcecast>::ensure(value);
    if (!a) {
        // The conversion's own error, if one is set, is dropped in favour of a message that names
        // the argument.
        PyErr_Clear();
        throw py::type_error(std::string("neighbour_list(): ") + name
                             + " must be an array of numbers, not "
                             + Py_TYPE(value.ptr())->tp_name);
    }
    return a;
}

bool is_bool(py::handle v) {
    if (PyBool_Check(v.ptr()))
        return true;
    // numpy's own boolean is not a subclass of Python's bool, so it is looked up and tested apart.
    const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
    return py::isinstance(v, numpy_bool);
}

std::string human_bytes(double bytes) {
    const char *units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    // Decimal units: 1.5e9 is divided three times and gives "1.5 GB". Stops at EB, the last unit.
    while (bytes >= 1000 && u < 6) {
        bytes /= 1000;
        ++u;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3g %s", bytes, units[u]);
    return text;
}

std::string pairs_text(double pairs) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", pairs);
    return text;
}

// The check given to count and fill. The Python error stays set while `stopped`, a plain C++
// exception, passes through parallel; neighbour_list then raises that error.
void check_signals() {
    try {
        atomfile_python::check_signals();
    } catch (const atomfile_python::python_error_set &) {
        throw nb::stopped();
    }
}

}  // namespace

// Checks every argument before any work starts, then runs the search with the interpreter lock
// released and hands back one array for each letter asked for.
py::object neighbour_list(py::handle cell_in,
                          py::handle positions_in,
                          py::handle cutoff_in,
                          py::handle pbc_in,
                          py::handle quantities_in,
                          bool self_interaction,
                          bool bothways) {
    py::object cell_obj, positions_obj;
    py::handle cutoff = cutoff_in;
    if (py::isinstance<Structure>(cell_in)) {
        const auto &s = cell_in.cast<const Structure &>();
        // With a Structure the second positional argument is the cutoff, as in
        // neighbour_list(structure, 3.0); given by keyword, positions is None and the cutoff is
        // already right.
        if (!positions_in.is_none()) {
            if (!cutoff_in.is_none())
                throw py::type_error("neighbour_list(): with a Structure the positions are its "
                                     "own: give the cutoff alone, neighbour_list(structure, "
                                     "cutoff)");
            cutoff = positions_in;
        }
        cell_obj = s.cell;
        positions_obj = s.positions;
    } else {
        if (positions_in.is_none())
            throw py::type_error("neighbour_list(): positions is required with a cell (or pass "
                                 "a Structure as the first argument)");
        cell_obj = py::reinterpret_borrow<py::object>(cell_in);
        positions_obj = py::reinterpret_borrow<py::object>(positions_in);
    }
    if (cutoff.is_none())
        throw py::type_error("neighbour_list(): cutoff is required");

    // quantities
    if (!PyUnicode_Check(quantities_in.ptr()))
        throw py::type_error(std::string("neighbour_list(): quantities must be a str, not ")
                             + Py_TYPE(quantities_in.ptr())->tp_name);
    const std::string letters = quantities_in.cast<std::string>();
    if (letters.empty())
        value_error("quantities must hold at least one of the letters i, j, S, d, D");
    for (const char q : letters) {
        // strchr also finds the string's closing zero byte, so a NUL among the letters needs its
        // own test.
        if (std::strchr("ijSdD", q) == nullptr || q == '\0')
            value_error("quantities: unknown letter '" + std::string(1, q) + "' in '" + letters
                        + "' (the letters are i, j, S, d, D)");
    }

    // cutoff
    if (PyBool_Check(cutoff.ptr())
        || !(PyFloat_Check(cutoff.ptr()) || PyLong_Check(cutoff.ptr())
             || PyNumber_Check(cutoff.ptr())))
        throw py::type_error(std::string("neighbour_list(): cutoff must be a number, not ")
                             + Py_TYPE(cutoff.ptr())->tp_name);
    // -1.0 is both a possible value and the sign of an error, so the error flag is asked as well.
    const double rc = PyFloat_AsDouble(cutoff.ptr());
    if (rc == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    // The negated comparison and isfinite together turn away zero, negative numbers, infinity and
    // NaN.
    if (!std::isfinite(rc) || !(rc > 0))
        value_error("cutoff must be positive and finite, got "
                    + py::repr(cutoff).cast<std::string>());

    // pbc
    bool pbc[3];
    if (is_bool(pbc_in)) {
        pbc[0] = pbc[1] = pbc[2] = PyObject_IsTrue(pbc_in.ptr()) == 1;
    } else {
        py::sequence seq;
        bool ok = PySequence_Check(pbc_in.ptr()) || py::isinstance<py::array>(pbc_in);
        if (ok) {
            // Made into a list first, so that tuples, lists and numpy arrays are read the same
            // way.
            py::object items = py::module_::import("builtins").attr("list")(pbc_in);
            py::list l = items.cast<py::list>();
            ok = l.size() == 3;
            for (std::size_t a = 0; ok && a < 3; ++a) {
                // Items must be real booleans: a 0 or 1 is refused and not read as false or true.
                ok = is_bool(l[a]);
                if (ok)
                    pbc[a] = PyObject_IsTrue(l[a].ptr()) == 1;
            }
        }
        if (!ok)
            value_error("pbc must be 3 booleans (or one for all axes), got "
                        + py::repr(pbc_in).cast<std::string>());
    }

    // cell
    py::array_t<double> cell = float_array(cell_obj, "cell");
    if (cell.ndim() != 2 || cell.shape(0) != 3 || cell.shape(1) != 3)
        value_error("cell must be a 3 x 3 array, got shape " + shape_text(cell));
    nb::problem p;
    for (int a = 0; a < 3; ++a) {
        for (int x = 0; x < 3; ++x) {
            p.cell[a][x] = cell.at(a, x);
            if (!std::isfinite(p.cell[a][x]))
                value_error("cell holds a value that is not finite");
        }
    }
    {
        using v = std::array<double, 3>;
        v c[3];
        std::vector<int> periodic;
        for (int a = 0; a < 3; ++a) {
            c[a] = {p.cell[a][0], p.cell[a][1], p.cell[a][2]};
            if (pbc[a]) {
                periodic.push_back(a);
                // Only the periodic vectors have to be usable. On an open axis the shift is 0, so
                // that vector may be zero.
                if (nb::norm(c[a]) == 0)
                    value_error("cell vector " + std::to_string(a)
                                + " is zero on a periodic axis");
            }
        }
        bool singular = false;
        if (periodic.size() == 2) {
            const v &a = c[periodic[0]], &b = c[periodic[1]];
            // Compared with the product of the lengths, so the test does not depend on the unit.
            // The negation makes a NaN count as singular.
            singular = !(nb::norm(nb::cross(a, b)) > 1e-12 * nb::norm(a) * nb::norm(b));
        } else if (periodic.size() == 3) {
            singular = !(std::fabs(nb::dot(c[0], nb::cross(c[1], c[2])))
                         > 1e-12 * nb::norm(c[0]) * nb::norm(c[1]) * nb::norm(c[2]));
        }
        if (singular)
            value_error("cell is singular: its periodic vectors are linearly dependent");
    }

    // positions
    py::array_t<double> positions = float_array(positions_obj, "positions");
    if (positions.ndim() != 2 || positions.shape(1) != 3)
        value_error("positions must be an (n, 3) array, got shape " + shape_text(positions));
    const py::ssize_t n = positions.shape(0);
    // The search stores atom indices in 32 bits.
    if (n > std::numeric_limits<std::int32_t>::max())
        value_error("positions: at most 2^31 - 1 atoms");
    p.pos = positions.data();
    // numpy gives strides in bytes and the search steps in doubles: a C-ordered array has row 3
    // and column 1, a Fortran-ordered one row 1 and column n.
    p.row = positions.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    p.column = positions.strides(1) / static_cast<py::ssize_t>(sizeof(double));
    p.natom = n;
    for (py::ssize_t i = 0; i < n; ++i) {
        for (int x = 0; x < 3; ++x) {
            // A NaN or an infinity would have no bin, so they are turned away here.
            if (!std::isfinite(p.pos[i * p.row + x * p.column]))
                value_error("positions: row " + std::to_string(i)
                            + " holds a value that is not "
                              "finite");
        }
    }
    for (int a = 0; a < 3; ++a)
        p.pbc[a] = pbc[a];
    p.cutoff = rc;
    p.self_interaction = self_interaction;
    p.bothways = bothways;

    if (atomfile_python::register_exit_wait() < 0)
        throw py::error_already_set();

    double per_pair = 0;
    // Goes over the known letters and not the request, so a repeated letter counts once, as it is
    // allocated once. "ijSd" takes 8 + 8 + 24 + 8 = 48 bytes a pair.
    for (const char q : std::string("ijSdD")) {
        if (letters.find(q) != std::string::npos)
            per_pair += (q == 'S' || q == 'D') ? 24 : 8;
    }
    struct sysinfo info {};
    // Infinity when the system does not say, so nothing is refused for its size.
    double memory = std::numeric_limits<double>::infinity();
    if (sysinfo(&info) == 0)
        memory = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap))
                 * static_cast<double>(info.mem_unit);
    auto refuse = [&](double pairs, const char *about) {
        const std::string text = "neighbour_list(): " + std::string(about) + pairs_text(pairs)
                                 + " pairs within the cutoff would need "
                                 + human_bytes(pairs * per_pair) + " for the arrays '" + letters
                                 + "', more than this machine's memory (" + human_bytes(memory)
                                 + ")";
        PyErr_SetString(PyExc_MemoryError, text.c_str());
        throw py::error_already_set();
    };

    std::unique_ptr<nb::search> search;
    std::uint64_t total = 0;
    try {
        // The compute threads wait for no other thread of the process: a fork waits for them.
        {
            const atomfile_python::lock_release unlocked;
            search = std::make_unique<nb::search>(p, nb::default_threads());
        }
        const double estimate = search->estimated_pairs();
        // The estimate can be too high, so only a request four times beyond the memory is refused
        // unseen; the exact count is held to the memory itself below.
        if (estimate * per_pair > 4 * memory)
            refuse(estimate, "about ");
        // The count keeps the pairs it finds, up to a few times the estimate, in no more bytes
        // than the arrays take (the distances only where they are not most of the arrays).
        const bool keep_distances = letters.find('d') != std::string::npos && per_pair >= 16;
        const double kept_bytes = keep_distances ? 16 : 8;
        // At least 65,536 pairs, else eight times the estimate, and at most a quarter of the
        // memory: 16 GB allows 2.5e8 pairs with distances. The last bound keeps the cast to an
        // integer valid when the memory is infinite.
        const double most_kept
            = std::min({std::max(8 * estimate, 65536.0), memory / (4 * kept_bytes), 1e15});
        const auto most = static_cast<std::uint64_t>(most_kept);
        {
            // The release lasts for this block only, so the Python calls in refuse and in the
            // catch clauses come after it has ended.
            const atomfile_python::lock_release unlocked;
            total = search->count(check_signals, keep_distances, most);
        }
    } catch (const nb::bad_input &e) {
        throw py::value_error(e.what());
    } catch (const nb::stopped &) {
        throw py::error_already_set();
    }
    const double pairs = static_cast<double>(total);
    if (pairs * per_pair > memory)
        refuse(pairs, "");

    // One array a letter (a letter named twice gives the same array twice).
    const auto count = static_cast<py::ssize_t>(total);
    nb::output out;
    // Held by the letter's place in "ijSdD", which is also how the result finds them.
    py::object made[5];
    const std::string order = "ijSdD";
    for (std::size_t q = 0; q < order.size(); ++q) {
        if (letters.find(order[q]) == std::string::npos)
            continue;
        switch (order[q]) {
            case 'i': {
                py::array_t<std::int64_t> a(std::vector<py::ssize_t>{count});
                // The pointer stays good after the array is moved into `made`: what moves is the
                // reference, not the data.
                out.i = a.mutable_data();
                made[q] = std::move(a);
                break;
            }
            case 'j': {
                py::array_t<std::int64_t> a(std::vector<py::ssize_t>{count});
                out.j = a.mutable_data();
                made[q] = std::move(a);
                break;
            }
            case 'S': {
                py::array_t<std::int64_t> a(std::vector<py::ssize_t>{count, 3});
                out.shift = a.mutable_data();
                made[q] = std::move(a);
                break;
            }
            case 'd': {
                py::array_t<double> a(std::vector<py::ssize_t>{count});
                out.distance = a.mutable_data();
                made[q] = std::move(a);
                break;
            }
            default: {
                py::array_t<double> a(std::vector<py::ssize_t>{count, 3});
                out.vector = a.mutable_data();
                made[q] = std::move(a);
                break;
            }
        }
    }
    bool same = true;
    try {
        // The arrays have to exist before this, as creating them needs the interpreter lock and
        // fill only writes through the pointers.
        const atomfile_python::lock_release unlocked;
        same = search->fill(out, check_signals);
    } catch (const nb::stopped &) {
        throw py::error_already_set();
    }
    if (!same)
        throw py::value_error("neighbour_list(): positions changed during the call (another "
                              "thread wrote to the array)");
    // A single letter gives the array itself and not a tuple of one.
    if (letters.size() == 1)
        return made[order.find(letters[0])];
    py::tuple result(letters.size());
    // In the order of the request, not of "ijSdD": "dij" gives the distances first.
    for (std::size_t q = 0; q < letters.size(); ++q)
        result[q] = made[order.find(letters[q])];
    return std::move(result);
}

}  // namespace atomfile_numpy
