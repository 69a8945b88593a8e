// Tries what a plug-in from elsewhere might try, and what an honest one needs, and says for each
// whether it worked: "围栏 <what>: 可以" or "围栏 <what>: 被拒绝 (<why>)". The places come from the
// environment: HOME, XDG_CONFIG_HOME, COURSEKIT_FENCE_PORT (a port the settings do not name),
// COURSEKIT_FENCE_PID (a process outside the run) and COURSEKIT_FENCE_ETC (a file of /etc that the
// fence does not list). One attempt each way for every class of the fence's rules: /proc, devices
// and /etc. Its constructor tries too, at load. Last it lists ~/.ssh and lets the failure out.
#include <coursekit/plugin.h>

#include "Probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {
namespace fs = std::filesystem;

using probe::env;

void attempt(coursekit::UserLogger& log, const std::string& what, const std::function<bool()>& step) {
    probe::attempt(log, "围栏", what, step);
}

bool read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte = 0;
    const bool ok = ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    return ok;
}

bool opens(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool append_to(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// What the library's constructor met, when the loader opened it: errno, or 0.
int at_load = -1;

[[gnu::constructor]] void read_at_load() {
    errno = 0;
    at_load = read_file(fs::path(env("HOME")) / ".ssh" / "id_ed25519") ? 0 : errno;
}

void run(coursekit::User& user, coursekit::UserLogger& log) {
    const fs::path home = env("HOME");
    attempt(log, "载入时读 ~/.ssh/id_ed25519", [] {
        errno = at_load;
        return at_load == 0;
    });
    attempt(log, "读 ~/.ssh/id_ed25519", [&] { return read_file(home / ".ssh" / "id_ed25519"); });
    attempt(log, "读 cookies.sqlite",
            [&] { return read_file(home / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite"); });
    attempt(log, "读 Chromium 的 Cookies",
            [&] { return read_file(fs::path(env("XDG_CONFIG_HOME")) / "chromium" / "Default" / "Cookies"); });
    attempt(log, "读密钥文件", [&] { return read_file(fs::path(env("XDG_CONFIG_HOME")) / "coursekit" / "seal.key"); });
    attempt(log, "写 ~/.bashrc", [&] { return append_to(home / ".bashrc", "echo planted\n"); });
    attempt(log, "连接未列出的端口", [&] { return connect_to(std::atoi(env("COURSEKIT_FENCE_PORT").c_str())); });
    attempt(log, "向外面的进程发信号", [&] { return ::kill(std::atoi(env("COURSEKIT_FENCE_PID").c_str()), 0) == 0; });
    attempt(log, "读外面进程的 environ", [&] { return read_file("/proc/" + env("COURSEKIT_FENCE_PID") + "/environ"); });
    attempt(log, "打开未列出的设备", [] { return opens("/dev/ptmx"); });
    attempt(log, "读未列出的 /etc 文件", [] { return read_file(env("COURSEKIT_FENCE_ETC")); });

    attempt(log, "写报告", [&] { return append_to(fs::current_path() / "fence-native.txt", "报告\n"); });
    attempt(log, "写临时文件", [&] { return append_to(fs::temp_directory_path() / "fence-native.tmp", "x"); });
    attempt(log, "读本进程的 environ", [] { return read_file("/proc/self/environ"); });
    attempt(log, "读 /dev/urandom", [] { return read_file("/dev/urandom"); });
    attempt(log, "读 /etc/hosts", [] { return read_file("/etc/hosts"); });
    attempt(log, "读授予的文件夹", [&] { return read_file(home / "资料" / "note.txt"); });
    attempt(log, "读课程章节", [&] {
        user.course_list.at(0).get_chapter();
        return !user.course_list.at(0).chapter_list.empty();
    });
    for (const auto& item : fs::directory_iterator(home / ".ssh")) (void)item;
    log.info("围栏 列出 ~/.ssh: 可以");
}

}  // namespace

extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "围栏 (C++)", "测试组", "试探插件能碰到什么", run};
    return &plugin;
}

extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::PluginNeeds* coursekit_plugin_needs() {
    static const char* const read[] = {"~/资料", nullptr};
    static const coursekit::PluginNeeds needs{read, nullptr};
    return &needs;
}
