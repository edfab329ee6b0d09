// The atom lines of a file read both ways: through next_atom's 64-byte window and through its
// byte by byte scan alone (VARSKO_PLAIN_ATOM_LINES=1). Every input gives the same record, bit
// for bit, or the same error: its kind, line, item, expectation and text found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "crystal/crystal.hpp"
#include "crystal/xyz_input.hpp"
#include "harness.hpp"

using namespace varsko_crystal;

namespace {

struct outcome {
    crystal record;
    std::optional<xyz_error> error;
};

HARNESS outcome read_with_window(const std::string &path, bool window) {
    set_atom_window(window);
    outcome out;
    try {
        read_xyz(out.record, path);
    } catch (const xyz_error &e) {
        out.error = e;
    }
    return out;
}

template <class T>
HARNESS bool same_bytes(const allocatable<T> &a, const allocatable<T> &b) {
    if (a.allocated() != b.allocated() || a.size() != b.size())
        return false;
    return a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

HARNESS void differ(const char *what) {
    std::fprintf(stderr, "the window and the byte by byte scan differ: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static memory_file file;
    file.assign(data, size);
    if (!count_within_limit(file.path()))
        return -1;
    const outcome fast = read_with_window(file.path(), true);
    const outcome plain = read_with_window(file.path(), false);
    if (fast.error.has_value() != plain.error.has_value())
        differ(fast.error ? fast.error->what() : plain.error->what());
    if (fast.error) {
        const xyz_error &a = *fast.error, &b = *plain.error;
        if (a.what_kind != b.what_kind || a.line != b.line || a.item != b.item
            || a.expected != b.expected || a.found != b.found
            || std::strcmp(a.what(), b.what()) != 0)
            differ(a.what());
        return 0;
    }
    if (fast.record.natom != plain.record.natom
        || std::memcmp(&fast.record.cell, &plain.record.cell, sizeof fast.record.cell) != 0
        || !same_bytes(fast.record.name, plain.record.name)
        || !same_bytes(fast.record.xyz, plain.record.xyz))
        differ("the records");
    return 0;
}
