#include "Bindings.h"

#include <coursekit/classis/Course.h>
#include <coursekit/classis/SelfException.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/html.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>
#include <coursekit/utils.h>

#include <pybind11/embed.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <type_traits>

namespace coursekit::python {

void flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}

namespace {

// The module's exception types; the module lives as long as the interpreter.
struct ExceptionTypes {
    PyObject* error = nullptr;
    PyObject* login = nullptr;
    PyObject* request = nullptr;
    PyObject* xpath = nullptr;
    PyObject* config = nullptr;
    PyObject* input_ended = nullptr;
} types;

PyObject* new_exception(py::module_& m, const char* name, PyObject* base, const char* doc) {
    const std::string qualified = std::string("coursekit.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (!type) throw py::error_already_set();
    m.add_object(name, py::handle(type));  // the module takes a reference of its own
    return type;
}

std::string text_of(const py::handle& value, const char* what) {
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value))
        throw py::type_error(std::string(what) + " must be a str, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    return value.cast<std::string>();
}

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

Body body_from(const py::handle& source) {
    if (source.is_none()) return std::string();
    if (py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source)) return source.cast<std::string>();
    FormData form;
    each_pair(source, "data",
              [&](std::string name, std::string value) { form.emplace_back(std::move(name), std::move(value)); });
    return form;
}

py::object json_to_py(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return py::none();
        case nlohmann::json::value_t::boolean: return py::bool_(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return py::int_(value.get<long long>());
        case nlohmann::json::value_t::number_unsigned: return py::int_(value.get<unsigned long long>());
        case nlohmann::json::value_t::number_float: return py::float_(value.get<double>());
        case nlohmann::json::value_t::string: return py::str(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::binary:
            return py::bytes(std::string(value.get_binary().begin(), value.get_binary().end()));
        case nlohmann::json::value_t::array: {
            py::list out;
            for (const auto& item : value) out.append(json_to_py(item));
            return out;
        }
        case nlohmann::json::value_t::object: {
            py::dict out;
            for (const auto& [key, item] : value.items()) out[py::str(key)] = json_to_py(item);
            return out;
        }
    }
    return py::none();
}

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

// config.yml's tree, live: the views of the module (ConfigMap, ConfigList) name a node by its
// path from the root and find it again at every use, so no view holds a node that a change
// elsewhere in the tree has moved.
using ConfigPath = std::vector<py::object>;  // str keys and int indices

ConfigPath path_of(const py::handle& path) {
    ConfigPath out;
    for (const py::handle step : path) out.push_back(py::reinterpret_borrow<py::object>(step));
    return out;
}

std::string path_text(const ConfigPath& path) {
    std::string out = "GloConfig.data";
    for (const auto& step : path) out += "[" + py::repr(step).cast<std::string>() + "]";
    return out;
}

ConfigNode& node_at(const ConfigPath& path) {
    ConfigNode* node = &GloConfig::data;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const py::object& step = path[i];
        if (node->is_map() && py::isinstance<py::str>(step)) {
            node = node->find(step.cast<std::string>());
            if (!node) throw py::key_error(path_text(ConfigPath(path.begin(), path.begin() + i + 1)));
        } else if (node->kind() == ConfigNode::Kind::List && py::isinstance<py::int_>(step)) {
            const auto index = step.cast<long long>();
            if (index < 0 || static_cast<std::size_t>(index) >= node->items().size())
                throw py::index_error(path_text(ConfigPath(path.begin(), path.begin() + i + 1)));
            node = &node->items()[static_cast<std::size_t>(index)];
        } else {
            throw py::key_error(path_text(ConfigPath(path.begin(), path.begin() + i + 1)) + " (no longer there)");
        }
    }
    return *node;
}

// The root before config.yml was read is null; a plug-in writing a first key makes it a map.
ConfigNode& map_at(const ConfigPath& path) {
    ConfigNode& node = node_at(path);
    if (path.empty() && node.kind() == ConfigNode::Kind::Null) node = ConfigNode::map();
    if (!node.is_map()) throw py::type_error(path_text(path) + " is not a mapping");
    return node;
}

