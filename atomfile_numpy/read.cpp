#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include "python/lock_release.hpp"
#include "python/read_xyz.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atomfile_numpy {

py::bytes path_bytes(py::handle path, const char *function, py::object &shown) {
    const bool text = PyUnicode_Check(path.ptr()) || PyBytes_Check(path.ptr());
    if (!text
        && !PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(path.ptr())),
                                   "__fspath__")) {
        throw py::type_error(std::string(function)
                             + "(): path must be str, bytes or os.PathLike, not "
                             + Py_TYPE(path.ptr())->tp_name);
    }
    shown = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!shown) {
        throw py::error_already_set();
    }
    py::bytes bytes;
    if (PyUnicode_Check(shown.ptr())) {
        bytes = py::reinterpret_steal<py::bytes>(
            PyUnicode_AsEncodedString(shown.ptr(), "utf-8", "surrogateescape"));
        if (!bytes) {
            throw py::error_already_set();
        }
    } else {
        bytes = py::reinterpret_borrow<py::bytes>(shown);
    }
    if (std::memchr(PyBytes_AS_STRING(bytes.ptr()),
                    '\0',
                    static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())))
        != nullptr) {
        // As Python's own file functions do, rather than cutting the path at the NUL.
        throw py::value_error("embedded null byte");
    }
    return bytes;
}

namespace {

std::string_view view(const py::bytes &b) {
    return std::string_view(PyBytes_AS_STRING(b.ptr()),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// The reads run without the lock, once the interpreter waits for them at exit.
void wait_at_exit() {
    if (atomfile_python::register_exit_wait() < 0) {
        throw py::error_already_set();
    }
}

}  // namespace

Structure read_xyz(py::handle path) {
    wait_at_exit();
    py::object shown;
    const py::bytes name = path_bytes(path, "read_xyz", shown);
    auto record = std::make_unique<varsko_crystal::crystal>();
    try {
        // The record is this call's own and the bytes object is held: nothing the reader
        // touches needs the lock, which the check takes back to run the signal handlers. The
        // file may be a pipe that another thread of the process feeds: a fork does not wait.
        const atomfile_python::lock_release unlocked(atomfile_python::unguarded_by_fork);
        varsko_crystal::read_xyz(*record, view(name), atomfile_python::check_signals);
    } catch (...) {
        atomfile_python::raise_current_error(shown.ptr());
        throw py::error_already_set();
    }
    return structure_of(std::move(record));
}

std::vector<Structure> read_frames(py::handle path) {
    Frames frames(path, "read_frames");
    std::vector<Structure> all;
    for (;;) {
        Structure s = frames.next();
        if (!s.positions)
            return all;
        all.push_back(std::move(s));
    }
}

Frames::Frames(py::handle path, const char *function) {
    wait_at_exit();
    const py::bytes name = path_bytes(path, function, shown_);
    try {
        std::unique_ptr<varsko_crystal::xyz_frames> opened;
        {
            // Opening a pipe waits for its writer, maybe another thread: a fork does not wait.
            const atomfile_python::lock_release unlocked(atomfile_python::unguarded_by_fork);
            opened = std::make_unique<varsko_crystal::xyz_frames>(view(name),
                                                                  atomfile_python::check_signals);
        }
        frames_ = std::move(opened);
    } catch (...) {
        atomfile_python::raise_current_error(shown_.ptr());
        throw py::error_already_set();
    }
}

Structure Frames::next() {
    if (busy_) {
        // Another thread, or a signal handler run between two reads of the file, asks for the
        // next block while this one is read.
        throw py::value_error("iter_frames(): the next block is already being read");
    }
    if (!frames_)
        return Structure();
    auto record = std::make_unique<varsko_crystal::crystal>();
    busy_ = true;
    bool more = false;
    try {
        // The file's reader is only this object's, and busy_ keeps every other caller out of
        // it; the record is this call's own. A fork does not wait for the read (a pipe's).
        const atomfile_python::lock_release unlocked(atomfile_python::unguarded_by_fork);
        more = frames_->next(*record);
    } catch (...) {
        busy_ = false;
        close_after_ = false;
        frames_.reset();
        atomfile_python::raise_current_error(shown_.ptr());
        throw py::error_already_set();
    }
    busy_ = false;
    if (!more || close_after_) {
        close_after_ = false;
        frames_.reset();
        if (!more)
            return Structure();
    }
    return structure_of(std::move(record));
}

void Frames::close() {
    if (busy_) {
        close_after_ = true;
    } else {
        frames_.reset();
    }
}

Structure structure_of(std::unique_ptr<varsko_crystal::crystal> record) {
    const auto n = static_cast<py::ssize_t>(record->natom);
    Structure s;
    s.natom = n;

    py::array_t<double> cell({3, 3});
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            cell.mutable_at(i, j) = record->cell[i][j];
        }
    }
    s.cell = cell;

    // One str object per element, shared by every atom of that element.
    const symbol_numbers numbers_of;
    std::array<py::object, 119> names;
    py::array_t<std::int64_t> numbers(std::vector<py::ssize_t>{n});
    py::list symbols(n);
    std::int64_t *z = numbers.mutable_data();
    const varsko_crystal::element_symbol *name = record->name.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::int32_t number = numbers_of(name[i][0], name[i][1]);
        z[i] = number;
        py::object &text = names[static_cast<std::size_t>(number)];
        if (!text) {
            text = py::str(name[i].data(), name[i][1] == ' ' ? 1 : 2);
        }
        PyList_SET_ITEM(symbols.ptr(), i, text.inc_ref().ptr());
    }
    s.numbers = std::move(numbers);
    s.symbols = std::move(symbols);
    record->name.deallocate();

    // The coordinates stay where the reader put them (column by column); the array is a view
    // that owns the record.
    double *xyz = record->xyz.data();
    py::capsule owner(record.release(),
                      [](void *p) { delete static_cast<varsko_crystal::crystal *>(p); });
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    s.positions = py::array_t<double>({n, py::ssize_t(3)}, {item, n * item}, xyz, owner);
    return s;
}

}  // namespace atomfile_numpy
