// The configuration tree: mappings in file order, lists and scalars that keep their source text.
#include <coursekit/config.h>

#include "Yaml.h"
#include "YamlInt.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace coursekit {

ConfigNode ConfigNode::null() { return {}; }

ConfigNode ConfigNode::boolean(bool value) {
    ConfigNode n;
    n.kind_ = Kind::Bool;
    n.text_ = value ? "true" : "false";
    return n;
}

ConfigNode ConfigNode::text(std::string value) {
    ConfigNode n;
    n.kind_ = Kind::Text;
    n.text_ = std::move(value);
    return n;
}

ConfigNode ConfigNode::number(std::string source_text) {
    ConfigNode n;
    n.kind_ = resolve_plain(source_text) == Kind::Float ? Kind::Float : Kind::Int;
    n.text_ = std::move(source_text);
    return n;
}

ConfigNode ConfigNode::list() {
    ConfigNode n;
    n.kind_ = Kind::List;
    return n;
}

ConfigNode ConfigNode::map() {
    ConfigNode n;
    n.kind_ = Kind::Map;
    return n;
}

double ConfigNode::as_double() const {
    std::string t;
    for (char c : text_)
        if (c != '_') t += c;
    if (t == ".inf" || t == ".Inf" || t == ".INF" || t == "+.inf" || t == "+.Inf" || t == "+.INF") return HUGE_VAL;
    if (t == "-.inf" || t == "-.Inf" || t == "-.INF") return -HUGE_VAL;
    if (t.find_first_of("nN") != std::string::npos && t.find('.') == 0) return NAN;
    if (kind_ == Kind::Int) {
        // Summed as a double: a number too big for any integer type is still a number.
        const YamlInt n = yaml_int_parts(text_);
        double v = 0;
        for (const auto& group : n.groups) {
            if (n.base == 60) {
                v = v * 60 + std::strtod(group.c_str(), nullptr);
                continue;
            }
            for (const char c : group) v = v * n.base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return n.negative ? -v : v;
    }
    return std::strtod(t.c_str(), nullptr);  // out of range: ±HUGE_VAL, never an exception
}

const ConfigNode* ConfigNode::find(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

ConfigNode* ConfigNode::find(std::string_view key) {
    return const_cast<ConfigNode*>(static_cast<const ConfigNode&>(*this).find(key));
}

ConfigNode& ConfigNode::set(std::string_view key, ConfigNode value) {
    if (kind_ != Kind::Map) *this = map();
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    return entries_.back().second;
}

bool ConfigNode::erase(std::string_view key) {
    return std::erase_if(entries_, [&](const Entry& e) { return e.first == key; }) > 0;
}

bool operator==(const ConfigNode& a, const ConfigNode& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.items_ == b.items_ && a.entries_ == b.entries_;
}

std::string_view kind_name(ConfigNode::Kind kind) {
    switch (kind) {
        case ConfigNode::Kind::Null: return "空值";
        case ConfigNode::Kind::Bool: return "布尔值";
        case ConfigNode::Kind::Int: return "整数";
        case ConfigNode::Kind::Float: return "小数";
        case ConfigNode::Kind::Text: return "文本";
        case ConfigNode::Kind::List: return "列表";
        case ConfigNode::Kind::Map: return "映射";
    }
    return "?";
}

ConfigNode::Kind resolve_plain(std::string_view text) {
    static const RE2 null_re("~|null|Null|NULL|");
    static const RE2 bool_re("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
    static const RE2 int_re(
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
    static const RE2 float_re(
        "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
    const re2::StringPiece s(text.data(), text.size());
    if (RE2::FullMatch(s, null_re)) return ConfigNode::Kind::Null;
    if (RE2::FullMatch(s, bool_re)) return ConfigNode::Kind::Bool;
    if (RE2::FullMatch(s, int_re)) return ConfigNode::Kind::Int;
    if (RE2::FullMatch(s, float_re)) return ConfigNode::Kind::Float;
    return ConfigNode::Kind::Text;
}

}  // namespace coursekit
