#include "binding/atomfile_c_binding.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "crystal/crystal.hpp"

namespace atomfile_c_binding {

void exit_with_diagnostic(const varsko_crystal::xyz_error &e) {
    std::fflush(stdout);
    const std::string text = e.diagnostic();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(e.exit_status());
}

}  // namespace atomfile_c_binding

// The path is used whole, however long; the reader drops its trailing blanks.
void c_read_xyz(const char *xyz_file_in_c) {
    const std::string_view xyz_file_in
        = xyz_file_in_c != nullptr ? std::string_view(xyz_file_in_c) : std::string_view();
    varsko_crystal::crystal cryst;
    try {
        varsko_crystal::read_xyz(cryst, xyz_file_in);
    } catch (const varsko_crystal::xyz_error &e) {
        atomfile_c_binding::exit_with_diagnostic(e);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s\n", std::strerror(ENOMEM));
        std::exit(1);
    }
    cryst.release();
}