ConfigNode& list_at(const ConfigPath& path) {
    ConfigNode& node = node_at(path);
    if (node.kind() != ConfigNode::Kind::List) throw py::type_error(path_text(path) + " is not a list");
    return node;
}

py::object scalar_value(const ConfigNode& node) {
    using Kind = ConfigNode::Kind;
    switch (node.kind()) {
        case Kind::Null: return py::none();
        case Kind::Bool: return py::bool_(node.as_bool());
        case Kind::Int: try { return py::module_::import("builtins").attr("int")(node.scalar(), 0);
            } catch (const py::error_already_set&) {
                return py::str(node.scalar());  // a YAML 1.1 form that Python does not read as a number
            }
        case Kind::Float: return py::float_(node.as_double());
        case Kind::Text: return py::str(node.scalar());
        case Kind::List:
        case Kind::Map: break;
    }
    throw py::type_error("not a scalar");
}

// The tree as plain Python values: dicts and lists.
py::object plain_value(const ConfigNode& node) {
    if (node.is_map()) {
        py::dict out;
        for (const auto& [key, value] : node.entries()) out[py::str(key)] = plain_value(value);
        return out;
    }
    if (node.kind() == ConfigNode::Kind::List) {
        py::list out;
        for (const auto& item : node.items()) out.append(plain_value(item));
        return out;
    }
    return scalar_value(node);
}

// A float as YAML 1.1 reads it back as the same float: a dot in every mantissa, .inf and .nan.
std::string yaml_float(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    std::string text = py::repr(py::float_(value)).cast<std::string>();
    const auto exponent = text.find_first_of("eE");
    if (text.substr(0, exponent).find('.') == std::string::npos)
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    return text;
}

// As deep as config.yml may nest, counted from its top.
constexpr int deepest_setting = 64;

// A text as config.yml can hold it: any but one with a NUL, which the reader refuses.
std::string text_for_file(const py::handle& text, const std::string& where) {
    std::string out = text.cast<std::string>();
    if (out.find('\0') != std::string::npos)
        throw py::value_error(where + ": config.yml cannot hold a text with a NUL character");
    return out;
}

// A Python value as a node of the tree; a type that config.yml cannot hold is a TypeError
// that names where it was to go, so nothing reaches the file that would not read back as it was.
ConfigNode node_from(const py::handle& value, const std::string& where, int depth = 0) {
    if (depth > deepest_setting)
        throw py::type_error(where + ": nested deeper than " + std::to_string(deepest_setting) + " levels");
    if (value.is_none()) return ConfigNode::null();
    if (py::isinstance<py::bool_>(value)) return ConfigNode::boolean(value.cast<bool>());
    // int's own digits: the str() of a subclass (an int-valued Enum's "Level.HIGH") reads back as a text
    if (py::isinstance<py::int_>(value))
        return ConfigNode::number(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))
                                      .attr("__repr__")(value)
                                      .cast<std::string>());
    if (py::isinstance<py::float_>(value)) return ConfigNode::number(yaml_float(value.cast<double>()));
    if (py::isinstance<py::str>(value)) return ConfigNode::text(text_for_file(value, where));
    const py::module_ abc = py::module_::import("collections.abc");
    if (py::isinstance(value, abc.attr("Mapping"))) {
        ConfigNode map = ConfigNode::map();
        for (const py::handle key : py::reinterpret_borrow<py::object>(value).attr("keys")()) {
            if (!py::isinstance<py::str>(key))
                throw py::type_error(where + ": config.yml keys are str, not " +
                                     py::str(key.get_type().attr("__name__")).cast<std::string>() + " (" +
                                     py::repr(key).cast<std::string>() + ")");
            const std::string inner = where + "[" + py::repr(key).cast<std::string>() + "]";
            map.set(text_for_file(key, inner), node_from(value[key], inner, depth + 1));
        }
        return map;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) ||
        py::isinstance(value, py::module_::import("coursekit").attr("ConfigList"))) {
        ConfigNode list = ConfigNode::list();
        std::size_t i = 0;
        for (const py::handle item : value)
            list.items().push_back(node_from(item, where + "[" + std::to_string(i++) + "]", depth + 1));
        return list;
    }
    throw py::type_error(where + ": a " + py::str(value.get_type().attr("__name__")).cast<std::string>() +
                         " cannot be kept in config.yml, which holds None, bool, int, float, str, lists and "
                         "mappings with str keys");
}

