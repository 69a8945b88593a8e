#include "Confinement.h"

#include "PythonHost.h"
#include "config/Paths.h"
#include "system/Confine.h"
#include "system/PathText.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/service.h>

#ifndef _WIN32
#include "config/Seal.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
using sys::confine::Rules;

constexpr std::string_view confine_key = "confine";
constexpr const char* list_expected = "路径的列表，如 [~/资料]";

bool confine_wanted(const ConfigReader& config) { return config.boolean({"GloConfig", "plugins", "confine"}, true); }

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

// "~" and "~/…" are the home folder; a relative path is the working folder's.
fs::path expanded(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) return fs::path(home) / path.substr(path.size() > 1 ? 2 : 1);
    }
    const fs::path p = sys::path_from_text(path);
    return p.is_absolute() ? p : paths::config_file().parent_path() / p;
}

struct Grants {
    std::vector<std::string> read;
    std::vector<std::string> write;
};

Grants grants_of(const std::string& entry) {
    const auto config = GloConfig::reader();
    return {path_list(config, entry, "read"), path_list(config, entry, "write")};
}

bool granted(const std::vector<std::string>& grants, const std::string& asked) {
    return std::any_of(grants.begin(), grants.end(),
                       [&](const std::string& g) { return expanded(g) == expanded(asked); });
}

std::string joined(const std::vector<std::string>& items, const std::string& between) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

bool confined = false;
bool confinement_tried = false;

#ifndef _WIN32

// The port of a host value ("name:8443", "[::1]:8443"); 443 without one.
std::uint16_t port_of(std::string_view host) {
    std::string_view port;
    if (host.starts_with('[')) {
        if (const auto end = host.find("]:"); end != std::string_view::npos) port = host.substr(end + 2);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos && host.rfind(':') == colon) {
        port = host.substr(colon + 1);
    }
    if (port.empty()) return 443;
    const unsigned long n = std::strtoul(std::string(port).c_str(), nullptr, 10);
    return n > 0 && n <= 65535 ? static_cast<std::uint16_t>(n) : 443;
}

// A proxy that libcurl takes from the environment is where its connections go.
std::optional<std::uint16_t> proxy_port(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::nullopt;
    std::string_view v = value;
    if (const auto scheme = v.find("://"); scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
    if (const auto slash = v.find('/'); slash != std::string_view::npos) v = v.substr(0, slash);
    if (const auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
    const bool has_port =
        v.starts_with('[') ? v.find("]:") != std::string_view::npos : v.find(':') != std::string_view::npos;
    return has_port ? port_of(v) : std::uint16_t{1080};  // libcurl's default proxy port
}

std::vector<std::uint16_t> tcp_ports() {
    const auto& h = platform().hosts;
    // 53: the resolver falls back to TCP for a long answer.
    std::vector<std::uint16_t> ports{443, 80, 53};
    for (const auto* host : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log})
        ports.push_back(port_of(*host));
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        if (const auto port = proxy_port(variable)) ports.push_back(*port);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// What the C library, the resolver, TLS and Python read of /etc, and nothing else of it (not
// /etc/shadow, nor another program's secrets).
constexpr const char* etc_files[] = {
    "/etc/ld.so.cache",   "/etc/ld.so.conf",      "/etc/ld.so.conf.d",                      // the loader
    "/etc/localtime",     "/etc/timezone",        "/etc/locale.alias", "/etc/locale.conf",  // time and locale
    "/etc/nsswitch.conf", "/etc/passwd",          "/etc/group",        "/etc/host.conf",       "/etc/hosts",  // names
    "/etc/resolv.conf",   "/etc/gai.conf",        "/etc/services",     "/etc/protocols",  // the resolver
    "/etc/ssl",           "/etc/ca-certificates", "/etc/pki",          "/etc/crypto-policies", "/etc/gnutls",  // TLS
    "/etc/mime.types",    "/etc/terminfo",
};

// The library's own folder: the Python support and an installed plug-in's library live beside it.
std::optional<fs::path> library_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&confine_plugins), &info) == 0 || !info.dli_fname) return std::nullopt;
    const fs::path file = info.dli_fname;
    return file.is_absolute() ? std::optional<fs::path>(file.parent_path()) : std::nullopt;
}

// A folder of this run for temporary files, made private before the fence and handed to the
// plug-ins as TMPDIR. The fence lets nothing remove the folder itself (that would need a right
// on the whole of /tmp), so its contents go at the end and the empty folder at a later start.
class RunFolder {
public:
    static constexpr std::string_view prefix = "coursekit-run-";

