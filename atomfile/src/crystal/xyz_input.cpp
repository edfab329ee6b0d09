/*
 * Holds one process-wide flag, set from the environment at its first use, which atom_window reads
 * and set_atom_window replaces.
 */
#include "crystal/xyz_input.hpp"

#include <atomic>
#include <cstdlib>

namespace varsko_crystal {
namespace {

std::atomic<bool> &window_setting() {
    static std::atomic<bool> on = [] {
        const char *plain = std::getenv("VARSKO_PLAIN_ATOM_LINES");
        // Just the exact text "1" turns the window off; "10" or "true" leaves it on.
        return !(plain != nullptr && plain[0] == '1' && plain[1] == '\0');
    }();
    return on;
}

}  // namespace

bool atom_window() {
    return window_setting().load(std::memory_order_relaxed);
}

void set_atom_window(bool on) {
    window_setting().store(on, std::memory_order_relaxed);
}

}  // namespace varsko_crystal
