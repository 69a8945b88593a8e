#include "PlatformState.h"

#include "config/Yaml.h"

#include "system/PathText.h"

#include <coursekit/config.h>

#include <algorithm>
#include <fstream>

namespace coursekit {
namespace {

std::string host_name(std::string_view host) {
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    return std::string(host);
}

bool valid_host(std::string_view host) {
    const auto colon = host.rfind(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = host.substr(colon + 1);
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string required_text(const ConfigReader& r, ConfigReader::Path path) {
    const auto* node = r.lookup(path);
    if (!node) {
        std::string keys;
        for (auto k : path) keys += (keys.empty() ? "" : " → ") + std::string(k);
        throw ConfigError(r.source() + ": 缺少 " + keys);
    }
    const std::string value = r.text(path, "");
    if (value.empty()) r.fail(path, *node, "非空文本");
    return value;
}

// Each value checked as the platform's protocol uses it, so that a wrong one ends start-up with
// its file, key and line rather than failing a sign-in after the password was typed.

// Labels of 1 to 63 letters, digits and hyphens, no hyphen at either end; a port from 1 to 65535.
void check_host(const ConfigReader& r, const char* role) {
    const ConfigReader::Path path{"hosts", role};
    const std::string host = r.text(path, "");
    const auto colon = host.rfind(':');
    const std::string name = host.substr(0, colon);
    bool ok = name.size() <= 253;
    for (std::size_t start = 0; ok && start <= name.size();) {
        const auto end = std::min(name.find('.', start), name.size());
        const std::string_view label = std::string_view(name).substr(start, end - start);
        ok = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-';
        start = end + 1;
    }
    if (ok && colon != std::string::npos) {
        const int port = std::stoi(host.substr(colon + 1));  // digits only: checked before
        ok = port >= 1 && port <= 65535;
    }
    if (!ok) r.fail(path, *r.lookup(path), "主机名（各段 1 到 63 个字母、数字或 -，可带 1 到 65535 的端口）");
}

// DES takes a key of exactly eight bytes; the platform's is eight ASCII characters.
void check_login_key(const ConfigReader& r) {
    const std::string key = r.text({"login_key"}, "");
    const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (key.size() != 8 || !ascii)
        r.fail({"login_key"}, *r.lookup({"login_key"}), "恰好 8 个 ASCII 字符（登录密码的 DES 密钥）");
}

bool has_any_of(const std::string& text, std::string_view characters) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || characters.find(c) != std::string_view::npos;
    });
}

// The login path goes into a URL, the chapter block class into an XPath literal, the filter key
// into a query: each without blanks, controls or the characters that would end its place.
void check_protocol_words(const ConfigReader& r) {
    if (has_any_of(r.text({"login_path"}, ""), "?#\\\"'<>"))
        r.fail({"login_path"}, *r.lookup({"login_path"}), "URL 路径（不含空白、控制字符、? 或 #）");
    if (has_any_of(r.text({"chapter_block_class"}, ""), "'\"<>&"))
        r.fail({"chapter_block_class"}, *r.lookup({"chapter_block_class"}), "一个 class 名（不含空白、引号或 <>&）");
    const std::string key = r.text({"course_list_filter_key"}, "");
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-._~").find(c) != std::string_view::npos;
    });
    if (!plain)
        r.fail({"course_list_filter_key"}, *r.lookup({"course_list_filter_key"}),
               "查询参数名（只含字母、数字和 - . _ ~）");
}

// What libcurl takes as a CA file: PEM certificates.
void check_ca_file_content(const ConfigReader& r, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        r.fail({"ca_file"}, *r.lookup({"ca_file"}),
               "PEM 格式的 CA 证书文件（" + sys::path_text(file) + " 中没有 -----BEGIN CERTIFICATE-----）");
}

void check_values(const ConfigReader& r, const PlatformSettings& s) {
    for (const char* role : {"passport", "portal", "personal_space", "course", "statistics", "study_log"})
        check_host(r, role);
    check_login_key(r);
    check_protocol_words(r);
    if (s.ca_file) check_ca_file_content(r, *s.ca_file);
}

std::optional<PlatformSettings>& current() {
    static std::optional<PlatformSettings> settings;
    return settings;
}

}  // namespace

PlatformSettings load_service_settings(const std::filesystem::path& file) {
    try {
        return service_settings_from_tree(load_yaml_file(file), file.string());
    } catch (const MissingSettingsFile& e) {
        throw MissingSettingsFile(
            std::string(e.what()) +
            "。platform.yml 是平台的服务设置（各主机名、登录密钥和平台协议里的几个词），随部署提供；"
            "请从 platform.example.yml 复制一份并填写: cp platform.example.yml platform.yml（见 README "
            "的“连接真实平台”一节）");
    }
}

PlatformSettings service_settings_from_tree(const ConfigNode& tree, const std::string& source) {
    const ConfigReader r(tree, source);
    PlatformSettings s;
    struct Role {
        const char* key;
        std::string* value;
    };
    const Role roles[] = {{"passport", &s.hosts.passport},
                          {"portal", &s.hosts.portal},
                          {"personal_space", &s.hosts.personal_space},
                          {"course", &s.hosts.course},
                          {"statistics", &s.hosts.statistics},
                          {"study_log", &s.hosts.study_log}};
    for (const auto& role : roles) {
        *role.value = required_text(r, {"hosts", role.key});
        if (!valid_host(*role.value)) r.fail({"hosts", role.key}, *r.lookup({"hosts", role.key}), "主机名（可带端口）");
    }
    // The sign-in sets its cookies for the passport host's parent domain; every host must be under it.
    const std::string passport = host_name(s.hosts.passport);
    const auto dot = passport.find('.');
    const std::string parent = dot == std::string::npos ? passport : passport.substr(dot);
    for (const auto& role : roles) {
        const std::string name = host_name(*role.value);
        if (!("." + name).ends_with(parent))
            throw ConfigError(source + ": hosts → " + role.key + " 的主机 " + name + " 不在上级域名 " +
                              parent.substr(1) + " 之下（六个主机须属于同一上级域名）");
    }
    s.login_key = required_text(r, {"login_key"});
    s.login_path = required_text(r, {"login_path"});
    if (!s.login_path.starts_with('/')) r.fail({"login_path"}, *r.lookup({"login_path"}), "以 / 开头的路径");
    s.chapter_block_class = required_text(r, {"chapter_block_class"});
    s.course_list_filter_key = required_text(r, {"course_list_filter_key"});
    if (r.lookup({"ca_file"})) {
        const auto path = std::filesystem::absolute(r.text({"ca_file"}, ""));
        if (!std::filesystem::is_regular_file(path))
            throw ConfigError(source + ": ca_file 指向的文件 " + path.string() + " 不存在");
        s.ca_file = path;
    }
    check_values(r, s);
    return s;
}

const PlatformSettings& platform() {
    if (!current()) throw std::logic_error("platform settings are used before the request layer is initialised");
    return *current();
}

namespace detail {
void set_platform(PlatformSettings s) { current() = std::move(s); }
}  // namespace detail

}  // namespace coursekit
