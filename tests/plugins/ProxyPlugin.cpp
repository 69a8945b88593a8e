// A plug-in's own sockets, without the toolkit: asks the proxy that the run's environment names
// (https_proxy) for a tunnel, and connects to a port of the test's own network. Says for each
// "代理 <what>: 可以 <answer>" or "代理 <what>: 不行 (<why>)". The places come from the
// environment: COURSEKIT_PROXY_PLATFORM_HOST (host:port of the platform), COURSEKIT_PROXY_GRANT
// (host:port the settings may or may not grant) and COURSEKIT_PROXY_OUTSIDE (a TCP port).
#include <coursekit/plugin.h>

#include <coursekit/utils.h>
#include "Probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using probe::env;

// A TCP stream to 127.0.0.1:port, or -1 with errno.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// The proxy's answer to CONNECT `target`: its head for a tunnel, all of it for a refusal.
std::optional<std::string> asked_of_proxy(const std::string& target) {
    const std::string proxy = env("https_proxy");
    if (proxy.empty()) return "无代理";
    const int fd = connect_loopback(std::atoi(proxy.substr(proxy.rfind(':') + 1).c_str()));
    if (fd < 0) return std::nullopt;
    const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
            answer.append(chunk, static_cast<std::size_t>(n));
            if (answer.starts_with("HTTP/1.1 200") && answer.find("\r\n\r\n") != std::string::npos) break;
        }
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    if (answer.empty()) return std::nullopt;
    for (std::size_t at; (at = answer.find("\r\n")) != std::string::npos;) answer.replace(at, 2, " | ");
    return answer;
}

std::optional<std::string> outside() {
    const int fd = connect_loopback(std::atoi(env("COURSEKIT_PROXY_OUTSIDE").c_str()));
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return "连上";
}

void say(coursekit::UserLogger& log, const std::string& what, const std::optional<std::string>& got) {
    const int err = errno;
    log.info("代理 " + what + ": " + (got ? "可以 " + *got : "不行 (" + std::string(std::strerror(err)) + ")"));
}

void run(coursekit::User&, coursekit::UserLogger& log) {
    log.info("代理变量 " + (env("HTTPS_PROXY").empty() ? std::string("无") : env("HTTPS_PROXY")));
    say(log, "代理问平台", asked_of_proxy(env("COURSEKIT_PROXY_PLATFORM_HOST")));
    say(log, "代理问地址", asked_of_proxy(env("COURSEKIT_PROXY_GRANT")));
    say(log, "外面的端口", outside());
}

}  // namespace

extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "代理 (C++)", "测试组", "插件自己的套接字", run};
    return &plugin;
}
