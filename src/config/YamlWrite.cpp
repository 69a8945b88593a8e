// Writing settings files: block style, quoting only where needed, checked by reading it back.
#include "Yaml.h"

#include "AtomicFile.h"
#include "RoundTrip.h"

#include <yaml-cpp/yaml.h>

#include <vector>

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

// Whether a node lies deeper than reading allows; the steps to the first such node are put into
// `path` on the way back from it, last first, so that a tree within the bound costs no text.
bool too_deep(const ConfigNode& n, int depth, std::vector<std::string>& path) {
    if (depth > max_nesting) return true;
    for (std::size_t i = 0; i < n.items().size(); ++i)
        if (too_deep(n.items()[i], depth + 1, path)) {
            path.push_back("第 " + std::to_string(i + 1) + " 项");
            return true;
        }
    for (const auto& [key, value] : n.entries())
        if (too_deep(value, depth + 1, path)) {
            path.push_back(key);
            return true;
        }
    return false;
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
    if (std::vector<std::string> path; too_deep(root, 0, path)) {
        std::string where;
        for (auto step = path.rbegin(); step != path.rend(); ++step) where += (where.empty() ? "" : " → ") + *step;
        throw ConfigError("无法写入 " + source + ": " + where + " 嵌套超过 " + std::to_string(max_nesting) +
                          " 层，读取时会被拒绝");
    }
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
