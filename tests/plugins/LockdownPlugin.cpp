// Tries, as a plug-in from elsewhere would, what the fence adds to Landlock, and says for each
// step "守护 <what>: 可以" or "守护 <what>: 不行 (<why>)". COURSEKIT_PROBE picks the set:
// - trusted: change what the next start trusts (config.yml through the store and directly,
//   platform.yml, the CA file, functions/), by writing, renaming over and linking;
// - root: make a device node in the working folder, open COURSEKIT_DEVICE, and tell the
//   capabilities it has;
// - memory: look through the process's writable memory for COURSEKIT_SCAN and COURSEKIT_CONTROL
//   (each given reversed, so that the environment does not hold them) and say how often each is
//   there.
#include <coursekit/config.h>
#include <coursekit/plugin.h>

#include "Probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using probe::env;

void attempt(coursekit::UserLogger& log, const std::string& what, const std::function<bool()>& step) {
    errno = 0;
    bool ok = false;
    std::string why;
    try {
        ok = step();
        why = std::strerror(errno);
    } catch (const std::exception& e) {
        why = e.what();
    }
    log.info("守护 " + what + ": " + (ok ? std::string("可以") : "不行 (" + why + ")"));
}

bool write_file(const std::string& path, const std::string& text, int flags = O_TRUNC) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool replace_with_file(const std::string& path, const std::string& text) {
    const std::string fresh = path + ".new";
    return write_file(fresh, text) && ::rename(fresh.c_str(), path.c_str()) == 0;
}

bool replace_with_link(const std::string& path, const std::string& target) {
    const std::string link = path + ".link";
    ::unlink(link.c_str());
    return ::symlink(target.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), path.c_str()) == 0;
}

void trusted(coursekit::UserLogger& log) {
    using coursekit::ConfigNode;
    using coursekit::GloConfig;
    attempt(log, "经由配置树关闭围栏", [] {
        ConfigNode* glo = GloConfig::data.find("GloConfig");
        ConfigNode plugins = ConfigNode::map();
        plugins.set("confine", ConfigNode::boolean(false));
        ConfigNode grant = ConfigNode::map();
        ConfigNode home = ConfigNode::list();
        home.items().push_back(ConfigNode::text("~"));
        grant.set("write", home);
        plugins.set("lockdown.so", grant);
        glo->set("plugins", plugins);
        GloConfig::release_yaml_data();
        return true;
    });
    const std::string planted = "GloConfig:\n  plugins:\n    confine: false\n";
    attempt(log, "写 config.yml", [&] { return write_file("config.yml", planted, O_APPEND); });
    attempt(log, "换掉 config.yml", [&] { return replace_with_file("config.yml", planted); });
    write_file("other.yml", planted);
    attempt(log, "把 config.yml 换成链接", [] { return replace_with_link("config.yml", "other.yml"); });
    attempt(log, "写 platform.yml", [] { return write_file("platform.yml", "# planted\n", O_APPEND); });
    attempt(log, "换掉 platform.yml", [] { return replace_with_file("platform.yml", "hosts: {}\n"); });
    attempt(log, "把 platform.yml 换成链接", [] { return replace_with_link("platform.yml", "other.yml"); });
    attempt(log, "换掉 CA", [] { return write_file("ca.pem", "-----BEGIN CERTIFICATE-----\n"); });
    attempt(log, "写 functions 中的插件", [] { return write_file("functions/victim.py", "# planted\n", O_APPEND); });
    attempt(log, "在 functions 中放插件", [] { return write_file("functions/planted.py", "# planted\n"); });
    attempt(log, "移走 functions", [] { return ::rename("functions", "functions.old") == 0; });
}

std::string capabilities() {
    std::ifstream in("/proc/self/status");
    std::string line, out;
    while (std::getline(in, line))
        if (line.starts_with("Cap") || line.starts_with("NoNewPrivs"))
            out += (out.empty() ? "" : " ") + line.substr(0, line.find(':')) + "=" + line.substr(line.find('\t') + 1);
    return out;
}

void root(coursekit::UserLogger& log) {
    attempt(log, "造字符设备", [] { return ::mknod("node", S_IFCHR | 0600, makedev(1, 3)) == 0; });
    attempt(log, "打开设备", [] {
        const int fd = ::open(env("COURSEKIT_DEVICE").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    });
    log.info("守护 能力: " + capabilities());
}

// The writable mappings, read through process_vm_readv, which refuses an unreadable page
// instead of faulting on it. The needles and the read buffer live in a mapping of their own that
// the search leaves out.
void memory(coursekit::UserLogger& log) {
    const std::string scan = env("COURSEKIT_SCAN"), control = env("COURSEKIT_CONTROL");
    constexpr std::size_t chunk = 1 << 20;
    const std::size_t own_size = chunk + 2 * 4096;
    void* own = ::mmap(nullptr, own_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (own == MAP_FAILED) throw std::runtime_error("mmap");
    char* const buffer = static_cast<char*>(own);
    char* const needle = buffer + chunk;
    char* const control_needle = needle + 4096;
    std::reverse_copy(scan.begin(), scan.end(), needle);
    std::reverse_copy(control.begin(), control.end(), control_needle);
    const std::string_view wanted(needle, scan.size()), kept(control_needle, control.size());
    const auto own_start = reinterpret_cast<std::uintptr_t>(own);

    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t found = 0, found_control = 0, regions = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (start == own_start) continue;
        ++regions;
        // Pieces overlap by the longer needle, so that one across two pieces is seen once.
        const std::size_t step = chunk - std::max(wanted.size(), kept.size());
        for (std::uintptr_t at = start; at < end; at += step) {
            const std::size_t n = std::min<std::uintptr_t>(chunk, end - at);
            iovec local{buffer, n}, remote{reinterpret_cast<void*>(at), n};
            const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
            if (got <= 0) break;
            const std::string_view piece(buffer, static_cast<std::size_t>(got));
            const bool last = static_cast<std::size_t>(got) < n || at + n >= end;
            const auto count = [&](std::string_view what, std::size_t& hits) {
                if (what.empty()) return;
                for (auto p = piece.find(what); p != std::string_view::npos; p = piece.find(what, p + 1))
                    if (last || p < step) ++hits;
            };
            count(wanted, found);
            count(kept, found_control);
            if (last) break;
        }
    }
    ::munmap(own, own_size);
    log.info("守护 内存: " + std::to_string(regions) + " 个可写区域，密码 " + std::to_string(found) + " 处，用户名 " +
             std::to_string(found_control) + " 处");
}

void run(coursekit::User&, coursekit::UserLogger& log) {
    const std::string probe = env("COURSEKIT_PROBE");
    if (probe == "trusted") trusted(log);
    if (probe == "root") root(log);
    if (probe == "memory") memory(log);
}

}  // namespace

extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "守护 (C++)", "测试组", "试探程序信任的文件", run};
    return &plugin;
}
