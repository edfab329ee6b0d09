// The argument checks of the module's functions (check_arguments). atomfile_numpy has the
// same checks in atomfile_numpy/arguments.cpp: the companions share no code.
#include "linops_numpy/arguments.hpp"
#include "contract/pybind11_internals.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varsko::linops_numpy {

namespace {

struct checked_function {
    pybind11_internals::function_parameters parameters;
    std::vector<std::string> annotations;  // each parameter's type in the signature
    std::unordered_map<std::string, std::string> hints;
    py::object result_type;  // none: the result as it is
    PyCFunctionWithKeywords dispatcher = nullptr;
};

// By the capsule of the function record, the self of the function's calls. Never destroyed: a
// call may come while the interpreter finalises.
std::unordered_map<PyObject *, checked_function> &checked() {
    static auto *functions = new std::unordered_map<PyObject *, checked_function>();
    return *functions;
}

// Each parameter's type in pybind11's signature "(a: object, *, b: bool = False) -> object".
std::vector<std::string> annotations_of(const std::string &signature, std::size_t count) {
    std::vector<std::string> found;
    const std::size_t close = signature.rfind(") -> ");
    if (signature.empty() || signature[0] != '(' || close == std::string::npos) {
        return found;
    }
    std::vector<std::string> pieces(1);
    int depth = 0;
    for (std::size_t k = 1; k < close; ++k) {
        const char c = signature[k];
        depth += (c == '[' || c == '(') ? 1 : (c == ']' || c == ')') ? -1 : 0;
        if (depth == 0 && c == ',' && k + 1 < close && signature[k + 1] == ' ') {
            pieces.emplace_back();
            ++k;
        } else {
            pieces.back() += c;
        }
    }
    for (const std::string &piece : pieces) {
        const std::size_t colon = piece.find(": ");
        if (colon == std::string::npos) {
            continue;  // "*"
        }
        const std::size_t equals = piece.find(" = ", colon);
        found.push_back(piece.substr(
            colon + 2, equals == std::string::npos ? std::string::npos : equals - colon - 2));
    }
    if (found.size() != count) {
        found.assign(count, "object");
    }
    return found;
}

// 'a', 'a' and 'b', 'a', 'b' and 'c' as CPython lists missing arguments.
std::string quoted_list(const std::vector<std::string> &names) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) {
            text += names.size() > 2 ? (k + 1 == names.size() ? ", and " : ", ") : " and ";
        }
        text += "'" + names[k] + "'";
    }
    return text;
}

// The message of a call whose arguments do not fit the parameters, or "" when they fit.
// `values` gets the argument of each parameter (null where the default holds).
std::string argument_error(const checked_function &f,
                           PyObject *args,
                           PyObject *kwargs,
                           std::vector<PyObject *> &values) {
    const auto &p = f.parameters;
    const std::string name = p.name + "()";
    const std::size_t given
        = args == nullptr ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    values.assign(p.names.size(), nullptr);
    if (given > p.positional) {
        std::size_t required = 0;
        while (required < p.positional && !p.has_default[required]) {
            ++required;
        }
        std::string takes = required == p.positional ? std::to_string(p.positional)
                                                     : "from " + std::to_string(required) + " to "
                                                           + std::to_string(p.positional);
        std::string text = name + " takes " + takes + " positional argument"
                           + (p.positional == 1 && required == p.positional ? "" : "s") + " but "
                           + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
        if (p.positional < p.names.size()) {
            std::vector<std::string> keyword_only(
                p.names.begin() + static_cast<std::ptrdiff_t>(p.positional), p.names.end());
            text += " (" + quoted_list(keyword_only) + (keyword_only.size() == 1 ? " is" : " are")
                    + " keyword-only)";
        }
        return text;
    }
    for (std::size_t k = 0; k < given; ++k) {
        values[k] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(k));
    }
    if (kwargs != nullptr) {
        PyObject *key = nullptr;
        PyObject *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                return "keywords must be strings";
            }
            const std::string keyword = py::reinterpret_borrow<py::str>(key).cast<std::string>();
            std::size_t k = 0;
            while (k < p.names.size() && p.names[k] != keyword) {
                ++k;
            }
            if (k == p.names.size()) {
                std::string text = name + " got an unexpected keyword argument '";
                text += keyword;
                text += '\'';
                auto hint = f.hints.find(keyword);
                if (hint != f.hints.end()) {
                    text += ": " + hint->second;
                }
                return text;
            }
            if (values[k] != nullptr) {
                std::string text = name + " got multiple values for argument '";
                text += keyword;
                text += '\'';
                return text;
            }
            values[k] = value;
        }
    }
    std::vector<std::string> missing_positional;
    std::vector<std::string> missing_keyword;
    for (std::size_t k = 0; k < p.names.size(); ++k) {
        if (values[k] == nullptr && !p.has_default[k]) {
            (k < p.positional ? missing_positional : missing_keyword).push_back(p.names[k]);
        }
    }
    if (!missing_positional.empty()) {
        return name + " missing " + std::to_string(missing_positional.size())
               + " required positional argument" + (missing_positional.size() == 1 ? "" : "s")
               + ": " + quoted_list(missing_positional);
    }
    if (!missing_keyword.empty()) {
        return name + " missing " + std::to_string(missing_keyword.size())
               + " required keyword-only argument" + (missing_keyword.size() == 1 ? "" : "s")
               + ": " + quoted_list(missing_keyword);
    }
    return "";
}

