// Parsed pages and XPath: HtmlDocument, Node, xpath_first and xpath_all, and lxml's trees asked
// through their own xpath method.
#include "Bindings.h"

#include <coursekit/html.h>

#include <pybind11/stl.h>

#include <string>

namespace coursekit::python {

namespace {

QueryResult query_from(const py::handle& element) {
    if (py::isinstance<HtmlDocument>(element)) return QueryResult(element.cast<const HtmlDocument&>());
    if (py::isinstance<Node>(element)) return QueryResult(element.cast<Node>());
    if (py::isinstance<py::bool_>(element))
        throw py::type_error("element must be an HtmlDocument, a Node, a str or an int");
    if (py::isinstance<py::int_>(element)) return QueryResult(element.cast<long long>());
    if (py::isinstance<py::str>(element)) return QueryResult(element.cast<std::string>());
    throw py::type_error(
        "element must be an HtmlDocument, a Node, a str, an int or a tree with an xpath method (lxml)");
}

py::object query_to(const QueryResult& result) {
    if (result.is_node()) return py::cast(result.node());
    if (result.is_number()) return py::int_(result.number());
    return py::str(result.text());
}

// A tree of another parser that answers XPath as lxml does (lxml.html.fromstring, etree.HTML,
// an ElementTree): none of the module's own types, and an xpath method.
bool foreign_tree(const py::handle& element) {
    if (py::isinstance<HtmlDocument>(element) || py::isinstance<Node>(element) || py::isinstance<py::str>(element) ||
        py::isinstance<py::int_>(element))
        return false;
    return py::hasattr(element, "xpath") && PyCallable_Check(element.attr("xpath").ptr());
}

// lxml's refusal of an expression, when lxml is loaded at all.
bool lxml_xpath_error(const py::error_already_set& e) {
    const py::dict modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("lxml.etree")) return false;
    return e.matches(modules["lxml.etree"].attr("XPathError"));
}

py::object ask(const py::handle& tree, const std::string& path) {
    try {
        return tree.attr("xpath")(path);
    } catch (const py::error_already_set& e) {
        if (lxml_xpath_error(e)) throw XPathError("XPath 表达式无效: \"" + path + "\" (" + e.what() + ")");
        throw;
    }
}

// The single-match rule on lxml's answers: a string result as a str; the one member of a
// node-set, an element as the element and an attribute or text as a str; the empty text for no
// member or several; a number or truth value as XPath's string() of it, as the own pages give.
py::object foreign_xpath_first(const py::handle& tree, const std::string& path) {
    // a plain str, not lxml's smart one, which holds on to its element and so to the whole tree
    const auto plain = [](const py::handle& text) {
        return py::reinterpret_steal<py::object>(PyUnicode_FromObject(text.ptr()));
    };
    const py::object answer = ask(tree, path);
    if (py::isinstance<py::str>(answer)) return plain(answer);
    if (py::isinstance<py::list>(answer)) {
        const auto members = answer.cast<py::list>();
        if (members.size() != 1) return py::str("");
        const py::object only = members[0];
        if (py::isinstance<py::str>(only)) return plain(only);
        return only;
    }
    if (py::isinstance<py::bool_>(answer) || py::isinstance<py::float_>(answer))
        return plain(ask(tree, "string(" + path + ")"));
    throw py::type_error("the xpath method of a " + py::str(tree.get_type().attr("__name__")).cast<std::string>() +
                         " answered with a " + py::str(answer.get_type().attr("__name__")).cast<std::string>() +
                         ", not as lxml does");
}

}  // namespace

void bind_pages(py::module_& m) {
    py::class_<Node>(m, "Node", "A node of a parsed page.")
        .def("text", &Node::text, "The text of the node and its descendants.");
    py::class_<HtmlDocument>(m, "HtmlDocument", "A parsed HTML page.")
        .def_static(
            "parse", [](const std::string& html) { return HtmlDocument::parse(html); }, py::arg("html"))
        .def("root", &HtmlDocument::root);
    m.def(
        "xpath_first",
        [](const py::handle& element, const std::string& path) {
            if (foreign_tree(element)) return foreign_xpath_first(element, path);
            return query_to(xpath_first(query_from(element), path));
        },
        py::arg("element"), py::arg("path"),
        "One XPath question, one answer: a Node, a str ('' for no single match) or an int given as element. "
        "An lxml element or tree (lxml.html.fromstring, etree.HTML) is asked by lxml, and an element "
        "comes back as lxml's.");
    m.def(
        "xpath_all",
        [](const py::handle& element, const std::string& path) {
            if (foreign_tree(element))
                throw py::type_error(
                    "xpath_all takes an HtmlDocument or a Node; an lxml tree answers with its own "
                    "xpath method");
            return xpath_all(query_from(element), path);
        },
        py::arg("element"), py::arg("path"));
}

}  // namespace coursekit::python
