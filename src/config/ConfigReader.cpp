// Reading typed values out of a settings tree, with the file, key and line of a wrong one.
#include <coursekit/config.h>

#include <cmath>

namespace coursekit {

namespace {

std::string join_keys(const std::vector<std::string_view>& keys) {
    std::string out;
    for (auto key : keys) out += (out.empty() ? "" : " → ") + std::string(key);
    return out;
}

std::string located(const std::string& source, const ConfigNode& node) {
    if (node.mark().line == 0) return source;
    return source + " 第 " + std::to_string(node.mark().line) + " 行第 " + std::to_string(node.mark().column) + " 列";
}

[[noreturn]] void wrong_type(const std::string& source, const std::vector<std::string_view>& keys,
                             const ConfigNode& node, std::string_view expected) {
    std::string got(kind_name(node.kind()));
    if (node.is_scalar() && node.kind() != ConfigNode::Kind::Null) got += " \"" + node.scalar() + "\"";
    throw ConfigError(located(source, node) + ": " + join_keys(keys) + " 应为" + std::string(expected) + "，实际为" +
                      got);
}

}  // namespace

void ConfigReader::fail(Path path, const ConfigNode& node, std::string_view expected) const {
    wrong_type(source_, std::vector<std::string_view>(path), node, expected);
}

const ConfigNode* ConfigReader::lookup(Path path) const {
    const ConfigNode* node = &root_;
    std::vector<std::string_view> walked;
    for (auto key : path) {
        if (node->kind() == ConfigNode::Kind::Null) return nullptr;
        if (!node->is_map()) {
            if (walked.empty())
                throw ConfigError(source_ + ": 顶层应为映射，实际为" + std::string(kind_name(node->kind())));
            wrong_type(source_, walked, *node, "映射");
        }
        node = node->find(key);
        if (!node) return nullptr;
        walked.push_back(key);
    }
    return node->kind() == ConfigNode::Kind::Null ? nullptr : node;
}

bool ConfigReader::boolean(Path path, bool fallback) const {
    const auto* n = lookup(path);
    if (!n) return fallback;
    if (n->kind() != ConfigNode::Kind::Bool) fail(path, *n, "布尔值 (true/false)");
    return n->as_bool();
}

double ConfigReader::seconds(Path path, double fallback) const {
    const auto* n = lookup(path);
    if (!n) return fallback;
    if (n->kind() != ConfigNode::Kind::Int && n->kind() != ConfigNode::Kind::Float) fail(path, *n, "秒数");
    const double v = n->as_double();
    if (!std::isfinite(v) || v < 0 || v > 86400) fail(path, *n, " 0 到 86400 之间的秒数");
    return v;
}

std::string ConfigReader::text(Path path, std::string fallback) const {
    const auto* n = lookup(path);
    if (!n) return fallback;
    if (!n->is_scalar() || n->kind() == ConfigNode::Kind::Bool) fail(path, *n, "文本");
    return n->scalar();
}

std::vector<std::pair<std::string, std::string>> ConfigReader::text_map(
    Path path, std::vector<std::pair<std::string, std::string>> fallback) const {
    const auto* n = lookup(path);
    if (!n) return fallback;
    if (!n->is_map()) fail(path, *n, "映射");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : n->entries()) {
        if (!v.is_scalar() || v.kind() == ConfigNode::Kind::Null || v.kind() == ConfigNode::Kind::Bool) {
            std::vector<std::string_view> full(path);
            full.push_back(k);
            wrong_type(source_, full, v, "文本");
        }
        out.emplace_back(k, v.scalar());
    }
    return out;
}

}  // namespace coursekit
