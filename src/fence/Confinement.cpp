// The fence's policy, the same on every system: its settings, the grants, when it goes up and
// what the user is told of it. The system that puts it up is ConfinementPosix.cpp's.
#include "Confinement.h"
#include "ConfinementOs.h"

#include "config/Store.h"
#include "net/Door.h"
#include "net/RequestLayer.h"
#include "system/PathText.h"
#include "values/Host.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace coursekit::front {
namespace fs = std::filesystem;

namespace detail {

ConfigReader as_read(const ConfigNode& tree) {
    return ConfigReader(store::plugin_settings_as_read(tree), GloConfig::file_name);
}

bool confine_wanted(const ConfigReader& config) { return config.boolean({"GloConfig", "plugins", "confine"}, true); }

}  // namespace detail

namespace {
using detail::as_read;
using detail::confine_wanted;
using detail::connect_list;
using detail::expanded;
using detail::Grants;
using detail::grants_of;

constexpr std::string_view confine_key = "confine";
constexpr const char* list_expected = "路径的列表，如 [~/资料]";
constexpr const char* hosts_expected = "主机:端口 的列表，如 [api.example.com:443]";

std::vector<std::string> path_list(const ConfigReader& config, const std::string& entry, std::string_view key) {
    const ConfigNode* node = config.lookup({"GloConfig", "plugins", entry, key});
    if (!node) return {};
    if (node->kind() != ConfigNode::Kind::List) config.fail({"GloConfig", "plugins", entry, key}, *node, list_expected);
    std::vector<std::string> paths;
    for (const auto& item : node->items()) {
        if (item.kind() != ConfigNode::Kind::Text || item.scalar().empty())
            config.fail({"GloConfig", "plugins", entry, key}, item, list_expected);
        paths.push_back(item.scalar());
    }
    return paths;
}

bool granted(const std::vector<std::string>& grants, const std::string& asked, const fs::path& work) {
    return std::any_of(grants.begin(), grants.end(),
                       [&](const std::string& g) { return expanded(g, work) == expanded(asked, work); });
}

std::string joined(const std::vector<std::string>& items, const std::string& between) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

bool confined = false;
bool confinement_tried = false;

}  // namespace

std::vector<Host> detail::connect_list(const ConfigReader& config, const std::string& entry) {
    const ConfigNode* node = config.lookup({"GloConfig", "plugins", entry, "connect"});
    if (!node) return {};
    if (node->kind() != ConfigNode::Kind::List)
        config.fail({"GloConfig", "plugins", entry, "connect"}, *node, hosts_expected);
    std::vector<Host> hosts;
    for (const auto& item : node->items()) {
        try {
            if (item.kind() != ConfigNode::Kind::Text) throw HostError("not a text");
            hosts.push_back(Host::parse(item.scalar()));
        } catch (const HostError&) {
            config.fail({"GloConfig", "plugins", entry, "connect"}, item, hosts_expected);
        }
    }
    return hosts;
}

fs::path detail::expanded(const std::string& path, const fs::path& work) {
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) return fs::path(home) / path.substr(path.size() > 1 ? 2 : 1);
    }
    const fs::path p = sys::path_from_text(path);
    return p.is_absolute() ? p : work / p;
}

Grants detail::grants_of(const std::string& entry, const ConfigNode& tree) {
    const auto config = as_read(tree);
    return {path_list(config, entry, "read"), path_list(config, entry, "write")};
}

FenceInputs fence_inputs(Session& session) {
    return {session.files(), session.requests().platform(), session.config()};
}

bool plugins_admitted() { return confinement_tried; }

void check_plugin_settings(const ConfigReader& config) {
    const ConfigNode* plugins = config.lookup({"GloConfig", "plugins"});
    if (!plugins) return;
    if (!plugins->is_map()) config.fail({"GloConfig", "plugins"}, *plugins, "映射 (confine 与各插件的 read、write)");
    confine_wanted(config);
    for (const auto& [entry, value] : plugins->entries()) {
        if (entry == confine_key || value.kind() == ConfigNode::Kind::Null) continue;
        if (!value.is_map()) config.fail({"GloConfig", "plugins", entry}, value, "映射 (read 与 write)");
        path_list(config, entry, "read");
        path_list(config, entry, "write");
        connect_list(config, entry);
    }
}

void hold_fence_settings(const ConfigNode& tree) {
    bool wanted = true;
    try {
        wanted = confine_wanted(ConfigReader(tree, GloConfig::file_name));
    } catch (const ConfigError&) {}  // named by the check of the settings, next
    if (wanted) store::hold_plugin_settings(tree);
}

