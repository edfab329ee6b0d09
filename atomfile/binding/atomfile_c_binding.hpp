#pragma once

#include <string>

#include "crystal/xyz_error.hpp"

// C-callable entry: reads and checks the XYZ file at the NUL-terminated path (null allowed:
// an empty path). Returned means read; on any failure it writes the diagnostic to standard
// error and ends the process with status 2 (1 when the memory for the atoms is lacking).
extern "C" __attribute__((visibility("default"))) void c_read_xyz(const char *xyz_file_in_c);

namespace atomfile_c_binding {

// The text the exiting C entry writes to standard error for e: the source position of the
// failing statement, the unit and the file, then the reason.
std::string diagnostic(const varsko_crystal::xyz_error &e);

// The exit status for e: 1 when the memory for the atoms is lacking, 2 otherwise.
int exit_status(const varsko_crystal::xyz_error &e);

// Writes diagnostic(e) to standard error and ends the process with exit_status(e).
[[noreturn]] void exit_with_diagnostic(const varsko_crystal::xyz_error &e);

}  // namespace atomfile_c_binding
