#include "atomfile_numpy/structure.hpp"

#include <pybind11/numpy.h>

#include "python/read_xyz.hpp"

#include <memory>
#include <vector>

namespace atomfile_numpy {

symbol_numbers::symbol_numbers() {
    table_.initialize();
    for (const varsko_crystal::element &e : table_.elements) {
        by_symbol_[static_cast<unsigned char>(e.symbol[0]) * 128
                   + static_cast<unsigned char>(e.symbol[1])]
            = static_cast<std::uint8_t>(e.number);
    }
}

Structure read_xyz(py::handle path) {
    auto record = std::make_unique<varsko_crystal::crystal>();
    if (!atomfile_python::read_record(path.ptr(), *record)) {
        throw py::error_already_set();
    }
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
    s.numbers = numbers;
    s.symbols = symbols;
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
