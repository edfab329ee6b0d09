#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "crystal/crystal.hpp"
#include "crystal/list_output.hpp"

namespace varsko_crystal {
namespace {

struct file_closer {
    void operator()(std::FILE *f) const {
        std::fclose(f);
    }
};

// One list-directed line: every item is preceded by one blank (the first by the line's
// leading blank), and the line ends with a line feed.
class line {
public:
    line &text(std::string_view s) {
        buf_ += ' ';
        buf_.append(s.data(), s.size());
        return *this;
    }
    line &real(double v) {
        buf_ += ' ';
        const std::size_t at = buf_.size();
        buf_.resize(at + real_field_width);
        put_real(&buf_[at], v);
        return *this;
    }
    line &integer(std::int32_t v) {
        buf_ += ' ';
        const std::size_t at = buf_.size();
        buf_.resize(at + integer_field_width);
        put_integer(&buf_[at], v);
        return *this;
    }
    const std::string &end() {
        buf_ += '\n';
        return buf_;
    }

private:
    std::string buf_;
};

}  // namespace

void write_blocks(const crystal &cryst, write_sink sink, void *context) {
    const std::size_t n = cryst.natom > 0 ? static_cast<std::size_t>(cryst.natom) : 0;
    if (n > 0
        && (!cryst.name.allocated() || cryst.name.size() < n || !cryst.xyz.allocated()
            || cryst.extent() < n)) {
        throw std::invalid_argument("write_xyz: the record holds fewer than natom atoms");
    }
    std::string out = line().integer(cryst.natom).end();
    const auto &c = cryst.cell;
    out += line()
               .text("cell: ")
               .real(c[0][0])
               .text(" ")
               .real(c[0][1])
               .text(" ")
               .real(c[0][2])
               .text(" | ")
               .real(c[1][0])
               .text(" ")
               .real(c[1][1])
               .text(" ")
               .real(c[1][2])
               .text(" | ")
               .real(c[2][0])
               .text(" ")
               .real(c[2][1])
               .text(" ")
               .real(c[2][2])
               .end();
    const element_symbol *name = cryst.name.data();
    for (std::size_t i = 1; i <= n; ++i) {
        const auto at = static_cast<std::int32_t>(i);
        out += line()
                   .text(std::string_view(name[i - 1].data(), 2))
                   .real(cryst.coord(at, 1))
                   .real(cryst.coord(at, 2))
                   .real(cryst.coord(at, 3))
                   .end();
        if (out.size() >= (std::size_t(1) << 16)) {
            sink(context, out.data(), out.size());
            out.clear();
        }
    }
    sink(context, out.data(), out.size());
}

void write_xyz(const crystal &cryst, std::string_view filename) {
    const std::size_t n = cryst.natom > 0 ? static_cast<std::size_t>(cryst.natom) : 0;
    if (n > 0
        && (!cryst.name.allocated() || cryst.name.size() < n || !cryst.xyz.allocated()
            || cryst.extent() < n)) {
        throw std::invalid_argument("write_xyz: the record holds fewer than natom atoms");
    }
    std::size_t end = filename.size();
    while (end > 0 && filename[end - 1] == ' ')
        --end;
    const std::string path(filename.substr(0, end));
    if (path.find('\0') != std::string::npos) {
        throw xyz_error::open_failure(path, writer_unit, EINVAL, __FILE__, __LINE__);
    }
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "w"));
    if (!f)
        throw xyz_error::open_failure(path, writer_unit, errno, __FILE__, __LINE__);
    struct target {
        std::FILE *f;
        const std::string &path;
    } to{f.get(), path};
    write_blocks(
        cryst,
        [](void *context, const char *data, std::size_t size) {
            const auto &t = *static_cast<const target *>(context);
            if (std::fwrite(data, 1, size, t.f) != size)
                throw xyz_error::io_failure(t.path, writer_unit, errno, __FILE__, __LINE__);
        },
        &to);
    if (std::fclose(f.release()) != 0) {
        throw xyz_error::io_failure(path, writer_unit, errno, __FILE__, __LINE__);
    }
}

}  // namespace varsko_crystal
