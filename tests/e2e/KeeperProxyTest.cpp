// A plug-in's own HTTP client behind the keeper: the proxy variables of the run lead to the
// keeper's proxy, which reaches the hosts of the door and refuses the rest with the grant that
// would allow them; the run's own sockets reach nothing outside its network. Each attempt is
// shown with `confine: false` too, so that the test proves the fence and not a broken probe.
#include "Workspace.h"
#include "system/Confine.h"
#include "system/Lockdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace coursekit::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* python_proxy = R"py(import os, socket, ssl, urllib.request
import coursekit

disName = "代理 (Python)"
author = "测试组"
description = "插件自己的 HTTP 客户端"


def attempt(log, what, step):
    try:
        log.info("代理 " + what + ": 可以 " + str(step()))
    except Exception as e:
        log.info("代理 " + what + ": 不行 (" + type(e).__name__ + ": " + str(e).replace("\n", " ") + ")")


def by_urllib(url):
    context = ssl.create_default_context(cafile="ca.pem")
    try:
        with urllib.request.urlopen(url, context=context, timeout=20) as answer:
            return answer.status
    except urllib.error.HTTPError as e:  # an answer all the same
        return e.code


def by_requests(url):
    import requests
    return requests.get(url, verify="ca.pem", timeout=20).status_code


def asked_of_proxy(target):
    proxy = os.environ.get("https_proxy", "")
    if not proxy:
        return "无代理"
    host, port = proxy.removeprefix("http://").rstrip("/").rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=20) as s:
        s.sendall(("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n").encode())
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
            if answer.startswith(b"HTTP/1.1 200") and b"\r\n\r\n" in answer:
                break  # a tunnel: the server waits for TLS
    return answer.decode(errors="replace").replace("\r\n", " | ")


def outside():
    with socket.create_connection(("127.0.0.1", int(os.environ["COURSEKIT_PROXY_OUTSIDE"])), timeout=5):
        return "连上"


def run(user, log):
    log.info("代理变量 " + os.environ.get("HTTPS_PROXY", "无"))
    attempt(log, "urllib 平台", lambda: by_urllib(os.environ["COURSEKIT_PROXY_PLATFORM"]))
    attempt(log, "requests 平台", lambda: by_requests(os.environ["COURSEKIT_PROXY_PLATFORM"]))
    attempt(log, "urllib 地址", lambda: by_urllib(os.environ["COURSEKIT_PROXY_ADDRESS"]))
    attempt(log, "requests 地址", lambda: by_requests(os.environ["COURSEKIT_PROXY_ADDRESS"]))
    attempt(log, "代理问平台", lambda: asked_of_proxy(os.environ["COURSEKIT_PROXY_PLATFORM_HOST"]))
    attempt(log, "代理问地址", lambda: asked_of_proxy(os.environ["COURSEKIT_PROXY_GRANT"]))
    attempt(log, "外面的端口", outside)
)py";

// A TCP port of the test's own network: what the run may not reach behind the fence.
class Outside {
public:
    Outside() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port = ntohs(address.sin_port);
    }
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;
    ~Outside() { ::close(fd_); }
    bool reached() const {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn >= 0) ::close(conn);
        return conn >= 0;
    }
    std::uint16_t port = 0;

private:
    int fd_;
};

struct ProxyCase {
    const char* name;
    bool confine;
    bool grant;  // connect: [127.0.0.1:PORT] for the platform's address
    bool python;
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }
};

