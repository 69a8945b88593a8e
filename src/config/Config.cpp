#include <coursekit/config.h>

#include "Paths.h"
#include "Seal.h"
#include "Settings.h"
#include "Store.h"
#include "Yaml.h"

#include <algorithm>
#include <cctype>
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

ConfigNode GloConfig::data;

namespace store {

ConfigNode load_file(const std::filesystem::path& file) {
    try {
        return load_yaml_file(file);
    } catch (const MissingSettingsFile& e) {
        throw MissingSettingsFile(std::string(e.what()) +
                                  "。请先在工作目录中从示例复制一份: cp config.example.yml config.yml");
    }
}

void init_yaml_data() { GloConfig::data = load_file(paths::config_file()); }

void release_yaml_data() { save_yaml_file(paths::config_file(), GloConfig::data); }

std::string saved_cookie() {
    const std::string value = GloConfig::reader().text({"UserData", "cookie"}, "");
    return seal::is_sealed(value) ? seal::unseal(value) : value;
}

void set_saved_cookie(std::string_view cookie) {
    ConfigNode& data = GloConfig::data;
    ConfigNode* user_data = data.find("UserData");
    if (!user_data || !user_data->is_map()) user_data = &data.set("UserData", ConfigNode::map());
    user_data->set("cookie", ConfigNode::text(cookie.empty() ? std::string() : seal::seal(cookie)));
}

}  // namespace store

namespace settings {

namespace {

constexpr const char* level_expected =
    "级别名 (TRACE, DEBUG, INFO, SUCCESS, WARNING, ERROR, CRITICAL) 或不小于 0 的整数";

std::optional<logging::Level> level_of(const ConfigReader& config) {
    const auto* level = config.lookup({"GloConfig", "debug", "level"});
    if (!level) return std::nullopt;
    if (level->kind() == ConfigNode::Kind::Text) {
        const auto named = logging::level_from_name(level->scalar());
        if (!named) config.fail({"GloConfig", "debug", "level"}, *level, level_expected);
        return named;
    }
    if (level->kind() == ConfigNode::Kind::Int && level->as_double() >= 0 && level->as_double() <= 1e9)
        return static_cast<logging::Level>(static_cast<int>(level->as_double()));
    config.fail({"GloConfig", "debug", "level"}, *level, level_expected);
}

// The keys the program reads; an empty list of children means any keys may stand below.
struct KnownKey {
    std::string_view name;
    std::vector<KnownKey> children;
};

const std::vector<KnownKey>& known_keys() {
    static const std::vector<KnownKey> keys{
        {"GloConfig",
         {{"debug", {{"enable", {}}, {"level", {}}}},
          {"headers", {}},
          {"timeout", {}},
          {"delay", {{"enable", {}}, {"time", {}}}}}},
        {"UserData", {{"auto-sign", {}}, {"cookie", {}}}},
        {"InfoStr", {{"instructions", {}}, {"signStr", {}}, {"errSignMode", {}}}},
    };
    return keys;
}

// Lower case without separators: "Auto_Sign" and "autosign" both read "autosign".
std::string folded(std::string_view key) {
    std::string out;
    for (unsigned char c : key)
        if (c != '-' && c != '_' && c != ' ') out += static_cast<char>(std::tolower(c));
    return out;
}

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known key that `key` most likely meant, if any is close enough to count as a typo.
const KnownKey* meant(std::string_view key, const std::vector<KnownKey>& known) {
    const std::string mine = folded(key);
    if (mine.size() > 64) return nullptr;  // no key of ours is that long
    const KnownKey* best = nullptr;
    std::size_t best_distance = 0;
    for (const auto& k : known) {
        const std::size_t d = edit_distance(mine, folded(k.name));
        if (!best || d < best_distance) best = &k, best_distance = d;
    }
    return best && best_distance <= std::max<std::size_t>(1, std::min<std::size_t>(2, mine.size() / 3)) ? best
                                                                                                        : nullptr;
}

void find_typos(const ConfigNode& node, const std::vector<KnownKey>& known, const std::string& path,
                const std::string& source, std::vector<std::string>& out) {
    if (!node.is_map() || known.empty()) return;
    for (const auto& entry : node.entries()) {
        const std::string& key = entry.first;
        const ConfigNode& value = entry.second;
        const std::string at = path.empty() ? key : path + " → " + key;
        const auto exact = std::find_if(known.begin(), known.end(), [&](const KnownKey& k) { return k.name == key; });
        if (exact != known.end()) {
            find_typos(value, exact->children, at, source, out);
        } else if (const KnownKey* k = meant(key, known)) {
            out.push_back(source + ": 不认识的键 " + at + "（已原样保留），是否想写 " +
                          (path.empty() ? std::string(k->name) : path + " → " + std::string(k->name)) + "？");
        }
    }
}

}  // namespace

Debug debug(const ConfigReader& config) {
    Debug d;
    d.enable = config.boolean({"GloConfig", "debug", "enable"}, false);
    if (!d.enable) return d;
    if (const auto level = level_of(config)) d.level = *level;
    return d;
}

std::optional<std::string> debug_level_problem(const ConfigReader& config) {
    try {
        level_of(config);
    } catch (const ConfigError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::vector<std::string> likely_typos(const ConfigNode& root, const std::string& source) {
    std::vector<std::string> out;
    find_typos(root, known_keys(), "", source, out);
    return out;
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