// Whether pybind11 converts `value` to the C++ type that `annotation` names: the types it
// names plainly (bool, int, float, str) and its registered classes ("module.Class"); true for
// any other.
bool converts(const std::string &annotation, py::handle value) {
    try {
        if (annotation == "bool") {
            value.cast<bool>();
        } else if (annotation == "int") {
            value.cast<long long>();
        } else if (annotation == "float") {
            value.cast<double>();
        } else if (annotation == "str") {
            value.cast<std::string>();
        } else if (annotation != "object" && annotation.find('[') == std::string::npos) {
            const std::size_t dot = annotation.rfind('.');
            if (dot == std::string::npos) {
                return true;
            }
            py::object type = py::module_::import(annotation.substr(0, dot).c_str())
                                  .attr(annotation.substr(dot + 1).c_str());
            return py::isinstance(value, type);
        }
    } catch (const py::cast_error &) {
        return false;
    } catch (const py::error_already_set &) {
        return true;  // a class that cannot be looked up: no claim about it
    }
    return true;
}

// Replaces pybind11's text for arguments its casters refused (which lists the repr of every
// argument) with the first argument that does not convert and its type, or the types alone.
void name_refused_argument(const checked_function &f, const std::vector<PyObject *> &values) {
    const std::string name = f.parameters.name + "()";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != nullptr && !converts(f.annotations[k], values[k])) {
            PyErr_Format(PyExc_TypeError,
                         "%s argument '%s' must be %s, not %s",
                         name.c_str(),
                         f.parameters.names[k].c_str(),
                         f.annotations[k].c_str(),
                         Py_TYPE(values[k])->tp_name);
            return;
        }
    }
    std::string types;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != nullptr) {
            types += (types.empty() ? "" : ", ") + f.parameters.names[k] + "="
                     + Py_TYPE(values[k])->tp_name;
        }
    }
    PyErr_Format(PyExc_TypeError,
                 "%s got arguments of types it does not take (%s); it takes %s%s",
                 name.c_str(),
                 types.c_str(),
                 f.parameters.name.c_str(),
                 f.parameters.signature.c_str());
}

// True when the error set is pybind11's own for casters that refused the arguments of `f`.
bool casters_refused(const checked_function &f) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
        return false;
    }
    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    bool refused = false;
    // The value is the message itself where the error was never normalised, and the exception
    // (whose str is the message) on CPython 3.12 and later, which always normalise it.
    PyObject *message = value == nullptr         ? nullptr
                        : PyUnicode_Check(value) ? (Py_INCREF(value), value)
                                                 : PyObject_Str(value);
    if (message != nullptr) {
        const std::string prefix = f.parameters.name + "(): incompatible function arguments.";
        const char *text = PyUnicode_AsUTF8(message);
        refused = text != nullptr && std::string(text).rfind(prefix, 0) == 0;
        Py_DECREF(message);
    }
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();  // from str() or the UTF-8 of the message: the original error stands
    }
    if (refused) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        PyErr_Restore(type, value, traceback);
    }
    return refused;
}

PyObject *checked_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    auto found = checked().find(self);
    if (found == checked().end()) {
        PyErr_SetString(PyExc_SystemError, "linops_numpy: a checked function lost its record");
        return nullptr;
    }
    const checked_function &f = found->second;
    try {
        std::vector<PyObject *> values;
        const std::string error = argument_error(f, args, kwargs, values);
        if (!error.empty()) {
            PyErr_SetString(PyExc_TypeError, error.c_str());
            return nullptr;
        }
        PyObject *result = f.dispatcher(self, args, kwargs);
        if (result == nullptr) {
            if (casters_refused(f)) {
                name_refused_argument(f, values);
            }
            return nullptr;
        }
        if (!f.result_type.is_none() && PyTuple_CheckExact(result)
            && PyTuple_GET_SIZE(result) == 2) {
            py::object pair = py::reinterpret_steal<py::object>(result);
            return f.result_type(*pair).release().ptr();
        }
        return result;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

void check_arguments(py::module_ &m,
                     const std::vector<keyword_hint> &hints,
                     const std::vector<named_result> &results) {
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        pybind11_internals::function_parameters parameters;
        if (!pybind11_internals::named_parameters(item.second, parameters)) {
            continue;
        }
        PyObject *self = PyCFunction_GET_SELF(item.second.ptr());
        if (checked().count(self) != 0) {
            continue;
        }
        checked_function f;
        f.annotations = annotations_of(parameters.signature, parameters.names.size());
        f.parameters = std::move(parameters);
        for (const keyword_hint &h : hints) {
            if (h.function == f.parameters.name) {
                f.hints[h.keyword] = h.hint;
            }
        }
        f.result_type = py::none();
        for (const named_result &r : results) {
            if (r.function == f.parameters.name) {
                f.result_type = r.type;
            }
        }
        f.dispatcher = pybind11_internals::replace_dispatcher(item.second, &checked_call);
        checked().emplace(self, std::move(f));
    }
}

}  // namespace varsko::linops_numpy
