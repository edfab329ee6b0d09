#include "crystal/xyz_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace varsko_crystal {

xyz_error::xyz_error(kind k, std::string message, std::string path_, const char *file, int ln)
    : std::runtime_error(std::move(message)), what_kind(k), path(std::move(path_)),
      source_file(file), source_line(ln) {}

xyz_error xyz_error::open_failure(
    std::string path, int unit, int error_number, const char *source_file, int source_line) {
    std::string message = "Cannot open file '" + path + "'" + (unit == 102 ? " for writing" : "")
                          + ": " + std::strerror(error_number);
    xyz_error e(kind::open, std::move(message), std::move(path), source_file, source_line);
    e.unit = unit;
    e.error_number = error_number;
    return e;
}

xyz_error xyz_error::io_failure(
    std::string path, int unit, int error_number, const char *source_file, int source_line) {
    std::string message = std::string(unit == 102 ? "Cannot write file '" : "Cannot read file '")
                          + path + "': " + std::strerror(error_number);
    xyz_error e(kind::io, std::move(message), std::move(path), source_file, source_line);
    e.unit = unit;
    e.error_number = error_number;
    return e;
}

xyz_error xyz_error::parse_failure(std::string path,
                                   long line,
                                   std::string item,
                                   std::string expected,
                                   std::string found,
                                   const char *source_file,
                                   int source_line) {
    std::string message = "File \"" + path + "\", line " + std::to_string(line) + ", " + item
                          + ": expected " + expected + ", found " + found;
    xyz_error e(kind::parse, std::move(message), std::move(path), source_file, source_line);
    e.unit = 101;
    e.line = line;
    e.item = std::move(item);
    e.expected = std::move(expected);
    e.found = std::move(found);
    return e;
}

xyz_error xyz_error::already_allocated_failure(std::string path, const char *source_file) {
    xyz_error e(kind::already_allocated,
                "Attempting to allocate already allocated variable 'cryst'",
                std::move(path),
                source_file,
                57);
    e.unit = 101;
    return e;
}

xyz_error
xyz_error::allocation_failure(std::string path, std::size_t bytes, const char *source_file) {
    xyz_error e(kind::allocation,
                "Error allocating " + std::to_string(bytes) + " bytes",
                std::move(path),
                source_file,
                58);
    e.unit = 101;
    e.bytes = bytes;
    return e;
}

std::string xyz_error::diagnostic() const {
    const std::string src = source_file;
    switch (what_kind) {
        case kind::already_allocated:
            return "At line 57 of file " + src + "\nError: " + what() + "\n";
        case kind::allocation:
            return std::string(std::strerror(ENOMEM)) + "\nIn file '" + src
                   + "', around line 58: " + what() + "\n";
        default: {
            // The position line names the file already.
            const std::string reason = what_kind == kind::parse
                                           ? "line " + std::to_string(line) + ", " + item
                                                 + ": expected " + expected + ", found " + found
                                           : std::string(what());
            return "At line " + std::to_string(source_line) + " of file " + src + " (unit = "
                   + std::to_string(unit) + ", file = '" + path + "')\nError: " + reason + "\n";
        }
    }
}

}  // namespace varsko_crystal