std::size_t list_index(const ConfigNode& list, long long index, const ConfigPath& path, bool end_allowed) {
    const auto size = static_cast<long long>(list.items().size());
    if (index < 0) index += size;
    if (index < 0 || index > size || (index == size && !end_allowed))
        throw py::index_error(path_text(path) + ": index " + std::to_string(index) + " is outside the list");
    return static_cast<std::size_t>(index);
}

void add_config_access(py::module_& m) {
    m.def("_config_kind", [](const py::handle& path) {
        const ConfigNode& node = node_at(path_of(path));
        return node.is_map() ? "map" : node.kind() == ConfigNode::Kind::List ? "list" : "scalar";
    });
    m.def("_config_scalar", [](const py::handle& path) { return scalar_value(node_at(path_of(path))); });
    m.def("_config_plain", [](const py::handle& path) { return plain_value(node_at(path_of(path))); });
    m.def("_config_keys", [](const py::handle& path) {
        py::list keys;
        const ConfigPath p = path_of(path);
        const ConfigNode& node = node_at(p);
        if (node.kind() == ConfigNode::Kind::Null && p.empty()) return keys;
        for (const auto& entry : map_at(p).entries()) keys.append(py::str(entry.first));
        return keys;
    });
    m.def("_config_len", [](const py::handle& path) -> std::size_t {
        const ConfigPath p = path_of(path);
        const ConfigNode& node = node_at(p);
        if (node.is_map()) return node.entries().size();
        if (node.kind() == ConfigNode::Kind::List) return node.items().size();
        if (node.kind() == ConfigNode::Kind::Null && p.empty()) return 0;
        throw py::type_error(path_text(p) + " is not a mapping or a list");
    });
    m.def("_config_set", [](const py::handle& path, const py::handle& step, const py::handle& value) {
        ConfigPath p = path_of(path);
        if (py::isinstance<py::str>(step)) {
            p.push_back(py::reinterpret_borrow<py::object>(step));
            ConfigNode node = node_from(value, path_text(p), static_cast<int>(p.size()));  // before the tree changes
            p.pop_back();
            map_at(p).set(step.cast<std::string>(), std::move(node));
            return;
        }
        if (!py::isinstance<py::int_>(step)) {
            throw py::type_error(path_text(p) + ": config.yml keys are str, not " +
                                 py::str(step.get_type().attr("__name__")).cast<std::string>());
        }
        const long long wanted = step.cast<long long>();
        ConfigPath inner = p;
        inner.push_back(py::int_(list_index(list_at(p), wanted, p, false)));
        ConfigNode node = node_from(value, path_text(inner), static_cast<int>(inner.size()));
        // Reading the value ran the plug-in's code, which may have changed the list: index it anew.
        ConfigNode& list = list_at(p);
        list.items()[list_index(list, wanted, p, false)] = std::move(node);
    });
    m.def("_config_insert", [](const py::handle& path, long long index, const py::handle& value) {
        const ConfigPath p = path_of(path);
        const auto clamped = [&] {
            const auto size = static_cast<long long>(list_at(p).items().size());
            return std::clamp<long long>(index < 0 ? index + size : index, 0, size);
        };
        ConfigPath inner = p;
        inner.push_back(py::int_(clamped()));
        ConfigNode node = node_from(value, path_text(inner), static_cast<int>(inner.size()));
        // Reading the value ran the plug-in's code, which may have changed the list: place it anew.
        const long long at = clamped();
        auto& items = list_at(p).items();
        items.insert(items.begin() + at, std::move(node));
    });
    m.def("_config_delete", [](const py::handle& path, const py::handle& step) {
        const ConfigPath p = path_of(path);
        if (py::isinstance<py::str>(step)) {
            if (!map_at(p).erase(step.cast<std::string>())) throw py::key_error(py::repr(step).cast<std::string>());
            return;
        }
        ConfigNode& list = list_at(p);
        const std::size_t at = list_index(list, step.cast<long long>(), p, false);
        list.items().erase(list.items().begin() + static_cast<std::ptrdiff_t>(at));
    });
    m.def("_config_replace", [](const py::handle& value) {
        if (!py::isinstance(value, py::module_::import("collections.abc").attr("Mapping")))
            throw py::type_error("GloConfig.data must be a mapping, as the top of config.yml is");
        GloConfig::data = node_from(value, "GloConfig.data");
    });
}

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