void confine_plugins(const FenceInputs& in, const std::optional<std::string>& only, const UserLogger& log) {
    if (std::exchange(confinement_tried, true)) return;
    if (!confine_wanted(as_read(in.config))) {
        dev::info("Plug-ins not confined: GloConfig → plugins → confine is false");
        return;
    }
    confined = detail::put_up_fence(in, only, log);
}

namespace {

bool refusal(std::string_view line) {
    for (const std::string_view word : {"Permission denied", "Operation not permitted", "PermissionError"})
        if (line.find(word) != std::string_view::npos) return true;
    for (const int err : {EACCES, EPERM})
        if (line.find(std::strerror(err)) != std::string_view::npos) return true;
    return false;
}

// Python's "… Permission denied: '/x'", std::filesystem's "… Permission denied [/x]".
std::optional<std::string> refused_path(std::string_view line) {
    for (const auto& [open, close] : {std::pair{'\'', '\''}, std::pair{'[', ']'}, std::pair{'"', '"'}}) {
        const auto start = line.find(std::string{open, '/'});
        if (start == std::string_view::npos) continue;
        const auto end = line.find(close, start + 1);
        if (end != std::string_view::npos) return std::string(line.substr(start + 1, end - start - 1));
    }
    return std::nullopt;
}

std::string_view last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto start = text.rfind('\n');
    return start == std::string_view::npos ? text : text.substr(start + 1);
}

// As the user writes it in a grant: "~/.ssh" for a path in the home folder.
std::string home_relative(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return path;
    std::string prefix = home;
    if (!prefix.ends_with('/')) prefix += '/';
    return path.starts_with(prefix) ? "~/" + path.substr(prefix.size()) : path;
}

}  // namespace

std::string fence_hint(const std::string& failure, const std::string& entry) {
    if (!confined) return {};
    if (const auto refused = door::take_refused(); !refused.empty()) {
        std::vector<std::string> hosts;
        for (const auto& e : refused)
            hosts.push_back(printable_inline(e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host) +
                            ":" + std::to_string(e.port));
        return "。本程序拒绝了到 " + joined(hosts, "、") +
               " 的连接（插件只能连接 platform.yml 中的主机和授予的主机）；如确需连接，请在 config.yml 的 "
               "GloConfig → plugins → " +
               printable_inline(entry) + " 下写入 connect: [" + joined(hosts, ", ") + "] 后重新启动";
    }
    const std::string_view line = last_line(failure);
    if (!refusal(line)) return {};
    const std::string setting = "config.yml 的 GloConfig → plugins → " + printable_inline(entry);
    if (const auto path = refused_path(line)) {
        const std::string p = printable_inline(home_relative(*path));
        return "。路径 " + p +
               " 不在插件可访问的范围内（插件只能读写工作目录和本次运行的临时目录）；如确需访问，请在 " + setting +
               " 下写入 read: [" + p + "]（读取）或 write: [" + p + "]（写入）后重新启动";
    }
    return "。所访问的文件或网络不在插件可访问的范围内（插件只能读写工作目录和本次运行的临时目录，只能经本程序连接 "
           "platform.yml 中的主机和授予的主机）；文件可在 " +
           setting + " 下用 read: [路径] 或 write: [路径] 授予，主机用 connect: [主机:端口]";
}

std::string needs_text(const PluginNeeds& needs, const std::string& entry, const FenceInputs& in) {
    if (needs.empty()) return {};
    const Grants g = grants_of(entry, in.config);
    const fs::path work = in.files.config.parent_path();
    std::vector<std::string> parts;
    bool all = true;
    const auto part = [&](const char* verb, const std::vector<std::string>& asked,
                          const std::vector<std::string>& given) {
        if (asked.empty()) return;
        std::vector<std::string> shown;
        for (const auto& a : asked) {
            const bool ok = granted(given, a, work);
            all = all && ok;
            shown.push_back(printable_inline(a) + (ok ? "" : "（未授予）"));
        }
        parts.push_back(std::string(verb) + " " + joined(shown, "、"));
    };
    part("读取", needs.read, g.read);
    part("写入", needs.write, g.write);
    std::string text = "申请访问: " + joined(parts, "；");
    if (!all)
        text += "\n（插件自己的申请不算授权；如同意，请在 config.yml 的 GloConfig → plugins → " +
                printable_inline(entry) + " 下写入 read: [...] 或 write: [...] 后重新启动）";
    return text;
}

}  // namespace coursekit::front
