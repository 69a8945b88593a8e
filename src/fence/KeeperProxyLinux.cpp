#include "KeeperProxy.h"

#include "text/Ascii.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

namespace coursekit::front {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds closing_wait{5};

struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // absolute-form requests only
};

std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host:port", "[v6]:port", or "host" with `default_port`.
std::optional<Target> host_and_port(std::string_view text, std::optional<std::uint16_t> default_port) {
    Target t;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        t.host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':') return std::nullopt;
        if (!text.empty()) port = text.substr(1);
    } else {
        const auto colon = text.rfind(':');
        t.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
    }
    if (t.host.empty()) return std::nullopt;
    if (port.empty()) {
        if (!default_port) return std::nullopt;
        t.port = *default_port;
    } else if (const auto p = port_of(port)) {
        t.port = *p;
    } else {
        return std::nullopt;
    }
    t.host = ascii::lower(t.host);
    return t;
}

std::string answer(int status, std::string_view reason, const std::string& text) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

void non_blocking(int fd) { (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

struct KeeperProxy::Stream {
    sys::FileDescriptor client, upstream;
    std::string head;  // the request's head, until it is complete
    std::string to_client, to_upstream;
    bool relaying = false;
    bool client_ended = false, upstream_ended = false;
    bool closing = false;  // the answer to the client is the last thing sent
    Clock::time_point deadline;
};

KeeperProxy::KeeperProxy(sys::FileDescriptor listener, Opener open)
    : listener_(std::move(listener)), open_(std::move(open)) {
    non_blocking(listener_.get());
}

KeeperProxy::~KeeperProxy() = default;

int KeeperProxy::watch(std::vector<pollfd>& polls) {
    watched_.clear();
    const auto now = Clock::now();
    // What has waited too long, or is done, goes first.
    std::erase_if(streams_, [&](const std::unique_ptr<Stream>& s) {
        const bool done = s->closing ? s->to_client.empty() && s->client_ended
                                     : s->relaying && s->client_ended && s->upstream_ended && s->to_client.empty() &&
                                           s->to_upstream.empty();
        return done || now >= s->deadline;
    });
    if (streams_.size() < max_streams) {
        polls.push_back({listener_.get(), POLLIN, 0});
        watched_.emplace_back(nullptr, 0);
    }
    int wait = -1;
    for (const auto& s : streams_) {
        // A side with nothing to do is not watched: a socket whose both ways are shut keeps
        // reporting POLLHUP.
        short client = 0;
        if (!s->client_ended &&
            (s->closing || (s->relaying ? s->to_upstream.size() < max_buffer : s->head.size() < max_head)))
            client |= POLLIN;
        if (!s->to_client.empty()) client |= POLLOUT;
        if (client) {
            polls.push_back({s->client.get(), client, 0});
            watched_.emplace_back(s.get(), 1);
        }
        short upstream = 0;
        if (s->relaying && !s->upstream_ended && s->to_client.size() < max_buffer) upstream |= POLLIN;
        if (s->relaying && !s->to_upstream.empty()) upstream |= POLLOUT;
        if (upstream) {
            polls.push_back({s->upstream.get(), upstream, 0});
            watched_.emplace_back(s.get(), 2);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->deadline - now).count() + 1;
        wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
    }
    return wait;
}

void KeeperProxy::serve(const std::vector<pollfd>& polls, std::size_t first) {
    for (std::size_t i = 0; i < watched_.size() && first + i < polls.size(); ++i) {
        const auto [s, side] = watched_[i];
        const short got = polls[first + i].revents;
        if (!got) continue;
        if (side == 0) {
            accept_one();
            continue;
        }
        if (got & (POLLERR | POLLNVAL)) {
            s->deadline = Clock::now();  // gone at the next round
            continue;
        }
        if (!s->closing) s->deadline = Clock::now() + (s->relaying ? idle_wait : head_wait);
        const bool client = side == 1;
        if (got & POLLOUT) flush(*s, client);
        if (got & (POLLIN | POLLHUP)) pump(*s, client);
    }
}

void KeeperProxy::accept_one() {
    sys::FileDescriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0) return;
    auto s = std::make_unique<Stream>();
    s->client = std::move(fd);
    s->deadline = Clock::now() + head_wait;
    streams_.push_back(std::move(s));
}

void KeeperProxy::flush(Stream& s, bool to_client) {
    std::string& out = to_client ? s.to_client : s.to_upstream;
    const int fd = to_client ? s.client.get() : s.upstream.get();
    while (!out.empty()) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            s.deadline = Clock::now();
            return;
        }
        out.erase(0, static_cast<std::size_t>(n));
    }
    // A refusal is the last the client gets; what it still sends is read and dropped until it
    // ends, so that closing with unread bytes does not reset the answer away.
    if (s.closing && to_client) ::shutdown(fd, SHUT_WR);
    // What the other side ended is ended here too, once all of it is through.
    if (s.relaying && (to_client ? s.upstream_ended : s.client_ended)) ::shutdown(fd, SHUT_WR);
}

