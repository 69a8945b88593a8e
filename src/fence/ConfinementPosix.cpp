// The fence on Linux: Landlock for files and TCP, a read-only mount namespace for the files the
// next start trusts, the keeper split off before any of it, and a seccomp filter that leaves the
// run no connection of its own.
#include "Confinement.h"
#include "ConfinementOs.h"
#include "Keeper.h"
#include "config/Seal.h"
#include "config/Store.h"
#include "main/PluginLock.h"
#include "main/PythonHost.h"
#include "net/Door.h"
#include "system/Confine.h"
#include "system/Files.h"
#include "system/KeeperChannel.h"
#include "system/Lockdown.h"
#include "system/PathText.h"
#include "system/RunNetwork.h"
#include "values/Host.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/service.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
using detail::as_read;
using detail::confine_wanted;
using detail::connect_list;
using detail::expanded;
using detail::Grants;
using detail::grants_of;
using sys::confine::Rules;

// The host and port of the proxy that libcurl takes from `variable` ("scheme://user@host:port/"),
// or nothing when it is unset.
std::optional<std::string_view> proxy_authority(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::nullopt;
    std::string_view v = value;
    if (const auto scheme = v.find("://"); scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
    if (const auto slash = v.find('/'); slash != std::string_view::npos) v = v.substr(0, slash);
    if (const auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
    return v;
}

// A proxy that libcurl takes from the environment is where its connections go. One with a port
// out of range is refused by libcurl too: no port to let through.
std::optional<std::uint16_t> proxy_port(const char* variable) {
    const auto authority = proxy_authority(variable);
    if (!authority) return std::nullopt;
    const std::string_view v = *authority;
    auto colon = v.rfind(':');
    if (v.starts_with('[') && colon < v.find(']')) colon = std::string_view::npos;  // inside the address
    if (colon == std::string_view::npos) return std::uint16_t{1080};                // libcurl's default proxy port
    try {
        return parse_port(v.substr(colon + 1));
    } catch (const HostError&) {
        return std::nullopt;
    }
}

std::vector<std::uint16_t> tcp_ports(const PlatformSettings& platform) {
    const auto& h = platform.hosts;
    // 53: the resolver falls back to TCP for a long answer.
    std::vector<std::uint16_t> ports{443, 80, 53};
    for (const auto* host : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log})
        ports.push_back(Host::parse(*host).effective_port());
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        if (const auto port = proxy_port(variable)) ports.push_back(*port);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// The proxy's endpoint, the port 1080 when none is given, as libcurl takes it.
std::optional<door::Endpoint> proxy_endpoint(const char* variable) {
    const auto authority = proxy_authority(variable);
    if (!authority) return std::nullopt;
    try {
        const Host h = Host::parse(*authority);
        return door::Endpoint{h.name(), h.port().value_or(1080)};
    } catch (const HostError&) {
        return std::nullopt;
    }
}

// Where the door lets the run's connections go: the platform's hosts, the entries' grants, the
// proxies of the environment.
std::vector<door::Endpoint> door_for(const std::vector<std::string>& entries, const PlatformSettings& platform,
                                     const ConfigNode& tree) {
    std::vector<door::Endpoint> door;
    const auto add = [&](const door::Endpoint& e) {
        if (std::find(door.begin(), door.end(), e) == door.end()) door.push_back(e);
    };
    const auto& h = platform.hosts;
    for (const auto* host : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log}) {
        try {
            const Host parsed = Host::parse(*host);
            add({parsed.name(), parsed.effective_port()});
        } catch (const HostError&) {}
    }
    const auto config = as_read(tree);
    for (const auto& entry : entries)
        for (const auto& granted : connect_list(config, entry)) add({granted.name(), granted.effective_port()});
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        if (const auto proxy = proxy_endpoint(variable)) add(*proxy);
    return door;
}

// The copies of what the next start trusts, taken before any plug-in runs: config.yml (with what
// it links to) on its own, for the save puts it back first and takes it anew after; the rest
// (platform.yml, the CA file, functions/) is bound read-only in the run where it can be, but a
// link's own name lies in the writable folder, and where user namespaces are refused nothing is
// bound. Behind a keeper the keeper's copies are the ones that count: the run's are dropped.
struct TrustedCopies {
    fs::path config_file;
    std::optional<sys::lockdown::Keepsake> config;
    std::optional<sys::lockdown::Keepsake> rest;
};

TrustedCopies& trusted_copies() {
    static TrustedCopies copies;
    return copies;
}

// `path` and, when it is a link, what it points to.
void with_target(std::vector<fs::path>& paths, const fs::path& path) {
    paths.push_back(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
        if (const auto target = fs::canonical(path, ec); !ec) paths.push_back(target);
}

std::vector<fs::path> config_paths(const fs::path& config_file) {
    std::vector<fs::path> paths;
    with_target(paths, config_file);
    return paths;
}

std::vector<fs::path> trusted_paths(const FenceInputs& in) {
    std::vector<fs::path> paths;
    with_target(paths, in.files.platform);
    if (const auto& ca = in.platform.ca_file) with_target(paths, *ca);  // one not there must not appear
    with_target(paths, in.files.functions);
    return paths;
}

// The seal key's bytes are never copied: the fence refuses its folder, and the namespace binds it.
void keep_trusted_copies(const FenceInputs& in) {
    auto& copies = trusted_copies();
    copies.config_file = in.files.config;
    copies.config = sys::lockdown::Keepsake::take(config_paths(in.files.config));
    copies.rest = sys::lockdown::Keepsake::take(trusted_paths(in));
}

// Before a save: config.yml as the program last left it, so that the save goes where the user's
// file is, not through a link a plug-in put in its place.
void put_back_config() {
    if (auto& kept = trusted_copies().config) (void)kept->put_back();
}

void take_config_anew() {
    auto& copies = trusted_copies();
    if (copies.config) *copies.config = sys::lockdown::Keepsake::take(config_paths(copies.config_file));
}

// The environment's proxy for the toolkit's clients, once the run's variables name the keeper's.
std::optional<std::string>& run_proxy_environment() {
    static std::optional<std::string> proxy;
    return proxy;
}

// Where user namespaces are refused, the copies alone keep the outcome; said once. With
// `own_network`, a network namespace too where one is allowed; whether it was, returned.
bool enter_read_only_namespace(const FenceInputs& in, bool own_network = false) {
    std::vector<fs::path> bound = trusted_paths(in);
    try {
        bound.push_back(seal::key_path());
    } catch (const std::exception&) {}  // no place for a key: none to bind
    const auto binding = sys::lockdown::bind_read_only(bound, own_network);
    for (const auto& [path, err] : binding.unbound)
        dev::warning("Not bound read-only, put back at the run's end instead: " + sys::path_text(path) + " (" +
                     std::generic_category().message(err) + ")");
    if (binding.done)
        dev::info("Bound read-only for the run: " + std::to_string(binding.bound.size()) +
                  " of the files the next start trusts");
    else
        dev::warning("Plug-ins can write platform.yml, the CA file and functions/ while they run, " + binding.why_not +
                     "; what they change there is put back when the run ends");
    return binding.network;
}

// The keeper's streams are numbered from stream_fd_base on: the soft limit of descriptors must
// leave room above it.
bool room_for_streams() {
    constexpr rlim_t wanted = sys::keeper::stream_fd_base + 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};

// What libcurl would have taken from the environment for the platform's https hosts.
std::string proxy_of_environment() {
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return {};
}

// In the run's own network namespace: its loopback up, and on it the port of the keeper's proxy,
// named to everything the run starts by the proxy variables (Python reads them as it starts). The
// toolkit's own clients keep the environment's proxy. Its port; nullopt, said once, when it
// cannot be had.
std::optional<std::uint16_t> open_run_proxy() {
    try {
        sys::run_network::bring_up_loopback();
        const auto listener = sys::run_network::listen_on_loopback();
        const sys::FileDescriptor fd(listener.fd);
        const auto answer = sys::keeper::ask(sys::keeper::Listener{listener.port}, nullptr, fd.get());
        if (!answer.ok) throw std::runtime_error("the keeper refused the listener: " + answer.text);
        const std::string url = "http://127.0.0.1:" + std::to_string(listener.port);
        run_proxy_environment() = proxy_of_environment();
        for (const char* variable : proxy_variables) ::setenv(variable, url.c_str(), 1);
        for (const char* variable : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(variable);
        dev::info("Plug-ins' own HTTP clients go through the keeper's proxy at " + url +
                  ", to the hosts of the door only");
        return listener.port;
    } catch (const std::exception& e) {
        dev::warning(std::string("Plug-ins' own HTTP clients get no door: the run's proxy could not be opened: ") +
                     e.what());
        return std::nullopt;
    }
}

// The keeper goes outside the fence before any of it is up; what follows is the run.
std::vector<door::Endpoint> split_behind_keeper(const FenceInputs& in, const std::vector<std::string>& entries,
                                                const fs::path& run_tmp, const UserLogger& log) {
    KeeperDuties duties;
    duties.door = door_for(entries, in.platform, in.config);
    duties.config_file = in.files.config;
    auto endpoints = duties.door;
    if (const ConfigNode* glo = store::plugin_settings_as_read(in.config).find("GloConfig"); glo && glo->is_map())
        if (const ConfigNode* plugins = glo->find("plugins"); plugins && plugins->kind() != ConfigNode::Kind::Null)
            duties.plugins = *plugins;
    duties.run_folder = run_tmp;
    keep_trusted_copies(in);
    duties.before_save = put_back_config;
    duties.after_save = take_config_anew;
    // The keeper never returns from the split, so the run's logger stays where it is.
    duties.at_end = [&log] { put_back_trusted_files(log); };
    split_off_keeper(std::move(duties));
    trusted_copies() = {};
    return endpoints;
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
        if (!path_.empty()) return path_;
        const char* tmp = std::getenv("TMPDIR");
        const fs::path base = tmp && *tmp && fs::path(tmp).is_absolute() ? fs::path(tmp) : fs::path("/tmp");
        sweep(base);
        std::string name = (base / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
        path_ = name;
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

// Run as root, nothing behind the fence keeps a capability (a device node, another user's
// files, raw sockets); an ordinary user's run has none to begin with and keeps none it could gain.
void drop_capabilities() {
    const auto dropped = sys::lockdown::drop_capabilities();
    if (dropped.threads > 1)
        dev::warning("Capabilities dropped in this thread only: " + std::to_string(dropped.threads - 1) +
                     " other threads keep theirs");
    dev::debug(std::string("Capabilities dropped") + (dropped.bounding ? ", the bounding set too" : ""));
}

void add_python(Rules& rules) {
    PythonHost* host = started_python_host();
    if (!host) return;
    for (auto& folder : host->import_folders()) rules.read.push_back(std::move(folder));
    std::error_code ec;
    for (fs::directory_iterator it("/etc", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("python3")) rules.read.push_back(it->path());  // sitecustomize
}

void add_certificates(Rules& rules, const PlatformSettings& platform) {
    if (const auto& ca = platform.ca_file) rules.read.push_back(*ca);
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

Rules rules_for(const FenceInputs& in, const std::vector<std::string>& entries, const fs::path& run_tmp) {
    Rules rules;
    const fs::path work = in.files.config.parent_path();
    rules.read_exec = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/libx32", work, in.files.functions};
    if (const auto own = library_folder()) rules.read_exec.push_back(*own);
    for (const char* f : etc_files) rules.read.emplace_back(f);
    // The process's own entries, which the C library, Python and the sanitizers read.
    for (const char* f : {"/proc/self", "/proc/meminfo", "/proc/cpuinfo", "/proc/stat", "/proc/sys/kernel/random",
                          "/sys/devices/system/cpu"})
        rules.read.emplace_back(f);
    add_certificates(rules, in.platform);
    add_python(rules);
    add_sanitizer_files(rules);
    rules.devices = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};
    // The run's own terminal, not every one of the user's in /dev/pts.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (const char* tty = ::isatty(fd) ? ::ttyname(fd) : nullptr) rules.devices.emplace_back(tty);
    rules.write = {work, run_tmp};
    // A config.yml linked from elsewhere is the keeper's to save where it lives: the run gets
    // no write in that folder, which the next start would trust.
    for (const auto& entry : entries) {
        const Grants g = grants_of(entry, in.config);
        for (const auto& r : g.read) rules.read.push_back(expanded(r, work));
        for (const auto& w : g.write) rules.write.push_back(expanded(w, work));
    }
    rules.tcp_ports = tcp_ports(in.platform);
    return rules;
}

bool put_up_filter(bool own_network) {
    if (!sys::confine::filter_built()) return false;
    try {
        sys::confine::apply_filter({own_network, true, sys::keeper::stream_fd_base});
        return true;
    } catch (const std::exception& e) {
        dev::warning(std::string("The run's system-call filter could not be put up, the run connects by itself: ") +
                     e.what());
        return false;
    }
}

// `door_size`: the hosts of the door, when the filter is up; `proxy`: the port of the keeper's
// proxy on the run's own loopback.
void report(const sys::confine::Outcome& outcome, int kernel, std::optional<std::size_t> door_size,
            std::optional<std::uint16_t> proxy) {
    std::string text = "Plug-ins confined with Landlock ABI " + std::to_string(outcome.abi);
    if (kernel != outcome.abi) text += " (the kernel's is " + std::to_string(kernel) + ")";
    text += ": files limited";
    if (!outcome.ports)
        text += "; TCP not limited by Landlock (ABI 4 needed)";
    else
        text += door_size ? (proxy ? "; TCP only to the keeper's proxy on the run's own loopback, no port bound"
                                   : "; no TCP connection nor port of its own")
                          : "; TCP connections only to the ports of platform.yml, 443, 80, 53 and the proxies, no port "
                            "bound";
    text += door_size
                ? "; connections through the keeper's door only, to " + std::to_string(*door_size) +
                      " host(s); seccomp refuses " +
                      (proxy ? "Internet sockets but TCP in the run's own network namespace" : "Internet sockets") +
                      ", packet, netlink and Unix sockets, io_uring, TIOCSTI and TIOCLINUX"
                : "; no system-call filter: the run connects by itself and TIOCSTI is not refused";
    text += outcome.scoped ? "; signals and abstract sockets kept inside the run"
                           : "; signals and abstract sockets not limited (ABI 6 needed)";
    if (!outcome.all_threads) text += "; threads started before now are not confined (ABI 8 needed)";
    dev::info(text);
    for (const auto& m : outcome.missing) dev::debug("Left out of the fence, not there: " + sys::path_text(m));
}

}  // namespace

fs::path run_temporary_folder() { return run_folder().make(); }

void check_working_folder(const RunFiles& files, const ConfigNode& tree) {
    if (!confine_wanted(as_read(tree))) return;
    const fs::path work = files.config.parent_path();
    const char* home = std::getenv("HOME");
    const auto why = sys::lockdown::unsafe_working_folder(work, home ? fs::path(home) : fs::path());
    if (!why) return;
    throw std::runtime_error("工作目录 " + sys::path_text(work) + " " + *why +
                             "，插件不能在这里写入。请新建一个只放本程序文件的文件夹（如 ~/coursekit），把 "
                             "config.yml、platform.yml 和 functions 文件夹移进去，在那里启动本程序");
}

void put_back_trusted_files(const UserLogger& log) {
    auto& copies = trusted_copies();
    std::vector<fs::path> changed;
    try {
        for (auto* kept : {&copies.config, &copies.rest})
            if (*kept)
                for (auto& c : (*kept)->put_back()) changed.push_back(std::move(c));
    } catch (const std::exception& e) {
        dev::error(std::string("The files the next start trusts could not all be put back: ") + e.what());
        log.error(std::string("插件改动了下次启动要信任的文件，未能全部恢复，请检查后再启动: ") + e.what());
        return;
    }
    if (changed.empty()) return;
    std::string names;
    for (const auto& c : changed) names += (names.empty() ? "" : "、") + printable_inline(sys::path_text(c));
    dev::warning("Put back what plug-ins changed of the files the next start trusts: " + names);
    log.warning("插件改动了下次启动要信任的文件，已恢复原样: " + names);
}

bool detail::put_up_fence(const FenceInputs& in, const std::optional<std::string>& only, const UserLogger& log) {
    const int kernel = sys::confine::kernel_abi();
    bool up = false;
    try {
        if (kernel == 0) {
            keep_trusted_copies(in);
            store::on_saved(take_config_anew);
            enter_read_only_namespace(in);
            drop_capabilities();
            dev::warning(
                "Landlock is not available on this kernel: plug-ins run unconfined, with all of the user's rights");
            return false;
        }
        hold_seal_key();
        const fs::path& functions = in.files.functions;
        hold_lock(functions);
        const auto entries = entries_of(functions, only);
        // Python takes its copy of the environment as it starts: TMPDIR is set first.
        const fs::path run_tmp = run_folder().make();
        ::setenv("TMPDIR", run_tmp.c_str(), 1);
        const auto endpoints = split_behind_keeper(in, entries, run_tmp, log);
        // The run is one thread still, as a user namespace needs; its binds (and its loopback) need
        // the capabilities it gives, dropped right after. Without a network of its own the run
        // has no socket of its own, and plug-ins' own clients no door.
        const bool filter = sys::confine::filter_built();
        std::optional<std::uint16_t> proxy_port;
        if (enter_read_only_namespace(in, filter && room_for_streams()))
            proxy_port = open_run_proxy();
        else if (filter)
            dev::warning(
                "No network namespace for the run: plug-ins' own HTTP clients get no door, only the "
                "toolkit's connections go through the keeper");
        drop_capabilities();
        start_python_for(functions, entries);
        Rules rules = rules_for(in, entries, run_tmp);
        // With the filter the run opens no connection of its own: its streams come from the
        // keeper, connected. Without it (a build without libseccomp, a kernel that refuses the
        // filter) the run connects by itself, to the ports of the rules.
        const bool filtered = put_up_filter(proxy_port.has_value());
        if (filtered) {
            door::use(endpoints);
            if (const auto& proxy = run_proxy_environment()) door::set_proxy(*proxy);
            rules.tcp_ports.clear();
            if (proxy_port) rules.tcp_ports.push_back(*proxy_port);  // on the run's own loopback
        }
        const auto outcome = sys::confine::apply(rules);
        if (!outcome.confined) {
            dev::warning("Plug-ins run unconfined: " + outcome.why_not);
            return false;
        }
        up = true;
        report(outcome, kernel, filtered ? std::optional(endpoints.size()) : std::nullopt, proxy_port);
    } catch (const std::exception& e) {
        dev::error(std::string("The fence around the plug-ins could not be put up: ") + e.what());
        log.warning("无法限制插件的访问范围，插件将以本程序的全部权限运行: " + printable_inline(e.what()));
    }
    return up;
}

bool confine_reader(const fs::path& staged, bool network_cut) {
    if (sys::confine::kernel_abi() == 0) return false;
    start_python_for(staged, entries_of(staged, std::nullopt));
    Rules rules;
    rules.read_exec = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/libx32", staged};
    if (const auto own = library_folder()) rules.read_exec.push_back(*own);
    for (const char* f : etc_files) rules.read.emplace_back(f);
    for (const char* f : {"/proc/self", "/proc/meminfo", "/proc/cpuinfo", "/sys/devices/system/cpu"})
        rules.read.emplace_back(f);
    add_python(rules);
    add_sanitizer_files(rules);
    rules.devices = {"/dev/null", "/dev/urandom"};
    // No write, and no TCP port: rules.tcp_ports stays empty.
    const auto outcome = sys::confine::apply(rules);
    return outcome.confined && (outcome.ports || network_cut);
}

std::string confinement_line() {
    const int kernel = sys::confine::kernel_abi();
    if (kernel == 0) return "插件隔离: 无（内核没有提供 Landlock，插件以本程序的全部权限运行）";
    const int used = std::min(kernel, sys::confine::newest_abi);
    std::string line = "插件隔离: Landlock ABI " + std::to_string(used);
    if (used != kernel) line += "（内核为 ABI " + std::to_string(kernel) + "）";
    if (sys::confine::filter_built())
        line +=
            "；门: 插件的连接由围栏外的保管进程建立，只通往 platform.yml 的主机、connect 授予的主机和环境变量中的代理"
            "；seccomp: 拒绝插件自建网络与 Unix 套接字、向终端注入输入";
    else
        line += "；门: 无（本构建没有 seccomp，插件可自建套接字）";
    line += sys::lockdown::user_namespaces_allowed()
                ? "；命名空间: platform.yml、CA 文件、functions/ 与密钥对插件只读"
                : "；命名空间: 本机拒绝用户命名空间，插件改动的受信文件在运行结束时恢复";
    if (sys::confine::filter_built())
        line += sys::lockdown::user_namespaces_allowed(true)
                    ? "；插件自己的 HTTP 客户端经代理变量通过同一道门（插件有自己的网络命名空间）"
                    : "；插件自己的 HTTP 客户端没有门（本机拒绝网络命名空间）";
    line += "；密钥与 config.yml 的写入由保管进程掌管，config.yml 被插件改动时在运行结束时恢复";
    return line + "；config.yml 的 GloConfig → plugins → confine 为 false 时关闭";
}

}  // namespace coursekit::front
