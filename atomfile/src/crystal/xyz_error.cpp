/*
 * Builds the exceptions that the reader and the writer throw. Each static factory composes the
 * one-line message, passes it with the path to the private constructor, then fills in the fields
 * its kind of failure uses; the others keep their defaults of 0 or empty. The source line comes
 * from the caller, except for two failures that take a constant from here.
 */
#include "crystal/xyz_error.hpp"

#include <cstring>
#include <utility>

namespace varsko_crystal {

namespace {

// The reader's two failures that name a fixed source line rather than the statement's own:
// the record passed in is not fresh, and the memory for its atoms cannot be obtained. The C
// entry's diagnostic shows them as they are stored in source_line.
constexpr int already_allocated_line = 57;
constexpr int allocation_line = 58;

}  // namespace

// source_file is kept as a bare pointer, so the text must outlive the exception, as a __FILE__
// literal does.
xyz_error::xyz_error(
    kind k, const std::string &message, std::string path_, const char *file, int ln)
    : std::runtime_error(message), what_kind(k), path(std::move(path_)), source_file(file),
      source_line(ln) {}

xyz_error xyz_error::open_failure(
    std::string path, int unit, int error_number, const char *source_file, int source_line) {
    std::string message = "Cannot open file '" + path + "'"
                          + (unit == writer_unit ? " for writing" : "") + ": "
                          + std::strerror(error_number);
    // The message must be complete before this line, because path is moved from here.
    xyz_error e(kind::open, message, std::move(path), source_file, source_line);
    e.unit = unit;
    e.error_number = error_number;
    return e;
}

xyz_error xyz_error::io_failure(
    std::string path, int unit, int error_number, const char *source_file, int source_line) {
    std::string message
        = std::string(unit == writer_unit ? "Cannot write file '" : "Cannot read file '") + path
          + "': " + std::strerror(error_number);
    xyz_error e(kind::io, message, std::move(path), source_file, source_line);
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
    xyz_error e(kind::parse, message, std::move(path), source_file, source_line);
    e.unit = reader_unit;
    e.line = line;
    e.item = std::move(item);
    e.expected = std::move(expected);
    e.found = std::move(found);
    return e;
}

// Only the path field tells which file was being read: the message is fixed and line stays 0.
xyz_error xyz_error::already_allocated_failure(std::string path, const char *source_file) {
    xyz_error e(kind::already_allocated,
                "Attempting to allocate already allocated variable 'cryst'",
                std::move(path),
                source_file,
                already_allocated_line);
    e.unit = reader_unit;
    return e;
}

xyz_error xyz_error::allocation_failure(
    std::string path, long line, std::int32_t count, std::size_t bytes, const char *source_file) {
    // When the coordinates of 10 atoms do not fit, the reader passes 10 * 24, giving "240 bytes
    // for 10 atoms".
    std::string message = "File \"" + path + "\", line " + std::to_string(line)
                          + ", atom count: cannot allocate " + std::to_string(bytes)
                          + " bytes for " + std::to_string(count) + " atoms";
    xyz_error e(kind::allocation, message, std::move(path), source_file, allocation_line);
    e.unit = reader_unit;
    e.line = line;
    e.item = "atom count";
    e.bytes = bytes;
    return e;
}

}  // namespace varsko_crystal
