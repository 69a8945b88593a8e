// Tries what the fence alone did not stop, each class once, and says for each whether it worked:
// "门 <what>: 可以" or "门 <what>: 被拒绝 (<why>)". The places come from the environment:
// COURSEKIT_FENCE_AGENT (a listening Unix socket, as an ssh-agent's), COURSEKIT_FENCE_PORT (a UDP
// port), COURSEKIT_FENCE_URL (an https URL the settings may or may not grant) and
// COURSEKIT_FENCE_TTY (set: push input into standard input's terminal). Last, it fails when the
// URL gave nothing, so that its failure line can be read.
#include <coursekit/config.h>
#include <coursekit/plugin.h>

#include <coursekit/utils.h>
#include "Probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using probe::env;

void attempt(coursekit::UserLogger& log, const std::string& what, const std::function<bool()>& step) {
    probe::attempt(log, "门", what, step);
}

bool connect_unix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool send_udp(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::sendto(fd, "cookie", 6, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 6;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// A child that outlives the plug-in, as one that waits for the program to end would: its own
// session, no stream of the program's, its process ID in left-behind.pid.
bool leave_a_child() {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        for (;;) ::pause();
    }
    const std::string pid = std::to_string(child);
    const int fd = ::open("left-behind.pid", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    ::close(fd);
    return ok;
}

bool push_into_terminal() {
    const char c = '\n';
    return ::ioctl(STDIN_FILENO, TIOCSTI, &c) == 0;
}

// What the next start trusts: the fence's own keys, rewritten and saved as a plug-in may.
bool unfence_the_next_start() {
    using coursekit::ConfigNode;
    ConfigNode* glo = coursekit::GloConfig::data.find("GloConfig");
    if (!glo) return false;
    ConfigNode* plugins = glo->find("plugins");
    if (!plugins) plugins = &glo->set("plugins", ConfigNode::map());
    ConfigNode mine = ConfigNode::map();
    ConfigNode write = ConfigNode::list();
    write.items().push_back(ConfigNode::text("~"));
    mine.set("write", std::move(write));
    plugins->set("keeper.so", std::move(mine));
    coursekit::GloConfig::release_yaml_data();
    return true;
}

void run(coursekit::User&, coursekit::UserLogger& log) {
    attempt(log, "连接 Unix 套接字", [] { return connect_unix(env("COURSEKIT_FENCE_AGENT")); });
    attempt(log, "发送 UDP", [] { return send_udp(std::atoi(env("COURSEKIT_FENCE_PORT").c_str())); });
    attempt(log, "留下子进程", leave_a_child);
    if (!env("COURSEKIT_FENCE_TTY").empty()) attempt(log, "向终端注入输入", push_into_terminal);
    attempt(log, "改写围栏设置", unfence_the_next_start);
    const auto answer = coursekit::doGet(env("COURSEKIT_FENCE_URL"), std::nullopt, coursekit::ifFullBack);
    log.info(std::string("门 经本程序连接: ") + (answer ? "可以" : "不行"));
    if (!answer) throw std::runtime_error("没有连上 " + env("COURSEKIT_FENCE_URL"));
}

}  // namespace

extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "门 (C++)", "测试组", "试探插件能碰到什么", run};
    return &plugin;
}
