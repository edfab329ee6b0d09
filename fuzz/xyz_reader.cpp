// The XYZ reader on arbitrary bytes: it either fills the record consistently or throws
// xyz_error, and never touches memory it does not own.
#include <cstdint>
#include <cstdlib>

#include "binding/atomfile_c_binding.hpp"
#include "crystal/crystal.hpp"
#include "harness.hpp"

using namespace varsko_crystal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static memory_file file;
    static element_map table = [] {
        element_map m;
        m.initialize();
        return m;
    }();
    file.assign(data, size);
    // -1 tells libFuzzer to keep the input out of the corpus; files the reader rejects below
    // return 0 and may stay in it.
    if (!count_within_limit(file.path()))
        return -1;

    crystal cryst;
    try {
        // Only xyz_error counts as a rejection; an exception of another type escapes and ends the
        // run as a crash.
        read_xyz(cryst, file.path());
    } catch (const xyz_error &e) {
        if (e.what()[0] == '\0' || atomfile_c_binding::diagnostic(e).empty())
            std::abort();
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(cryst.natom);
    // A negative natom would wrap to a huge n, but its sign is tested first.
    if (cryst.natom < 0 || !cryst.name.allocated() || !cryst.xyz.allocated()
        || cryst.name.size() != n || cryst.xyz.size() != 3 * n) {
        std::abort();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const element_symbol s = cryst.name.data()[i];
        const std::int32_t z = table.get_element_number(std::string_view(s.data(), 2));
        // The range test comes first, so the table is only asked for symbols of 1 to 118.
        if (z < 1 || z > 118 || table.get_element_symbol(z) != s)
            std::abort();
    }
    return 0;
}