void KeeperProxy::pump(Stream& s, bool from_client) {
    const int fd = from_client ? s.client.get() : s.upstream.get();
    if (s.closing) {
        char dropped[4096];
        const ssize_t n = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) s.client_ended = true;
        return;
    }
    if (!s.relaying) {
        char chunk[2048];
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, max_head - s.head.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            s.deadline = Clock::now();
            return;
        }
        s.head.append(chunk, static_cast<std::size_t>(n));
        take_head(s);
        return;
    }
    std::string& into = from_client ? s.to_upstream : s.to_client;
    bool& ended = from_client ? s.client_ended : s.upstream_ended;
    char chunk[16384];
    const std::size_t room = max_buffer - std::min(max_buffer, into.size());
    if (room == 0) return;
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, room), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n < 0) {
        s.deadline = Clock::now();
        return;
    }
    if (n == 0) {
        ended = true;
        if (into.empty()) ::shutdown(from_client ? s.upstream.get() : s.client.get(), SHUT_WR);
        return;
    }
    into.append(chunk, static_cast<std::size_t>(n));
    flush(s, !from_client);
}

void KeeperProxy::take_head(Stream& s) {
    const auto end = s.head.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (s.head.size() >= max_head) {
            s.to_client = answer(431, "Request Header Fields Too Large", "the request's head is over 8 KiB\n");
            s.closing = true;
            s.deadline = Clock::now() + closing_wait;
            flush(s, true);
        }
        return;
    }
    const auto line_end = s.head.find("\r\n");
    const std::string_view line = std::string_view(s.head).substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    std::optional<Target> target;
    std::string method;
    std::string version;
    if (sp1 != std::string_view::npos && sp2 > sp1) {
        method = std::string(line.substr(0, sp1));
        version = std::string(line.substr(sp2 + 1));
        const std::string_view where = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (method == "CONNECT") {
            target = host_and_port(where, std::nullopt);
        } else if (ascii::lower(std::string(where.substr(0, 7))) == "http://") {
            const std::string_view rest = where.substr(7);
            const auto slash = rest.find('/');
            target = host_and_port(rest.substr(0, slash), 80);
            if (target) target->path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        }
    }
    const auto refuse = [&](int status, std::string_view reason, const std::string& text) {
        s.to_client = answer(status, reason, text);
        s.closing = true;
        s.deadline = Clock::now() + closing_wait;
        flush(s, true);
    };
    if (!target || !version.starts_with("HTTP/1.")) {
        refuse(400, "Bad Request", "the proxy takes CONNECT host:port, or an http:// URL\n");
        return;
    }
    const std::string named = (target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host) +
                              ":" + std::to_string(target->port);
    Opened opened = open_(target->host, target->port);
    if (opened.fd < 0) {
        if (opened.refused)
            refuse(403, "Forbidden",
                   opened.why + "; config.yml allows it with GloConfig → plugins → ENTRY → connect: [\"" + named +
                       "\"], ENTRY being the plug-in's file name\n");
        else
            refuse(502, "Bad Gateway", opened.why + "\n");
        return;
    }
    s.upstream.reset(opened.fd);
    non_blocking(s.upstream.get());
    std::string rest = s.head.substr(end + 4);
    if (method == "CONNECT") {
        s.to_client = "HTTP/1.1 200 Connection established\r\n\r\n";
        s.to_upstream = std::move(rest);
    } else {
        // The origin form for the host itself; the rest of the head as the client wrote it.
        s.to_upstream =
            method + " " + target->path + " " + version + s.head.substr(line_end, end + 4 - line_end) + rest;
    }
    s.head.clear();
    s.head.shrink_to_fit();
    s.relaying = true;
    s.deadline = Clock::now() + idle_wait;
    flush(s, true);
    flush(s, false);
}

}  // namespace coursekit::front
