// config.yml as Python sees it: GloConfig, and the live views of its tree.
#include "Bindings.h"
#include "ModulePython.h"

#include "config/YamlInt.h"

#include <coursekit/config.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit::python {

namespace {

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

// An int of YAML 1.1 as the program reads it (yaml_int_parts: 010 is 8, 1:30 is 90), which
// Python's int() would refuse or read otherwise. Exact at any size.
py::object yaml_int(const std::string& scalar) {
    const YamlInt n = yaml_int_parts(scalar);
    const py::object to_int = py::module_::import("builtins").attr("int");
    try {
        py::object value = py::int_(0);
        for (const auto& group : n.groups) {
            if (n.base == 60)
                value = value.attr("__mul__")(60).attr("__add__")(to_int(py::str(group), 10));
            else
                value = to_int(py::str(group), n.base);
        }
        return n.negative ? value.attr("__neg__")() : value;
    } catch (const py::error_already_set&) {
        return py::str(scalar);  // digits the form does not hold after all: the text as written
    }
}

py::object scalar_value(const ConfigNode& node) {
    using Kind = ConfigNode::Kind;
    switch (node.kind()) {
        case Kind::Null: return py::none();
        case Kind::Bool: return py::bool_(node.as_bool());
        case Kind::Int: return yaml_int(node.scalar());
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

void bind_config_access(py::module_& m) {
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

struct ConfigStore {};

}  // namespace

void bind_config(py::module_& m) {
    bind_config_access(m);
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
    py::exec(code::config_views, m.attr("__dict__"));
}

}  // namespace coursekit::python
