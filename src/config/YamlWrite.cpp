// Writing settings files: block style, quoting only where needed, checked by reading it back.
#include "Yaml.h"

#include "AtomicFile.h"
#include "RoundTrip.h"

#include <yaml-cpp/yaml.h>

#include <optional>

namespace coursekit {
namespace fs = std::filesystem;
namespace {

// Characters that yaml-cpp does not read back as written outside double quotes: controls (a lone
// CR comes back as a line break), DEL, and the Unicode line breaks and byte order mark.
bool has_unsafe_characters(std::string_view text, bool line_breaks_allowed) {
    for (unsigned char c : text)
        if ((c < 0x20 && !(line_breaks_allowed && c == '\n')) || c == 0x7f) return true;
    for (const char* mark : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// A plain text that starts like a document marker would end the document when read back.
bool looks_like_marker(std::string_view text) { return text.starts_with("---") || text.starts_with("..."); }

bool needs_quotes(const std::string& text) {
    return resolve_plain(text) != ConfigNode::Kind::Text || has_unsafe_characters(text, false) ||
           looks_like_marker(text);
}

// A literal block reads back unchanged only for text of this shape.
bool fits_literal_block(const std::string& text) {
    if (text.find('\n') == std::string::npos || !text.ends_with('\n') || text.ends_with("\n\n")) return false;
    if (text.front() == ' ' || text.front() == '\n' || text.front() == '\t') return false;
    if (text.find("\n---") != std::string::npos || text.find("\n...") != std::string::npos) return false;
    return resolve_plain(text) == ConfigNode::Kind::Text && !has_unsafe_characters(text, true) &&
           !looks_like_marker(text);
}

void emit(YAML::Emitter& out, const ConfigNode& n) {
    switch (n.kind()) {
        case ConfigNode::Kind::Null: out << YAML::Null; break;
        case ConfigNode::Kind::Bool: out << n.as_bool(); break;
        case ConfigNode::Kind::Int:
        case ConfigNode::Kind::Float: out << n.scalar(); break;
        case ConfigNode::Kind::Text:
            if (fits_literal_block(n.scalar()))
                out << YAML::Literal << n.scalar();
            else if (needs_quotes(n.scalar()))
                out << YAML::DoubleQuoted << n.scalar();
            else
                out << n.scalar();
            break;
        case ConfigNode::Kind::List:
            if (n.items().empty()) {
                out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
                break;
            }
            out << YAML::Block << YAML::BeginSeq;
            for (const auto& item : n.items()) emit(out, item);
            out << YAML::EndSeq;
            break;
        case ConfigNode::Kind::Map:
            if (n.entries().empty()) {
                out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
                break;
            }
            out << YAML::Block << YAML::BeginMap;
            for (const auto& [key, value] : n.entries()) {
                out << YAML::Key;
                // YAML allows an implicit key of at most 1024 characters; escapes can make one longer
                if (key.size() > 200) out << YAML::LongKey;
                if (needs_quotes(key) && !key.empty()) out << YAML::DoubleQuoted;
                out << key << YAML::Value;
                emit(out, value);
            }
            out << YAML::EndMap;
            break;
    }
}

std::string child_path(const std::string& path, const std::string& step) {
    return path.empty() ? step : path + " → " + step;
}

// The key path of the first node nested deeper than reading allows, found before the emitter
// and the read-back recurse that deep.
std::optional<std::string> too_deep(const ConfigNode& n, const std::string& path, int depth) {
    if (depth > max_nesting) return path;
    for (std::size_t i = 0; i < n.items().size(); ++i)
        if (auto p = too_deep(n.items()[i], child_path(path, "第 " + std::to_string(i + 1) + " 项"), depth + 1))
            return p;
    for (const auto& [key, value] : n.entries())
        if (auto p = too_deep(value, child_path(path, key), depth + 1)) return p;
    return std::nullopt;
}

}  // namespace

std::string emit_yaml(const ConfigNode& root) {
    YAML::Emitter out;
    out.SetIndent(2);
    emit(out, root);
    if (!out.good()) throw ConfigError("无法生成 YAML: " + out.GetLastError());
    std::string text = out.c_str();
    text += '\n';
    return text;
}

std::string emit_checked(const ConfigNode& root, const std::string& source) {
    if (const auto deep = too_deep(root, "", 0))
        throw ConfigError("无法写入 " + source + ": " + *deep + " 嵌套超过 " + std::to_string(max_nesting) +
                          " 层，读取时会被拒绝");
    const std::string text = emit_yaml(root);
    if (text.size() > max_settings_file)
        throw ConfigError("无法写入 " + source + ": 要写入的内容有 " + std::to_string((text.size() + 1023) >> 10) +
                          " KiB，大于读取时允许的 " + std::to_string(max_settings_file >> 10) + " KiB");
    ConfigNode back;
    try {
        back = parse_yaml(text, source);
    } catch (const ConfigError& e) {
        throw ConfigError("无法写入 " + source + ": 生成的 YAML 无法读回 (" + e.what() + ")");
    }
    if (auto d = first_difference(root, back, "")) throw ConfigError("无法写入 " + source + ": " + *d);
    return text;
}

void save_yaml_file(const fs::path& link, const ConfigNode& root) {
    replace_file(link, emit_checked(root, link.string()));
}

}  // namespace coursekit
