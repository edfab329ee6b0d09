// The writer, then the reader, on arbitrary records: the layout of every written line is the
// documented one and every value comes back equal bit for bit (a NaN comes back as a NaN).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "crystal/crystal.hpp"
#include "harness.hpp"

using namespace varsko_crystal;

namespace {

// Plain abort instead of assert, so a failed check ends the run as a crash even in a build with
// NDEBUG.
HARNESS void check(bool ok) {
    if (!ok)
        std::abort();
}

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal. NaNs match whatever their
// payload, and a number never matches a NaN because their bits differ.
HARNESS bool same(double a, double b) {
    if (std::isnan(a))
        return std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

HARNESS void check_layout(const std::string &text, std::int32_t natom) {
    std::size_t at = 0;
    // Widths exclude the newline, so a record of 2 atoms takes 13 + 262 + 2 * 82 = 439 bytes.
    const std::size_t widths[2] = {12, 261};
    for (std::int32_t k = 0; k < natom + 2; ++k) {
        const std::size_t lf = text.find('\n', at);
        check(lf != std::string::npos);
        check(lf - at == (k < 2 ? widths[k] : 81));
        check(text[at] == ' ');
        at = lf + 1;
    }
    // The file is reused, so text left over from a longer earlier record would show up here.
    check(at == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static memory_file file;
    static element_map table = [] {
        element_map m;
        m.initialize();
        return m;
    }();
    FuzzedDataProvider in(data, size);
    crystal written;
    // Zero atoms is a valid draw and tests a record of two lines only.
    written.natom = in.ConsumeIntegralInRange<std::int32_t>(0, 32);
    for (auto &row : written.cell) {
        for (double &v : row)
            v = any_double(in);
    }
    const std::size_t n = static_cast<std::size_t>(written.natom);
    check(written.name.allocate(n) && written.xyz.allocate(3 * n));
    for (std::size_t i = 0; i < n; ++i) {
        written.name.data()[i] = table.get_element_symbol(in.ConsumeIntegralInRange(1, 118));
        // Coordinates are stored one axis after another: with n = 4, axis 1 of atom 2 is at 1 * 4
        // + 2 = 6.
        for (int k = 0; k < 3; ++k)
            written.xyz.data()[k * n + i] = any_double(in);
    }

    write_xyz(written, file.path());
    check_layout(file.content(), written.natom);
    crystal read;
    read_xyz(read, file.path());

    check(read.natom == written.natom);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            check(same(read.cell[i][j], written.cell[i][j]));
    }
    check(read.name.size() == n && read.xyz.size() == 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        check(read.name.data()[i] == written.name.data()[i]);
        for (int k = 0; k < 3; ++k)
            check(same(read.xyz.data()[k * n + i], written.xyz.data()[k * n + i]));
    }
    return 0;
}
