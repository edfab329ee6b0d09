#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "crystal/crystal.hpp"

namespace atomfile_numpy {

// A failure that the directory causes, not the file: no permission to create a file in it
// (EACCES, EPERM), or a sticky directory that keeps another user's file from being replaced.
// The OSError of it names the directory.
class directory_error : public std::runtime_error {
public:
    directory_error(int number, std::string name)
        : std::runtime_error("cannot replace a file in " + name), error_number(number),
          directory(std::move(name)) {}

    int error_number;
    std::string directory;  // as the path gave it ("." for a path without one)
};

// Writes the record as write_xyz of the crystal unit lays it out, so that a failure loses
// nothing: the text goes to a new temporary file beside the target (in the directory of the
// file a symbolic link names, dangling or not: the link stays), which is flushed to the disk
// with fsync(2) and then renamed over the target. The temporary file has a short name of its
// own (a dot, at most 32 bytes of the target's name, a random part, ".tmp"), so every name
// that open(2) takes works. The old file's owner and group are kept where the writer may set
// them (fchown(2); otherwise the new file is the writer's) and so are its permission bits; a
// new file gets those that open(path, ..., 0666) would give under the umask. On every failure
// the temporary file is removed and the old file stays whole. A target that exists and is not
// a regular file (a pipe, a FIFO, /dev/null) is written in place. `check` runs before every
// block and after every call that a signal interrupted, which is then retried; whatever it
// throws ends the write. Throws xyz_error (writer_unit) with the errno of the failing call, or
// directory_error.
void write_replacing(const varsko_crystal::crystal &cryst,
                     const std::string &path,
                     void (*check)());

}  // namespace atomfile_numpy
