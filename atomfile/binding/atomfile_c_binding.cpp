/*
 * Reads an XYZ file for a C caller and turns every failure into text on standard error and an exit
 * status. The record is read only to check the file: it is released at once and nothing is handed
 * back. Failures arrive as exceptions, and the handlers at the C boundary choose between the
 * detailed diagnostic for xyz_error and a bare message for the rest.
 */
#include "binding/atomfile_c_binding.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "crystal/crystal.hpp"

namespace atomfile_c_binding {

namespace {

// Standard output is flushed first, so that text already buffered there comes out before the
// message.
[[noreturn]] void exit_with_message(const char *message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace

std::string diagnostic(const varsko_crystal::xyz_error &e) {
    using kind = varsko_crystal::xyz_error::kind;
    const std::string src = e.source_file;
    switch (e.what_kind) {
        case kind::already_allocated:
            return "At line " + std::to_string(e.source_line) + " of file " + src
                   + "\nError: " + e.what() + "\n";
        case kind::allocation:
            // The message names the structure file, the line and the count.
            return std::string(std::strerror(ENOMEM)) + "\nIn file '" + src + "', around line "
                   + std::to_string(e.source_line) + ": Error allocating "
                   + std::to_string(e.bytes) + " bytes\nError: " + e.what() + "\n";
        default: {
            // The position line names the file already.
            const std::string reason = e.what_kind == kind::parse
                                           ? "line " + std::to_string(e.line) + ", " + e.item
                                                 + ": expected " + e.expected + ", found "
                                                 + e.found
                                           : std::string(e.what());
            return "At line " + std::to_string(e.source_line) + " of file " + src
                   + " (unit = " + std::to_string(e.unit) + ", file = '" + e.path
                   + "')\nError: " + reason + "\n";
        }
    }
}

int exit_status(const varsko_crystal::xyz_error &e) {
    return e.what_kind == varsko_crystal::xyz_error::kind::allocation ? 1 : 2;
}

// The text is written by its size, not as a format string, so percent signs in a path or in file
// content come out as they are.
void exit_with_diagnostic(const varsko_crystal::xyz_error &e) {
    std::fflush(stdout);
    const std::string text = diagnostic(e);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(exit_status(e));
}

}  // namespace atomfile_c_binding

// The path is used whole, however long; the reader drops its trailing blanks. No exception
// leaves this function: every failure ends the process with a message and a status.
void c_read_xyz(const char *xyz_file_in_c) {
    try {
        // A string_view cannot be built from a null pointer, so null becomes an empty view. The
        // view borrows the caller's bytes, which must stay unchanged during the read.
        const std::string_view xyz_file_in
            = xyz_file_in_c != nullptr ? std::string_view(xyz_file_in_c) : std::string_view();
        varsko_crystal::crystal cryst;
        varsko_crystal::read_xyz(cryst, xyz_file_in);
        cryst.release();
    } catch (const varsko_crystal::xyz_error &e) {
        atomfile_c_binding::exit_with_diagnostic(e);
    } catch (const std::bad_alloc &) {
        // Must come before the std::exception handler, which would also match bad_alloc and end
        // with status 2 instead of 1.
        atomfile_c_binding::exit_with_message(std::strerror(ENOMEM), 1);
    } catch (const std::exception &e) {
        atomfile_c_binding::exit_with_message(e.what(), 2);
    } catch (...) {
        atomfile_c_binding::exit_with_message("unknown failure while reading the file", 2);
    }
}
