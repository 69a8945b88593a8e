// The module's records: the chapter units and items (dicts with their keys as attributes too),
// and the whole answer of a request with its cookies.
#include "Bindings.h"
#include "ModulePython.h"

#include <coursekit/classis/Course.h>
#include <coursekit/response.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <string>
#include <type_traits>
#include <vector>

namespace coursekit::python {

namespace {

// Chapter units and items are dicts with their keys as attributes too (ChapterUnit, ChapterItem
// of the module), so that both item['depth'] and item.depth read.
template <typename T>
T field(const py::handle& record, const char* key, const char* what) {
    py::object value;
    try {
        value = record[py::str(key)];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_TypeError)) throw;
        throw py::type_error(std::string(what) + " needs the key '" + key + "'");
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (!py::isinstance<py::bool_>(value))
            throw py::type_error(std::string(what) + "['" + key + "'] must be a bool");
    } else if constexpr (std::is_integral_v<T>) {
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
            throw py::type_error(std::string(what) + "['" + key + "'] must be an int");
    } else {
        if (!py::isinstance<py::str>(value)) throw py::type_error(std::string(what) + "['" + key + "'] must be a str");
    }
    return value.cast<T>();
}

py::object item_to_py(const ChapterItem& i) {
    return py::module_::import("coursekit")
        .attr("ChapterItem")(py::arg("name") = i.name, py::arg("depth") = i.depth,
                             py::arg("knowledge_id") = i.knowledge_id, py::arg("job_count") = i.job_count,
                             py::arg("available") = i.available);
}

ChapterItem item_from(const py::handle& record) {
    return {field<std::string>(record, "name", "a chapter item"), field<int>(record, "depth", "a chapter item"),
            field<std::string>(record, "knowledge_id", "a chapter item"),
            field<long long>(record, "job_count", "a chapter item"),
            field<bool>(record, "available", "a chapter item")};
}

}  // namespace

py::list items_to_py(const std::vector<ChapterItem>& items) {
    py::list out;
    for (const auto& i : items) out.append(item_to_py(i));
    return out;
}

std::vector<ChapterItem> items_from(const py::handle& list) {
    std::vector<ChapterItem> out;
    for (const py::handle record : list) out.push_back(item_from(record));
    return out;
}

py::list units_to_py(const std::vector<ChapterUnit>& units) {
    py::list out;
    const py::object unit_type = py::module_::import("coursekit").attr("ChapterUnit");
    for (const auto& u : units)
        out.append(unit_type(py::arg("catalog_name") = u.catalog_name,
                             py::arg("child_chapter") = items_to_py(u.child_chapter)));
    return out;
}

std::vector<ChapterUnit> units_from(const py::handle& list) {
    std::vector<ChapterUnit> out;
    for (const py::handle record : list) {
        py::object children;
        try {
            children = record[py::str("child_chapter")];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_TypeError)) throw;
            throw py::type_error("a chapter unit needs the key 'child_chapter'");
        }
        out.push_back({field<std::string>(record, "catalog_name", "a chapter unit"), items_from(children)});
    }
    return out;
}

void bind_records(py::module_& m) {
    py::class_<Cookie>(m, "Cookie")
        .def_readonly("name", &Cookie::name)
        .def_readonly("value", &Cookie::value)
        .def("__repr__",
             [](const Cookie& c) { return "Cookie(name=" + py::repr(py::str(c.name)).cast<std::string>() + ")"; });
    py::class_<Response>(m, "Response", "A whole answer of the platform.")
        .def_readonly("status_code", &Response::status_code)
        .def_readonly("url", &Response::url)
        .def_property_readonly("headers", [](const Response& r) { return headers_to(r.headers); })
        .def_readonly("cookies", &Response::cookies)
        .def_readonly("text", &Response::text)
        .def("__repr__", [](const Response& r) {
            return "<Response " + std::to_string(r.status_code) + " " + py::repr(py::str(r.url)).cast<std::string>() +
                   ">";
        });
    py::exec(code::chapter_records, m.attr("__dict__"));
}

}  // namespace coursekit::python