    fs::path make() {
        const char* tmp = std::getenv("TMPDIR");
        const fs::path base = tmp && *tmp && fs::path(tmp).is_absolute() ? fs::path(tmp) : fs::path("/tmp");
        sweep(base);
        std::string name = (base / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
        path_ = name;
        ::setenv("TMPDIR", name.c_str(), 1);
        return path_;
    }

    ~RunFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        for (fs::directory_iterator it(path_, ignored), end; !ignored && it != end; it.increment(ignored))
            fs::remove_all(it->path(), ignored);
        fs::remove(path_, ignored);  // unconfined runs only
    }

private:
    // The folders of earlier runs that have ended; a running one keeps its own.
    static void sweep(const fs::path& base) {
        std::error_code ec;
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            struct stat st {};
            if (pid <= 0 || ::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid() || !S_ISDIR(st.st_mode))
                continue;
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }

    fs::path path_;
};

RunFolder& run_folder() {
    static RunFolder folder;
    return folder;
}

// Read before the fence so that saving can seal after it; a key that cannot be used is named
// by the save as before.
void hold_seal_key() {
    try {
        seal::hold_key();
    } catch (const std::exception& e) {
        dev::warning(std::string("The seal key is not held before the fence, a later save cannot seal: ") + e.what());
    }
}

void add_python(Rules& rules) {
    PythonHost* host = started_python_host();
    if (!host) return;
    for (auto& folder : host->import_folders()) rules.read.push_back(std::move(folder));
    std::error_code ec;
    for (fs::directory_iterator it("/etc", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("python3")) rules.read.push_back(it->path());  // sitecustomize
}

void add_certificates(Rules& rules) {
    if (const auto& ca = platform().ca_file) rules.read.push_back(*ca);
    for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"})
        if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute())
            rules.read.emplace_back(value);
}

// The entries that will load: every one of the folder, or `only`.
std::vector<std::string> entries_of(const fs::path& functions, const std::optional<std::string>& only) {
    if (only) return {*only};
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(functions, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(sys::path_text(it->path().filename()));
    return names;
}

bool is_python_entry(const fs::path& functions, const std::string& name) {
    std::error_code ec;
    const fs::path entry = functions / sys::path_from_text(name);
    if (name.size() > 3 && name.ends_with(".py")) return true;
    return fs::is_directory(entry, ec) && fs::exists(entry / "plugin.py", ec) && !fs::exists(entry / "plugin.so", ec);
}

// Starting the interpreter runs no plug-in's code; behind the fence it could not find its own
// files before it knows them. A failure is the loader's to name, at the entry.
void start_python_for(const fs::path& functions, const std::vector<std::string>& entries) {
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const std::string& e) { return is_python_entry(functions, e); }))
        return;
    try {
        python_host();
    } catch (const std::exception& e) {
        dev::debug(std::string("Python not started before the fence: ") + e.what());
    }
}

// A sanitized build's runtime reads its suppressions at the end of the run, behind the fence.
void add_sanitizer_files([[maybe_unused]] Rules& rules) {
#ifdef __SANITIZE_ADDRESS__
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(variable);
        for (std::string_view rest = value ? value : ""; !rest.empty();) {
            const auto end = rest.find(':');
            const std::string_view option = rest.substr(0, end);
            if (option.starts_with("suppressions=")) rules.read.emplace_back(option.substr(13));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
#endif
}

Rules rules_for(const std::vector<std::string>& entries, const fs::path& run_tmp) {
    Rules rules;
    const fs::path work = paths::config_file().parent_path();
    rules.read_exec = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/libx32", work, paths::functions_dir()};
    if (const auto own = library_folder()) rules.read_exec.push_back(*own);
    for (const char* f : etc_files) rules.read.emplace_back(f);
    // The process's own entries, which the C library, Python and the sanitizers read.
    for (const char* f : {"/proc/self", "/proc/meminfo", "/proc/cpuinfo", "/proc/stat", "/proc/sys/kernel/random",
                          "/sys/devices/system/cpu"})
        rules.read.emplace_back(f);
    add_certificates(rules);
    add_python(rules);
    add_sanitizer_files(rules);
    rules.devices = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};
    // The run's own terminal, not every one of the user's in /dev/pts.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (const char* tty = ::isatty(fd) ? ::ttyname(fd) : nullptr) rules.devices.emplace_back(tty);
    rules.write = {work, run_tmp};
    // A config.yml linked from elsewhere is saved where it lives.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(paths::config_file(), ec)))
        rules.write.push_back(fs::weakly_canonical(paths::config_file(), ec).parent_path());
    for (const auto& entry : entries) {
        const Grants g = grants_of(entry);
        for (const auto& r : g.read) rules.read.push_back(expanded(r));
        for (const auto& w : g.write) rules.write.push_back(expanded(w));
    }
    rules.tcp_ports = tcp_ports();
    return rules;
}