// The C++ side of the module's SharedHeaders view: one header set held by reference.
struct HeaderStore {
    std::shared_ptr<Headers> set;
};

py::object shared_headers_view(const SharedHeaders& headers) {
    return py::module_::import("coursekit").attr("SharedHeaders").attr("_holding")(HeaderStore{headers.shared()});
}

// A view given where a header set is set holds that set (as a dict assigned in Python would be
// the same dict); anything else is read into a set of its own.
SharedHeaders shared_headers_from(const py::handle& value) {
    const py::object view_type = py::module_::import("coursekit").attr("SharedHeaders");
    if (py::isinstance(value, view_type)) {
        const auto& store = value.attr("_store").cast<const HeaderStore&>();
        return SharedHeaders::holding(store.set);
    }
    return SharedHeaders(headers_from(value).value_or(Headers{}));
}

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

std::shared_ptr<Course> course_of(const py::handle& item) {
    if (!py::isinstance<Course>(item))
        throw py::type_error("course_list may hold only Course objects, not " +
                             py::str(item.get_type().attr("__name__")).cast<std::string>());
    return item.cast<std::shared_ptr<Course>>();
}

void raise_request_exception(const RequestException& e) {
    py::object exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(types.request, "s", e.what()));
    if (!exc) return;  // the call has set its own error
    exc.attr("html") = py::cast(e.html);
    exc.attr("method") = e.method;
    exc.attr("text") = py::str(e.text);
    PyErr_SetObject(types.request, exc.ptr());
}

// The toolkit's errors as Python's: one family under coursekit.Error. The end of console input
// is no error but a way out, so it derives from BaseException, as KeyboardInterrupt does, and
// `except Exception` in a plug-in does not stop it.
void translate(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const InputClosed&) {
        PyErr_SetNone(types.input_ended);
    } catch (const py::builtin_exception&) {
        throw;  // pybind11's own, as TypeError, ValueError and so on
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const LoginException& e) {
        const py::object exc = py::reinterpret_borrow<py::object>(types.login)(e.msg);
        PyErr_SetObject(types.login, exc.ptr());
    } catch (const RequestException& e) {
        raise_request_exception(e);
    } catch (const XPathError& e) {
        PyErr_SetString(types.xpath, e.what());
    } catch (const ConfigError& e) {
        PyErr_SetString(types.config, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(types.error, e.what());
    }
}

void add_exceptions(py::module_& m) {
    types.error = new_exception(m, "Error", PyExc_Exception, "Every error of the toolkit.");
    types.request =
        new_exception(m, "RequestException", types.error, "A request answered with a status other than 200.");
    types.xpath = new_exception(m, "XPathError", types.error,
                                "An XPath expression that is not valid, or a page that cannot be parsed.");
    types.config =
        new_exception(m, "ConfigError", types.error, "A settings file that cannot be read or has a wrong value.");
    types.input_ended = new_exception(m, "InputEnded", PyExc_BaseException,
                                      "Console input has ended; the program ends when it leaves run().");
    py::register_exception_translator(translate);
}

void add_pages(py::module_& m) {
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
        [](const py::handle& element, const std::string& path) { return xpath_all(query_from(element), path); },
        py::arg("element"), py::arg("path"));
}

