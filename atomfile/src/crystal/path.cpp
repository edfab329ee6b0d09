/*
 * Cuts trailing blanks off a file name; a name of blanks alone becomes empty.
 */
#include "crystal/path.hpp"

namespace varsko_crystal {

std::string trimmed_path(std::string_view filename) {
    std::size_t n = filename.size();
    while (n > 0 && filename[n - 1] == ' ')
        --n;
    return std::string(filename.substr(0, n));
}

}  // namespace varsko_crystal
