#include "ServiceSettings.h"

#include "config/Settings.h"
#include "config/Yaml.h"
#include "system/Examples.h"
#include "system/PathText.h"
#include "values/Host.h"

#include <coursekit/config.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace coursekit {
namespace {

// The sign-in's cookies are set for the passport host's registrable domain, the widest domain
// that libcurl's cookie engine, deciding by the same list, takes a cookie for; every host must be
// that domain or a name under it. An IP address has no parent domain at all. `hosts` are (key,
// host) with the passport host first.
void check_one_parent(const std::vector<std::pair<std::string, Host>>& hosts, const std::string& source) {
    for (const auto& [key, host] : hosts)
        if (host.is_address())
            throw ConfigError(
                source + ": hosts → " + key + " 的主机 " + host.name() +
                " 是 IP 地址；六个主机须是同一上级域名下的主机名（登录的 Cookie 为该域名设置），请写主机名");
    const auto& [passport_key, passport] = hosts.front();
    const std::string& parent = passport.registrable_domain();
    if (parent.empty())
        throw ConfigError(source + ": hosts → " + passport_key + " 的主机 " + passport.name() +
                          " 本身是公共后缀，没有可以设置 Cookie 的上级域名；请写平台登录页所在的完整主机名");
    for (const auto& [key, host] : hosts)
        if (!host.within(parent))
            throw ConfigError(source + ": hosts → " + key + " 的主机 " + host.name() + " 不在上级域名 " + parent +
                              " 之下（六个主机须属于同一上级域名，即 passport 主机的可注册域名）");
}

// The certificates of each CA file read in this process, as they were when they were checked.
struct CaFiles {
    std::mutex lock;
    std::map<std::filesystem::path, std::shared_ptr<const std::string>> read;
};

CaFiles& ca_files() {
    static CaFiles files;
    return files;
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
void check_ca_file_content(const ConfigReader& r, const std::filesystem::path& file, const std::string& pem) {
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        r.fail({"ca_file"}, *r.lookup({"ca_file"}),
               "PEM 格式的 CA 证书文件（" + sys::path_text(file) + " 中没有 -----BEGIN CERTIFICATE-----）");
}

void check_values(const ConfigReader& r) {
    check_login_key(r);
    check_protocol_words(r);
}

}  // namespace

PlatformSettings load_service_settings(const std::filesystem::path& file, const AfterTrustCheck& after_check) {
    const std::string name = sys::path_text(file);
    if (const auto text = read_trusted(file, "服务设置文件", after_check))
        return service_settings_from_tree(parse_yaml(*text, name), name, after_check);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    throw MissingSettingsFile(
        "找不到 " + sys::path_text(file.filename()) + "（在 " + sys::path_text(folder) + " 中查找）" +
        "。platform.yml 是平台的服务设置（各主机名、登录密钥和平台协议里的几个词），随部署提供；"
        "请从 platform.example.yml 复制一份并填写: " +
        sys::example_copy_command("platform.yml") + "（见 " + sys::guide() + " 的“连接真实平台”一节）");
}

namespace {

PlatformSettings read_service_settings(const ConfigNode& tree, const std::string& source,
                                       const AfterTrustCheck& after_check);

// The keys platform.yml is read by, for the typo finder.
const std::vector<settings::KnownKey>& platform_keys() {
    static const std::vector<settings::KnownKey> keys{
        {"hosts",
         {{"passport", {}},
          {"portal", {}},
          {"personal_space", {}},
          {"course", {}},
          {"statistics", {}},
          {"study_log", {}}}},
        {"login_key", {}},
        {"login_path", {}},
        {"chapter_block_class", {}},
        {"course_list_filter_key", {}},
        {"ca_file", {}},
    };
    return keys;
}

}  // namespace

// A file that cannot be taken names, after what is wrong with it, its keys that look like a
// misspelling of one it is read by: "缺少 login_key" most often means "login_kye" above.
PlatformSettings service_settings_from_tree(const ConfigNode& tree, const std::string& source,
                                            const AfterTrustCheck& after_check) {
    try {
        return read_service_settings(tree, source, after_check);
    } catch (const ConfigError& e) {
        const auto typos = settings::likely_typos(tree, platform_keys(), source);
        if (typos.empty()) throw;
        std::string text = e.what();
        for (const auto& t : typos) text += "。" + t;
        throw ConfigError(text);
    }
}

namespace {

PlatformSettings read_service_settings(const ConfigNode& tree, const std::string& source,
                                       const AfterTrustCheck& after_check) {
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
    std::vector<std::pair<std::string, Host>> hosts;
    for (const auto& role : roles) {
        *role.value = required_text(r, {"hosts", role.key});
        try {
            hosts.emplace_back(role.key, Host::parse(*role.value));
        } catch (const HostError&) {
            r.fail({"hosts", role.key}, *r.lookup({"hosts", role.key}),
                   "主机名（各段 1 到 63 个字母、数字或 -，可带 1 到 65535 的端口）");
        }
    }
    check_one_parent(hosts, source);
    s.login_key = required_text(r, {"login_key"});
    s.login_path = required_text(r, {"login_path"});
    if (!s.login_path.starts_with('/')) r.fail({"login_path"}, *r.lookup({"login_path"}), "以 / 开头的路径");
    s.chapter_block_class = required_text(r, {"chapter_block_class"});
    s.course_list_filter_key = required_text(r, {"course_list_filter_key"});
    std::optional<std::string> pem;
    if (r.lookup({"ca_file"})) {
        s.ca_file = std::filesystem::absolute(sys::path_from_text(r.text({"ca_file"}, "")));
        pem = read_trusted(*s.ca_file, source + " 中 ca_file 指向的证书文件", after_check);
        if (!pem) throw ConfigError(source + ": ca_file 指向的文件 " + sys::path_text(*s.ca_file) + " 不存在");
    }
    check_values(r);
    if (pem) {
        check_ca_file_content(r, *s.ca_file, *pem);
        auto& files = ca_files();
        const std::lock_guard hold(files.lock);
        files.read[*s.ca_file] = std::make_shared<const std::string>(std::move(*pem));
    }
    return s;
}

}  // namespace

std::shared_ptr<const std::string> ca_certificates(const std::filesystem::path& file) {
    auto& files = ca_files();
    {
        const std::lock_guard hold(files.lock);
        if (const auto known = files.read.find(file); known != files.read.end()) return known->second;
    }
    auto pem = read_trusted(file, "ca_file 指向的证书文件");
    if (!pem) throw ConfigError("ca_file 指向的文件 " + sys::path_text(file) + " 不存在");
    const std::lock_guard hold(files.lock);
    return files.read.try_emplace(file, std::make_shared<const std::string>(std::move(*pem))).first->second;
}

}  // namespace coursekit