std::string ports_text(const std::vector<std::uint16_t>& ports) {
    std::string out;
    for (const auto p : ports) out += (out.empty() ? "" : ", ") + std::to_string(p);
    return out;
}

void report(const sys::confine::Outcome& outcome, const Rules& rules, int kernel) {
    std::string text = "Plug-ins confined with Landlock ABI " + std::to_string(outcome.abi);
    if (kernel != outcome.abi) text += " (the kernel's is " + std::to_string(kernel) + ")";
    text += ": files limited";
    text += outcome.ports ? "; TCP connections only to ports " + ports_text(rules.tcp_ports) + ", no port bound"
                          : "; TCP connections not limited (ABI 4 needed)";
    text += outcome.scoped ? "; signals and abstract sockets kept inside the run"
                           : "; signals and abstract sockets not limited (ABI 6 needed)";
    if (!outcome.all_threads) text += "; threads started before now are not confined (ABI 8 needed)";
    dev::info(text);
    for (const auto& m : outcome.missing) dev::debug("Left out of the fence, not there: " + sys::path_text(m));
}

#endif

}  // namespace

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
    }
}

void confine_plugins(const fs::path& functions, const std::optional<std::string>& only, const UserLogger& log) {
    if (std::exchange(confinement_tried, true)) return;
    if (!confine_wanted(GloConfig::reader())) {
        dev::info("Plug-ins not confined: GloConfig → plugins → confine is false");
        return;
    }
#ifdef _WIN32
    (void)functions;
    (void)only;
    (void)log;
    dev::info("Plug-ins not confined: Windows offers no Landlock");
#else
    const int kernel = sys::confine::kernel_abi();
    if (kernel == 0) {
        dev::warning(
            "Landlock is not available on this kernel: plug-ins run unconfined, with all of the user's rights");
        return;
    }
    try {
        hold_seal_key();
        const auto entries = entries_of(functions, only);
        // Python takes its copy of the environment as it starts: TMPDIR is set first.
        const fs::path run_tmp = run_folder().make();
        start_python_for(functions, entries);
        const Rules rules = rules_for(entries, run_tmp);
        const auto outcome = sys::confine::apply(rules);
        if (!outcome.confined) {
            dev::warning("Plug-ins run unconfined: " + outcome.why_not);
            return;
        }
        confined = true;
        report(outcome, rules, kernel);
    } catch (const std::exception& e) {
        dev::error(std::string("The fence around the plug-ins could not be put up: ") + e.what());
        log.warning("无法限制插件的访问范围，插件将以本程序的全部权限运行: " + printable_inline(e.what()));
    }
#endif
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
    const std::string_view line = last_line(failure);
    if (!refusal(line)) return {};
    const std::string setting = "config.yml 的 GloConfig → plugins → " + printable_inline(entry);
    if (const auto path = refused_path(line)) {
        const std::string p = printable_inline(home_relative(*path));
        return "。路径 " + p +
               " 不在插件可访问的范围内（插件只能读写工作目录和本次运行的临时目录）；如确需访问，请在 " + setting +
               " 下写入 read: [" + p + "]（读取）或 write: [" + p + "]（写入）后重新启动";
    }
    return "。所访问的文件或网络端口不在插件可访问的范围内（插件只能读写工作目录和本次运行的临时目录，只能连接服务设置"
           "中的端口和 "
           "443、80）；文件可在 " +
           setting + " 下用 read: [路径] 或 write: [路径] 授予";
}

std::string needs_text(const PluginNeeds& needs, const std::string& entry) {
    if (needs.empty()) return {};
    const Grants g = grants_of(entry);
    std::vector<std::string> parts;
    bool all = true;
    const auto part = [&](const char* verb, const std::vector<std::string>& asked,
                          const std::vector<std::string>& given) {
        if (asked.empty()) return;
        std::vector<std::string> shown;
        for (const auto& a : asked) {
            const bool ok = granted(given, a);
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

std::string confinement_line() {
#ifdef _WIN32
    return "插件隔离: 无（Windows 版本不限制插件的访问范围，见 coursekit.exe 旁的 GUIDE.txt）";
#else
    const int kernel = sys::confine::kernel_abi();
    if (kernel == 0) return "插件隔离: 无（内核没有提供 Landlock，插件以本程序的全部权限运行）";
    const int used = std::min(kernel, sys::confine::newest_abi);
    std::string line = "插件隔离: Landlock ABI " + std::to_string(used);
    if (used != kernel) line += "（内核为 ABI " + std::to_string(kernel) + "）";
    return line + "，config.yml 的 GloConfig → plugins → confine 为 false 时关闭";
#endif
}

}  // namespace coursekit::front
