// The request layer as Python calls it: GET, POST and a link's end through the shared session,
// with the header sets and bodies that Python hands over.
#include "Bindings.h"

#include <coursekit/utils.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>

namespace coursekit::python {

std::string text_of(const py::handle& value, const char* what) {
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value))
        throw py::type_error(std::string(what) + " must be a str, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    return value.cast<std::string>();
}

namespace {

// Pairs from a mapping (its items) or from an iterable of two-item sequences.
template <typename Add>
void each_pair(const py::handle& source, const char* what, Add add) {
    const py::object items =
        py::hasattr(source, "items") ? source.attr("items")() : py::reinterpret_borrow<py::object>(source);
    for (const py::handle pair : items) {
        const auto seq = py::reinterpret_borrow<py::sequence>(pair);
        if (!py::isinstance<py::sequence>(pair) || py::len(seq) != 2)
            throw py::type_error(std::string(what) + " must map texts to texts");
        add(text_of(seq[0], what), text_of(seq[1], what));
    }
}

Body body_from(const py::handle& source) {
    if (source.is_none()) return std::string();
    if (py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source)) return source.cast<std::string>();
    FormData form;
    each_pair(source, "data",
              [&](std::string name, std::string value) { form.emplace_back(std::move(name), std::move(value)); });
    return form;
}

}  // namespace

std::optional<Headers> headers_from(const py::handle& source) {
    if (source.is_none()) return std::nullopt;
    Headers headers;
    each_pair(source, "headers", [&](std::string name, std::string value) { headers.set(name, std::move(value)); });
    return headers;
}

py::dict headers_to(const Headers& headers) {
    py::dict out;
    for (const auto& [name, value] : headers.entries()) out[py::str(name)] = py::str(value);
    return out;
}

void bind_requests(py::module_& m) {
    m.def(
        "doGet",
        [](const std::string& url, const py::handle& headers, bool ifFullBack) -> py::object {
            const auto set = headers_from(headers);
            if (ifFullBack) return py::cast(doGet(url, set, coursekit::ifFullBack));
            return py::cast(doGet(url, set));
        },
        py::arg("url"), py::arg("headers") = py::none(), py::arg("ifFullBack") = false,
        "GET through the shared session: the body, or the whole Response with ifFullBack; None on failure.");
    m.def(
        "doPost",
        [](const std::string& url, const py::handle& headers, const py::handle& data, bool ifFullBack) -> py::object {
            const auto set = headers_from(headers);
            const Body body = body_from(data);
            if (ifFullBack) return py::cast(doPost(url, set, body, coursekit::ifFullBack));
            return py::cast(doPost(url, set, body));
        },
        py::arg("url"), py::arg("headers") = py::none(), py::arg("data") = py::none(), py::arg("ifFullBack") = false,
        "POST through the shared session; data is a str, bytes, or form fields (a mapping or pairs).");
    m.def(
        "direct_url",
        [](const std::string& old_url, const py::handle& headers, bool ifLoop) {
            return direct_url(old_url, headers_from(headers).value_or(Headers{}), ifLoop);
        },
        py::arg("old_url"), py::arg("headers") = py::none(), py::arg("ifLoop") = false,
        "Where a link finally leads; '' on failure.");
    m.def(
        "encrypt_des", [](const std::string& msg, const std::string& key) { return encrypt_des(msg, key); },
        py::arg("msg"), py::arg("key"));
}

}  // namespace coursekit::python
