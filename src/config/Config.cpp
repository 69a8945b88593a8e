#include <coursekit/config.h>
#include <coursekit/seal.h>
#include <coursekit/settings.h>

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
    throw ConfigError(located(source, node) + ": " + join_keys(keys) + " 应为" + std::string(expected) + "，实际为" + got);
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
            if (walked.empty()) throw ConfigError(source_ + ": 顶层应为映射，实际为" + std::string(kind_name(node->kind())));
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

void GloConfig::init_yaml_data() { data = load_yaml_file(file_name); }

void GloConfig::release_yaml_data() { save_yaml_file(file_name, data); }

std::string GloConfig::saved_cookie() {
    const std::string value = reader().text({"UserData", "cookie"}, "");
    return seal::is_sealed(value) ? seal::unseal(value) : value;
}

void GloConfig::set_saved_cookie(std::string_view cookie) {
    ConfigNode* user_data = data.find("UserData");
    if (!user_data || !user_data->is_map()) user_data = &data.set("UserData", ConfigNode::map());
    user_data->set("cookie", ConfigNode::text(cookie.empty() ? std::string() : seal::seal(cookie)));
}

namespace settings {

Debug debug(const ConfigReader& config) {
    Debug d;
    d.enable = config.boolean({"GloConfig", "debug", "enable"}, false);
    const auto* level = config.lookup({"GloConfig", "debug", "level"});
    if (!d.enable || !level) return d;
    if (level->kind() == ConfigNode::Kind::Text) {
        const auto named = logging::level_from_name(level->scalar());
        if (!named) config.fail({"GloConfig", "debug", "level"}, *level, "级别名 (TRACE, DEBUG, INFO, SUCCESS, WARNING, ERROR, CRITICAL) 或不小于 0 的整数");
        d.level = *named;
    } else if (level->kind() == ConfigNode::Kind::Int && level->as_double() >= 0 && level->as_double() <= 1e9) {
        d.level = static_cast<logging::Level>(static_cast<int>(level->as_double()));
    } else {
        config.fail({"GloConfig", "debug", "level"}, *level, "级别名 (TRACE, DEBUG, INFO, SUCCESS, WARNING, ERROR, CRITICAL) 或不小于 0 的整数");
    }
    return d;
}

Request request(const ConfigReader& config) {
    Request r;
    for (auto& [k, v] : config.text_map({"GloConfig", "headers"}, {{"User-Agent", default_user_agent}}))
        r.glo_headers.set(k, v);
    r.glo_timeout = config.seconds({"GloConfig", "timeout"}, default_timeout);
    r.if_delay = config.boolean({"GloConfig", "delay", "enable"}, false);
    r.time_delay = config.seconds({"GloConfig", "delay", "time"}, default_delay);
    return r;
}

bool auto_sign(const ConfigReader& config) { return config.boolean({"UserData", "auto-sign"}, false); }

Texts info_texts(const ConfigReader& config) {
    return {
        config.text({"InfoStr", "instructions"}, ""),
        config.text({"InfoStr", "signStr"}, "\n请选择登录方式 (1: 手机号和密码, 2: Cookie; 直接回车选 1):"),
        config.text({"InfoStr", "errSignMode"}, "输入有误，请输入 1、2 或直接回车"),
    };
}

}  // namespace settings
}  // namespace coursekit