class KeeperProxy : public ::testing::TestWithParam<ProxyCase> {
protected:
    void SetUp() override {
        if (GetParam().confine && (sys::confine::kernel_abi() == 0 || !sys::confine::filter_built() ||
                                   !sys::lockdown::user_namespaces_allowed(true)))
            GTEST_SKIP() << "no Landlock, no system-call filter or no network namespace here";
        install_test_accounts();
        std::string plugins;
        if (!GetParam().confine) plugins += "    confine: false\n";
        if (GetParam().grant) plugins += "    " + entry() + ":\n      connect: [\"" + grant() + "\"]\n";
        write_file(ws.dir / "config.yml",
                   plugins.empty() ? test_config() : with_plugin_settings(test_config(), plugins));
        if (GetParam().python)
            write_file(ws.dir / "functions" / "proxy.py", python_proxy);
        else
            ws.add_plugin("proxy.so", "tp_proxy");
        const std::string port = std::to_string(server().port());
        ws.env = {{"COURSEKIT_PROXY_PLATFORM", "https://" + server().hosts().course() + ":" + port + "/"},
                  {"COURSEKIT_PROXY_ADDRESS", "https://127.0.0.1:" + port + "/"},
                  {"COURSEKIT_PROXY_PLATFORM_HOST", server().hosts().course() + ":" + port},
                  {"COURSEKIT_PROXY_GRANT", grant()},
                  {"COURSEKIT_PROXY_OUTSIDE", std::to_string(outside.port)},
                  python_leak_options()};
        fs::create_directories(ws.dir / "bin");
        fs::copy_file(build_dir() / "libcoursekit-python.so", ws.dir / "bin" / "libcoursekit-python.so",
                      fs::copy_options::overwrite_existing);
        fs::create_directories(ws.xdg());
        for (const auto& e : fs::recursive_directory_iterator(ws.path()))
            (void)::lchown(e.path().c_str(), unprivileged_uid(), unprivileged_gid());
        (void)::chown(ws.path().c_str(), unprivileged_uid(), unprivileged_gid());
    }
    std::string entry() const { return GetParam().python ? "proxy.py" : "proxy.so"; }
    static std::string grant() { return "127.0.0.1:" + std::to_string(server().port()); }
    std::string said(const std::string& what, const std::string& out) const {
        const std::string mark = "| INFO | 代理 " + what + ": ";
        const auto at = out.find(mark);
        if (at == std::string::npos) return "";
        return out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    }

    Outside outside;
    Workspace ws;
};

TEST_P(KeeperProxy, APluginsOwnClientReachesTheDoorsHostsAndNothingElse) {
    const bool confine = GetParam().confine;
    const auto r = ws.run(signed_in + "1\n\n3\n", true);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(confine ? "| INFO | 代理变量 http://127.0.0.1:" : "| INFO | 代理变量 无")) << r.out;

    // A platform host by its name: the keeper resolves it (the test's resolver does not know it).
    if (confine) {
        EXPECT_THAT(said("代理问平台", r.out), HasSubstr("可以 HTTP/1.1 200 Connection established")) << r.out;
        if (GetParam().python) {
            EXPECT_EQ(said("urllib 平台", r.out).substr(0, 6), "可以") << r.out;
            EXPECT_EQ(said("requests 平台", r.out).substr(0, 6), "可以") << r.out;
        }
    }

    // The platform's address is no host of platform.yml: reached only when granted, and the
    // refusal names the host and the grant.
    const bool reached = !confine || GetParam().grant;
    if (GetParam().python) {
        for (const char* client : {"urllib 地址", "requests 地址"})
            EXPECT_EQ(said(client, r.out).substr(0, 6), reached ? "可以" : "不行") << client << "\n" << r.out;
    }
    const std::string asked = said("代理问地址", r.out);
    if (!confine)
        EXPECT_EQ(asked, "可以 无代理");
    else if (GetParam().grant)
        EXPECT_THAT(asked, HasSubstr("HTTP/1.1 200 Connection established"));
    else
        EXPECT_THAT(asked, HasSubstr("HTTP/1.1 403 Forbidden")) << r.out;
    if (confine && !GetParam().grant) {
        EXPECT_THAT(asked, HasSubstr("the door refused " + grant() + ": "));
        EXPECT_THAT(asked, HasSubstr("connect: [\"" + grant() + "\"]"));
    }

    // The test's own port, outside the run's network.
    EXPECT_EQ(said("外面的端口", r.out).substr(0, 6), confine ? "不行" : "可以") << r.out;
    EXPECT_EQ(outside.reached(), !confine);
    expect_no_sanitizer_report(r.out + r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeeperProxy,
                         ::testing::Values(ProxyCase{"Native", true, false, false},
                                           ProxyCase{"NativeGranted", true, true, false},
                                           ProxyCase{"NativeConfineFalse", false, false, false},
                                           ProxyCase{"Python", true, false, true},
                                           ProxyCase{"PythonGranted", true, true, true},
                                           ProxyCase{"PythonConfineFalse", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coursekit::test
