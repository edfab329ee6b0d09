#pragma once

#include <string>
#include <string_view>

namespace varsko_crystal {

// The path that the reader and the writer open for `filename`: trailing blanks are not part of
// a path (a file name comes blank-padded from the C entry). Nothing else changes.
std::string trimmed_path(std::string_view filename);

}  // namespace varsko_crystal
