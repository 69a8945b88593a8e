// What a run reports: the report format, the one JSON document of coursekit run --json, and the
// arguments the run was given.
#include "Bindings.h"

#include <coursekit/report.h>

#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include <string>

namespace coursekit::python {

namespace {

// A Python value as JSON: None, bool, int, float, str (and bytes, as UTF-8), mappings with str
// keys, and sequences. Texts go over as their UTF-8 with lone surrogates as they stand, which
// the writer shows as U+FFFD.
nlohmann::json py_to_json(const py::handle& value, int depth = 0) {
    constexpr int deepest = 500;  // a list that holds itself would otherwise never end
    if (depth > deepest) throw py::value_error("report_json: nested deeper than 500 levels, or circular");
    if (value.is_none()) return nullptr;
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) {
        try {
            return value.cast<long long>();
        } catch (const py::cast_error&) {
            PyErr_Clear();
            const double wide = PyLong_AsDouble(value.ptr());  // past 64 bits, as a number all the same
            if (wide == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            return wide;
        }
    }
    if (py::isinstance<py::float_>(value)) return value.cast<double>();  // nan and inf: null
    if (py::isinstance<py::str>(value)) {
        const py::object raw =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
        if (!raw) throw py::error_already_set();
        return raw.cast<std::string>();
    }
    if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
    const py::module_ abc = py::module_::import("collections.abc");
    if (py::isinstance(value, abc.attr("Mapping"))) {
        nlohmann::json out = nlohmann::json::object();
        for (const py::handle key : value) {
            if (!py::isinstance<py::str>(key))
                throw py::type_error("report_json: the keys of a mapping must be str, not " +
                                     py::str(key.get_type().attr("__name__")).cast<std::string>());
            out[py_to_json(key, depth + 1).get<std::string>()] = py_to_json(value[key], depth + 1);
        }
        return out;
    }
    if (py::isinstance(value, abc.attr("Sequence")) || py::isinstance<py::iterator>(value)) {
        nlohmann::json out = nlohmann::json::array();
        for (const py::handle item : value) out.push_back(py_to_json(item, depth + 1));
        return out;
    }
    throw py::type_error("report_json: a " + py::str(value.get_type().attr("__name__")).cast<std::string>() +
                         " is not JSON");
}

}  // namespace

void bind_reporting(py::module_& m) {
    m.def(
        "report_format", [] { return coursekit::report_format() == coursekit::ReportFormat::json ? "json" : "text"; },
        "\"json\" under coursekit run --json (one JSON document on standard output), else \"text\".");
    m.def(
        "report_json",
        [](const py::handle& value) {
            const nlohmann::json document = py_to_json(value);
            flush_stdout();
            coursekit::report_json(document);
        },
        py::arg("value"),
        "Writes value (None, bool, int, float, str, dicts and lists of them) as the run's one JSON "
        "document on standard output: valid for any text, and with whatever a terminal would act on "
        "written as \\uXXXX.");
    m.def("plugin_arguments", &coursekit::plugin_arguments,
          "The arguments after ENTRY of coursekit run; empty in the menu.");
}

}  // namespace coursekit::python
