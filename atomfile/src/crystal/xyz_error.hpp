#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace varsko_crystal {

// The stream units named in the diagnostics: one for the reader, one for the writer.
constexpr int reader_unit = 101;
constexpr int writer_unit = 102;

// Every failure of read_xyz and write_xyz. what() is a one-line message for the user; the
// fields name the failure for the callers that present it otherwise (the C entry).
class xyz_error : public std::runtime_error {
public:
    enum class kind {
        open,               // the file cannot be opened; error_number holds errno
        io,                 // reading or writing the open file failed; error_number holds errno
        parse,              // malformed content at `line` while reading `item`
        already_allocated,  // the record passed to the reader is not fresh
        allocation,         // `bytes` bytes for the record cannot be obtained
    };

    static xyz_error open_failure(
        std::string path, int unit, int error_number, const char *source_file, int source_line);
    static xyz_error io_failure(
        std::string path, int unit, int error_number, const char *source_file, int source_line);
    static xyz_error parse_failure(std::string path,
                                   long line,
                                   std::string item,
                                   std::string expected,
                                   std::string found,
                                   const char *source_file,
                                   int source_line);
    static xyz_error already_allocated_failure(std::string path, const char *source_file);
    // `count` atoms, counted on `line`, need `bytes` bytes that cannot be obtained.
    static xyz_error allocation_failure(std::string path,
                                        long line,
                                        std::int32_t count,
                                        std::size_t bytes,
                                        const char *source_file);

    kind what_kind;
    std::string path;  // the path opened, trailing blanks dropped
    int unit = 0;      // reader_unit or writer_unit
    int error_number = 0;
    long line = 0;         // 1-based
    std::string item;      // e.g. "atom 3 y coordinate"
    std::string expected;  // e.g. "a real number"
    std::string found;     // the text met, quoted, or "end of file"
    std::size_t bytes = 0;
    const char *source_file;
    int source_line;

private:
    xyz_error(kind k,
              const std::string &message,
              std::string path,
              const char *source_file,
              int source_line);
};

}  // namespace varsko_crystal