void add_requests(py::module_& m) {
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

void add_course(py::module_& m) {
    py::class_<HeaderStore>(m, "_HeaderStore")
        .def(py::init([] { return HeaderStore{std::make_shared<Headers>()}; }))
        .def("get", [](const HeaderStore& h, const std::string& name) { return h.set->get(name); })
        .def("set",
             [](HeaderStore& h, const py::handle& name, const py::handle& value) {
                 h.set->set(text_of(name, "a header name"), text_of(value, "a header value"));
             })
        .def("erase",
             [](HeaderStore& h, const std::string& name) {
                 if (!h.set->contains(name)) return false;
                 h.set->erase(name);
                 return true;
             })
        .def("names",
             [](const HeaderStore& h) {
                 py::list names;
                 for (const auto& entry : h.set->entries()) names.append(py::str(entry.first));
                 return names;
             })
        .def("__len__", [](const HeaderStore& h) { return h.set->size(); })
        .def("same", [](const HeaderStore& a, const HeaderStore& b) { return a.set == b.set; });

    py::class_<Course, std::shared_ptr<Course>>(m, "Course", "One course of the account.")
        .def(py::init([](std::string course_id, std::string class_id, std::string url, std::string course_name,
                         std::string course_author, std::string cpi, const py::handle& headers, bool ifOpen) {
                 return std::make_shared<Course>(std::move(course_id), std::move(class_id), std::move(url),
                                                 std::move(course_name), std::move(course_author), std::move(cpi),
                                                 shared_headers_from(headers), ifOpen);
             }),
             py::arg("course_id"), py::arg("class_id"), py::arg("url"), py::arg("course_name"),
             py::arg("course_author"), py::arg("cpi") = "", py::arg("headers") = py::none(), py::arg("ifOpen") = true)
        .def("get_chapter", &Course::get_chapter)
        .def("read_chapter_page", &Course::read_chapter_page, py::arg("page"))
        .def("get_url_log", &Course::get_url_log)
        .def("get_count_log", [](Course& c) { return json_to_py(c.get_count_log()); })
        .def("get_time_log", &Course::get_time_log)
        .def("get_progress_data", [](Course& c) { return json_to_py(c.get_progress_data()); })
        .def_property_readonly(
            "jobEnc", [](Course& c) { return c.jobEnc(); }, "The statistics pages' token, fetched once.")
        .def("str", &Course::str)
        .def("__str__", &Course::str)
        .def("__repr__",
             [](const Course& c) { return "<Course " + py::repr(py::str(c.course_name)).cast<std::string>() + ">"; })
        .def_readwrite("course_id", &Course::course_id)
        .def_readwrite("class_id", &Course::class_id)
        .def_readwrite("url", &Course::url)
        .def_readwrite("course_name", &Course::course_name)
        .def_readwrite("course_author", &Course::course_author)
        .def_readwrite("cpi", &Course::cpi)
        .def_property(
            "chapter_list", [](const Course& c) { return units_to_py(c.chapter_list); },
            [](Course& c, const py::handle& units) { c.chapter_list = units_from(units); })
        .def_readwrite("mission_all", &Course::mission_all)
        .def_readwrite("mission_fn", &Course::mission_fn)
        .def_property(
            "child_chapter_list", [](const Course& c) { return items_to_py(c.child_chapter_list); },
            [](Course& c, const py::handle& items) { c.child_chapter_list = items_from(items); })
        .def_readwrite("url_log", &Course::url_log)
        .def_property(
            "headers", [](const Course& c) { return shared_headers_view(c.headers); },
            [](Course& c, const py::handle& h) { c.headers = shared_headers_from(h); })
        .def_readwrite("ifOpen", &Course::ifOpen);
}

void add_user(py::module_& m) {
    py::class_<PyUser, std::shared_ptr<PyUser>>(m, "User", "The signed-in account.")
        .def(py::init([](const std::string& username, const std::string& password, const std::string& cookieStr) {
                 return std::make_shared<PyUser>(std::make_unique<User>(username, password, cookieStr));
             }),
             py::arg("username") = "", py::arg("password") = "", py::arg("cookieStr") = "")
        .def("checkLogin", [](PyUser& u) { return u.user().checkLogin(); })
        .def("getCourse", &PyUser::get_course)
        .def("str", [](PyUser& u) { return u.user().str(); })
        .def("__str__", [](PyUser& u) { return u.user().str(); })
        .def_property("course_list", &PyUser::course_list, &PyUser::set_course_list)
        .def_property(
            "headers", [](PyUser& u) { return shared_headers_view(u.user().headers); },
            [](PyUser& u, const py::handle& h) { u.user().headers = shared_headers_from(h); })
        .def_property(
            "username", [](PyUser& u) { return u.user().username; },
            [](PyUser& u, std::string v) { u.user().username = std::move(v); })
        .def_property(
            "name", [](PyUser& u) { return u.user().name; },
            [](PyUser& u, std::string v) { u.user().name = std::move(v); })
        .def_property(
            "uid", [](PyUser& u) { return u.user().uid; },
            [](PyUser& u, std::optional<std::string> v) { u.user().uid = std::move(v); })
        .def_property(
            "cookieStr", [](PyUser& u) { return u.user().cookieStr; },
            [](PyUser& u, std::string v) { u.user().cookieStr = std::move(v); })
        .def_property_readonly_static("cookie_user_agent", [](const py::handle&) { return User::cookie_user_agent; });
}

// A level by its name ("SUCCESS") or severity number, as config.yml gives the developer log's.
logging::Level level_of(const py::handle& level) {
    if (py::isinstance<py::str>(level)) {
        if (auto named = logging::level_from_name(level.cast<std::string>())) return *named;
        throw py::value_error("no log level is named " + py::repr(level).cast<std::string>());
    }
    if (py::isinstance<py::int_>(level) && !py::isinstance<py::bool_>(level)) {
        const auto severity = level.cast<long long>();
        if (severity >= 0 && severity <= 1000) return static_cast<logging::Level>(severity);
    }
    throw py::value_error("a log level is a level name or a severity number from 0 to 1000");
}

void add_console_and_log(py::module_& m) {
    auto bound =
        py::class_<logging::BoundLogger>(m, "BoundLogger", "A logger of the facility with a channel mark bound to it.");
    bound
        .def(
            "log",
            [](const logging::BoundLogger& l, const py::handle& level, const py::handle& text) {
                l.log(level_of(level), py::str(text).cast<std::string>());
            },
            py::arg("level"), py::arg("message"))
        .def_property_readonly("name", &logging::BoundLogger::name);
    for (const auto& [method, level] :
         std::initializer_list<std::pair<const char*, logging::Level>>{{"trace", logging::Level::TRACE},
                                                                       {"debug", logging::Level::DEBUG},
                                                                       {"info", logging::Level::INFO},
                                                                       {"success", logging::Level::SUCCESS},
                                                                       {"warning", logging::Level::WARNING},
                                                                       {"error", logging::Level::ERROR},
                                                                       {"critical", logging::Level::CRITICAL}}) {
        bound.def(
            method,
            [at = level](const logging::BoundLogger& l, const py::handle& text) {
                l.log(at, py::str(text).cast<std::string>());
            },
            py::arg("message"));
    }

    py::class_<UserLogger>(m, "UserLogger", "The user log, as the plug-in's run() is given it.")
        .def(py::init<>(), "A user log as start-up makes one: the user destination, and log_self bound.")
        .def_readonly("log_self", &UserLogger::log_self, "The facility's logger with the user channel's mark.")
        .def(
            "info", [](const UserLogger& l, const py::handle& text) { l.info(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "error", [](const UserLogger& l, const py::handle& text) { l.error(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "success",
            [](const UserLogger& l, const py::handle& text) { l.success(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "warning",
            [](const UserLogger& l, const py::handle& text) { l.warning(py::str(text).cast<std::string>()); },
            py::arg("message"));

    py::class_<Console, std::unique_ptr<Console, py::nodelete>>(m, "Console", "The program's console.")
        .def_static("instance", &Console::instance, py::return_value_policy::reference)
        .def(
            "prompt", [](Console& c, const std::string& text) { return c.prompt(text); }, py::arg("text") = "")
        .def(
            "prompt_secret", [](Console& c, const std::string& text) { return c.prompt_secret(text); },
            py::arg("text") = "")
        .def(
            "print",
            [](Console& c, const py::handle& message) {
                c.print(py::str(message).cast<std::string>());
                flush_stdout();
            },
            py::arg("message") = "")
        .def("clear", [](Console& c) {
            c.clear();
            flush_stdout();
        });
    m.def(
        "printable", [](const std::string& t) { return printable(t); }, py::arg("text"));
    m.def(
        "printable_inline", [](const std::string& t) { return printable_inline(t); }, py::arg("text"));
    m.def(
        "display_width", [](const std::string& t) { return display_width(t); }, py::arg("text"));
    m.def(
        "pad_to", [](const std::string& t, std::size_t columns) { return pad_to(t, columns); }, py::arg("text"),
        py::arg("columns"));
}

struct ConfigStore {};

void add_config(py::module_& m) {
    py::class_<ConfigStore>(m, "GloConfig", "The settings of config.yml: the program's own tree, saved on leaving.")
        .def_property_static(
            "data", [](const py::handle&) { return py::module_::import("coursekit").attr("ConfigMap")(py::tuple()); },
            [](const py::handle&, const py::handle& value) {
                py::module_::import("coursekit").attr("_config_replace")(value);
            })
        .def_property_readonly_static("file_name", [](const py::handle&) { return GloConfig::file_name; })
        .def_static("init_yaml_data", &GloConfig::init_yaml_data,
                    "Reads config.yml, the one found at start, into data, replacing the tree.")
        .def_static("release_yaml_data", &GloConfig::release_yaml_data,
                    "Writes data to config.yml as leaving through the menu does, or raises with the file as it was.");
}

// The module's parts that are plain Python: the chapter records (dicts with their keys as
// attributes), the live views of a header set and of config.yml's tree, and LoginException with
// the msg of the C++ type.
constexpr const char* python_part = R"py(
import collections.abc as _abc


class LoginException(Error):
    """A sign-in that the platform refused; msg is its text."""

    def __init__(self, msg="", *args):
        super().__init__(msg, *args)
        self.msg = msg


class _Record(dict):
    __slots__ = ()
    _fields = {}

    def __init__(self, *args, **kwargs):
        super().__init__({k: (list(v) if isinstance(v, list) else v) for k, v in self._fields.items()})
        self.update(*args, **kwargs)

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}") from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __repr__(self):
        return f"{type(self).__name__}({dict.__repr__(self)})"


class ChapterItem(_Record):
    """A chapter: name, depth, knowledge_id, job_count, available; by key or as attributes."""
    __slots__ = ()
    _fields = {"name": "", "depth": 0, "knowledge_id": "", "job_count": 0, "available": False}


class ChapterUnit(_Record):
    """A unit of the chapter tree: catalog_name and child_chapter; by key or as attributes."""
    __slots__ = ()
    _fields = {"catalog_name": "", "child_chapter": []}


class SharedHeaders(_abc.MutableMapping):
    """A header set held by reference, as user.headers and course.headers are: a header set
    here is in every request made with it, the account's courses' included. Names compare
    without regard to case."""
    __slots__ = ("_store",)

    def __init__(self, headers=None):
        self._store = _HeaderStore()
        if headers is not None:
            self.update(headers)

    @classmethod
    def _holding(cls, store):
        view = cls.__new__(cls)
        view._store = store
        return view

    def __getitem__(self, name):
        value = self._store.get(name) if isinstance(name, str) else None
        if value is None:
            raise KeyError(name)
        return value

    def __setitem__(self, name, value):
        self._store.set(name, value)

    def __delitem__(self, name):
        if not (isinstance(name, str) and self._store.erase(name)):
            raise KeyError(name)

    def __iter__(self):
        return iter(self._store.names())

    def __len__(self):
        return len(self._store)

    def copy(self):
        """A dict of the entries, apart from the set."""
        return dict(self.items())

    def __repr__(self):
        return f"SharedHeaders({self.copy()!r})"


def _config_value(path):
    kind = _config_kind(path)
    if kind == "map":
        return ConfigMap(path)
    if kind == "list":
        return ConfigList(path)
    return _config_scalar(path)


class ConfigMap(_abc.MutableMapping):
    """A mapping of config.yml's tree, live: what is set here is the program's setting, saved
    when the user leaves through the menu."""
    __slots__ = ("_path",)

    def __init__(self, _path=()):
        self._path = tuple(_path)

    def __getitem__(self, key):
        if not isinstance(key, str):
            raise KeyError(key)
        return _config_value(self._path + (key,))

    def __setitem__(self, key, value):
        _config_set(self._path, key, value)

    def __delitem__(self, key):
        _config_delete(self._path, key)

    def __iter__(self):
        return iter(_config_keys(self._path))

    def __len__(self):
        return _config_len(self._path)

    def setdefault(self, key, default=None):
        """As dict.setdefault, but what it gives is the tree's own value, live."""
        if key not in self:
            self[key] = default
        return self[key]

    def copy(self):
        """The mapping as plain dicts and lists, apart from the tree."""
        return _config_plain(self._path)

    def __repr__(self):
        return f"ConfigMap({self.copy()!r})"


class ConfigList(_abc.MutableSequence):
    """A list of config.yml's tree, live."""
    __slots__ = ("_path",)

    def __init__(self, _path=()):
        self._path = tuple(_path)

    def _index(self, index):
        if not isinstance(index, int):
            raise TypeError(f"list indices must be integers, not {type(index).__name__}")
        size = len(self)
        if index < 0:
            index += size
        if not 0 <= index < size:
            raise IndexError("list index out of range")
        return index

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        return _config_value(self._path + (self._index(index),))

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            raise TypeError("assign items of a config.yml list one at a time")
        _config_set(self._path, self._index(index), value)

    def __delitem__(self, index):
        if isinstance(index, slice):
            for i in sorted(range(*index.indices(len(self))), reverse=True):
                _config_delete(self._path, i)
            return
        _config_delete(self._path, self._index(index))

    def __len__(self):
        return _config_len(self._path)

    def insert(self, index, value):
        _config_insert(self._path, index, value)

    def __eq__(self, other):
        if isinstance(other, _abc.Sequence) and not isinstance(other, (str, bytes)):
            return list(self) == list(other)
        return NotImplemented

    def copy(self):
        """The list as plain dicts and lists, apart from the tree."""
        return _config_plain(self._path)

    def __repr__(self):
        return f"ConfigList({self.copy()!r})"
)py";

}  // namespace

void add_python_part(py::module_& m) {
    py::exec(python_part, m.attr("__dict__"));
    types.login = m.attr("LoginException").ptr();  // the module holds it for the interpreter's life
}

PyUser::PyUser(User& live) : live_(&live) { mirror_courses(); }
PyUser::PyUser(std::unique_ptr<User> own) : own_(std::move(own)) { mirror_courses(); }

void PyUser::mirror_courses() {
    py::list courses;
    for (const auto& c : user().course_list) courses.append(std::make_shared<Course>(c));
    course_list_ = std::move(courses);
}

void PyUser::set_course_list(py::list courses) {
    for (const py::handle item : courses) course_of(item);
    course_list_ = std::move(courses);
    if (!live_) write_back();
}

void PyUser::get_course() {
    try {
        user().getCourse();
    } catch (...) {
        mirror_courses();  // a failure keeps the items read before it, in the account and here
        throw;
    }
    mirror_courses();
}

void PyUser::write_back() {
    std::vector<Course> courses;
    courses.reserve(py::len(course_list_));
    for (const py::handle item : course_list_) courses.push_back(*course_of(item));
    user().course_list = std::move(courses);
}

void PyUser::finish_run() {
    if (!live_) return;
    User& live = *live_;
    live_ = nullptr;
    own_ = std::make_unique<User>(live);  // what the object says from now on, whatever becomes of the account
    write_back();
    live.course_list = own_->course_list;
}

bool is_input_ended(const py::error_already_set& e) { return types.input_ended && e.matches(types.input_ended); }

std::string describe(const py::error_already_set& e) {
    // A call that Python refused before any of its code ran (run(user) called with two
    // arguments) has no traceback: None, not a null handle that no call could take.
    const auto or_none = [](const py::object& o) { return o ? o : py::none(); };
    try {
        const py::object lines =
            py::module_::import("traceback")
                .attr("format_exception")(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
        return py::str("").attr("join")(lines).cast<std::string>();
    } catch (const py::error_already_set&) {
        return e.what();
    }
}

}  // namespace coursekit::python

PYBIND11_EMBEDDED_MODULE(coursekit, m) {
    using namespace coursekit::python;
    m.doc() = "The toolkit of coursekit for Python plug-ins.";
    m.attr("PLUGIN_ABI") = coursekit::PLUGIN_ABI;
    add_exceptions(m);
    add_pages(m);
    add_requests(m);
    add_course(m);
    add_user(m);
    add_console_and_log(m);
    add_config_access(m);
    add_config(m);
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
    add_python_part(m);
}
