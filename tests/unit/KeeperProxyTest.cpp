// The keeper's proxy for the run's own clients, on real sockets of this machine: what it relays
// to a host the door lets through, and what it answers for everything else.
#include "fence/KeeperProxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace coursekit::front {
namespace {

using sys::FileDescriptor;

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

FileDescriptor listening() {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    return fd;
}

FileDescriptor connected_to(std::uint16_t port) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1");
    timeval wait{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

void send_all(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `until` has come, or the stream ends.
std::string read_until(int fd, const std::string& until = {}) {
    std::string got;
    char chunk[4096];
    while (until.empty() || got.find(until) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// The proxy served on a thread of its own, as the keeper's loop serves it; "granted.test:443"
// and "granted.test:80" lead to the fixture's upstream, everything else is refused by the door.
class Proxy : public ::testing::Test {
protected:
    Proxy() {
        FileDescriptor listener = listening();
        port = port_of(listener.get());
        const std::uint16_t up = port_of(upstream.get());
        proxy = std::make_unique<KeeperProxy>(std::move(listener), [up](const std::string& host, std::uint16_t p) {
            Opened o;
            if (host != "granted.test" || (p != 443 && p != 80)) {
                o.refused = true;
                o.why = "the door refused " + host + ":" + std::to_string(p);
                return o;
            }
            o.fd = connected_to(up).release();
            return o;
        });
        serving = std::thread([this] {
            std::vector<pollfd> polls;
            while (!stop) {
                polls.clear();
                const int wait = proxy->watch(polls);
                if (::poll(polls.data(), polls.size(), wait < 0 || wait > 50 ? 50 : wait) > 0) proxy->serve(polls, 0);
            }
        });
    }
    ~Proxy() override {
        stop = true;
        serving.join();
    }
    FileDescriptor accepted() {
        FileDescriptor fd(::accept4(upstream.get(), nullptr, nullptr, SOCK_CLOEXEC));
        timeval wait{10, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    }

    FileDescriptor upstream = listening();
    std::uint16_t port = 0;
    std::unique_ptr<KeeperProxy> proxy;
    std::atomic<bool> stop = false;
    std::thread serving;
};

TEST_F(Proxy, ATunnelRelaysBytesBothWaysAndEndsAsTheClientDoes) {
    const FileDescriptor client = connected_to(port);
    send_all(client.get(), "CONNECT Granted.Test:443 HTTP/1.1\r\nHost: granted.test:443\r\n\r\nhello");
    EXPECT_EQ(read_until(client.get(), "\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
    const FileDescriptor far = accepted();
    EXPECT_EQ(read_until(far.get(), "hello"), "hello");
    send_all(far.get(), "world");
    EXPECT_EQ(read_until(client.get(), "world"), "world");
    ::shutdown(client.get(), SHUT_WR);
    EXPECT_EQ(read_until(far.get()), "");  // the client's end reaches the host
}

TEST_F(Proxy, APlainRequestGoesToItsHostInTheOriginForm) {
    const FileDescriptor client = connected_to(port);
    send_all(client.get(), "GET http://granted.test/x?y=1 HTTP/1.1\r\nHost: granted.test\r\n\r\n");
    const FileDescriptor far = accepted();
    EXPECT_EQ(read_until(far.get(), "\r\n\r\n"), "GET /x?y=1 HTTP/1.1\r\nHost: granted.test\r\n\r\n");
    send_all(far.get(), "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(read_until(client.get(), "\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
}

struct Refused {
    const char* name;
    std::string request;
    std::string status;
    std::string text;
    friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class ProxyRefuses : public Proxy, public ::testing::WithParamInterface<Refused> {};

TEST_P(ProxyRefuses, WithAnAnswerThatSaysWhy) {
    const FileDescriptor client = connected_to(port);
    send_all(client.get(), GetParam().request);
    const std::string answer = read_until(client.get());  // and the proxy closes
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), GetParam().status) << answer;
    EXPECT_NE(answer.find(GetParam().text), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefuses,
    ::testing::Values(
        Refused{"HostNotGranted", "CONNECT other.test:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
                "the door refused other.test:443; config.yml allows it with GloConfig → plugins → ENTRY → connect: "
                "[\"other.test:443\"]"},
        Refused{"PortNotGranted", "CONNECT granted.test:22 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
                "connect: [\"granted.test:22\"]"},
        Refused{"IPv6Literal", "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
                "connect: [\"[::1]:443\"]"},
        Refused{"ConnectWithoutPort", "CONNECT granted.test HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
                "CONNECT host:port"},
        Refused{"OriginForm", "GET / HTTP/1.1\r\nHost: granted.test\r\n\r\n", "HTTP/1.1 400 Bad Request",
                "http:// URL"},
        Refused{"HttpsUrl", "GET https://granted.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "CONNECT"},
        Refused{"PortOutOfRange", "CONNECT granted.test:65536 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "CONNECT"},
        Refused{"HeadTooLong", "CONNECT granted.test:443 HTTP/1.1\r\nX: " + std::string(9000, 'a'),
                "HTTP/1.1 431 Request Header Fields Too Large", "8 KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coursekit::front
