#pragma once

#include <string>

#include "crystal/crystal.hpp"

namespace atomfile_numpy {

// Writes the record as write_xyz of the crystal unit lays it out, so that a failure loses
// nothing: the text goes to a new temporary file beside the target (in the directory of the
// file a symbolic link names), which is flushed to the disk with fsync(2) and then renamed
// over the target; the old file's permission bits are kept, and a new file gets those that
// open(path, ..., 0666) would give under the umask. On every failure the temporary file is
// removed and the old file stays whole. A target that exists and is not a regular file (a
// pipe, a FIFO, /dev/null) is written in place. `check` runs before every block and after
// every call that a signal interrupted, which is then retried; whatever it throws ends the
// write. Throws xyz_error (writer_unit) with the errno of the failing call.
void write_replacing(const varsko_crystal::crystal &cryst,
                     const std::string &path,
                     void (*check)());

}  // namespace atomfile_numpy
