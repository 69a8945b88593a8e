#include "Platform.h"

#include <coursekit/headers.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace coursekit::local {
namespace {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// httplib keeps a request's headers in a map sorted by name, so the order they came in is read
// off the wire: WireOrder below sets this for the request that its worker thread is handling.
thread_local std::optional<HeaderLines> wire_headers;

// Whether `sock` becomes ready for `events` (or hangs up: the next call finds out) within `timeout`.
bool wait_for(socket_t sock, short events, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int interrupted = 0; interrupted < 100; ++interrupted) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{sock, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
    return false;
}

std::chrono::milliseconds duration_of(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if ((peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
              : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

// Passes everything through and keeps the bytes of the request head as they were read.
class HeadRecorder final : public httplib::Stream {
public:
    explicit HeadRecorder(httplib::Stream& inner) : inner_(inner) {}

    void next_request() {
        head_.clear();
        complete_ = false;
    }

    // The header lines after the request line, names and values as sent, blanks around a value
    // left out.
    HeaderLines header_lines() const {
        HeaderLines out;
        std::size_t start = head_.find('\n');
        while (start != std::string::npos && start + 1 < head_.size()) {
            const std::size_t end = head_.find('\n', start + 1);
            std::string_view line(head_.data() + start + 1,
                                  (end == std::string::npos ? head_.size() : end) - start - 1);
            start = end;
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.empty()) break;
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return out;
    }

    bool is_readable() const override { return inner_.is_readable(); }
    bool is_writable() const override { return inner_.is_writable(); }
    ssize_t read(char* ptr, size_t size) override {
        const ssize_t n = inner_.read(ptr, size);
        if (n > 0 && !complete_) {
            const std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
            head_.append(ptr, static_cast<std::size_t>(n));
            if (const auto end = head_.find("\r\n\r\n", from); end != std::string::npos) {
                head_.resize(end + 4);  // what follows is the body
                complete_ = true;
            }
            if (head_.size() > max_head) complete_ = true;
        }
        return n;
    }
    using httplib::Stream::write;
    ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return inner_.socket(); }

private:
    static constexpr std::size_t max_head = 1u << 20;
    httplib::Stream& inner_;
    std::string head_;
    bool complete_ = false;
};

// After a TLS call that could not finish (its SSL_get_error): waits for what it wants; false when
// it cannot go on.
bool wait_for_tls(socket_t sock, int error, std::chrono::milliseconds read_timeout,
                  std::chrono::milliseconds write_timeout) {
    switch (error) {
        case SSL_ERROR_WANT_READ: return wait_for(sock, POLLIN, read_timeout);
        case SSL_ERROR_WANT_WRITE: return wait_for(sock, POLLOUT, write_timeout);
        default: return false;
    }
}

// TLS over a non-blocking socket, each wait bounded by the server's time-outs.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(socket_t sock, SSL* ssl, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
        : sock_(sock), ssl_(ssl), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    bool is_readable() const override { return SSL_pending(ssl_) > 0 || wait_for(sock_, POLLIN, read_timeout_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        const int len = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int n = SSL_read(ssl_, ptr, len);
            if (n > 0) return n;
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (!wait_for_tls(sock_, error, read_timeout_, write_timeout_)) return -1;
        }
        return -1;
    }

    // Writes all of it: httplib takes a short count for success.
    using httplib::Stream::write;
    ssize_t write(const char* ptr, size_t size) override {
        std::size_t done = 0;
        for (int stalled = 0; done < size && stalled < 1000;) {
            const int n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, INT_MAX)));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                stalled = 0;
            } else if (!wait_for_tls(sock_, SSL_get_error(ssl_, n), read_timeout_, write_timeout_)) {
                return -1;
            } else {
                ++stalled;
            }
        }
        return done == size ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    SSL* ssl_;
    std::chrono::milliseconds read_timeout_, write_timeout_;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// An httplib server that serves each connection itself, through a HeadRecorder, so that the
// handlers learn the header order; otherwise as httplib does it (keep-alive count and idle time,
// read and write time-outs, a graceful TLS close only after a good exchange).
template <class Base>
class WireOrder final : public Base {
public:
    using Base::Base;

private:
    bool process_and_close_socket(socket_t sock) override {
        bool ok = false;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
            ok = serve_tls(sock);
        } else {
            ok = httplib::detail::process_client_socket(
                sock, this->read_timeout_sec_, this->read_timeout_usec_, this->write_timeout_sec_,
                this->write_timeout_usec_, [&](httplib::Stream& stream) { return serve(stream, sock, nullptr); });
        }
        ::shutdown(sock, SHUT_RDWR);
        httplib::detail::close_socket(sock);
        return ok;
    }

    bool serve_tls(socket_t sock) {
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(this->ssl_context()));
        if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return false;
        const int flags = ::fcntl(sock, F_GETFL, 0);
        if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
        SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
        const auto read_timeout = duration_of(this->read_timeout_sec_, this->read_timeout_usec_);
        const auto write_timeout = duration_of(this->write_timeout_sec_, this->write_timeout_usec_);
        TlsStream stream(sock, ssl.get(), read_timeout, write_timeout);
        bool accepted = false;
        for (int attempt = 0; attempt < 1000 && !accepted; ++attempt) {
            const int r = SSL_accept(ssl.get());
            accepted = r == 1;
            if (!accepted && !wait_for_tls(sock, SSL_get_error(ssl.get(), r), read_timeout, write_timeout))
                return false;
        }
        if (!accepted) return false;
        const bool ok = serve(stream, sock, ssl.get());
        if (ok) SSL_shutdown(ssl.get());
        return ok;
    }

    // Whether the client sends another request before the keep-alive time runs out (at least
    // 10 ms, as httplib waits), looking in short slices so that a stopping server is noticed.
    bool next_request_comes(socket_t sock, SSL* ssl) const {
        if (ssl && SSL_pending(ssl) > 0) return true;
        const long slices = this->keep_alive_timeout_sec_ * 100 + 1;
        for (long slice = 0; slice < slices && this->svr_sock_ != INVALID_SOCKET; ++slice)
            if (wait_for(sock, POLLIN, std::chrono::milliseconds(10))) return true;
        return false;
    }

    bool serve(httplib::Stream& stream, socket_t sock, SSL* ssl) {
        HeadRecorder recorder(stream);
        bool ok = false;
        for (std::size_t left = this->keep_alive_max_count_; left > 0 && next_request_comes(sock, ssl); --left) {
            recorder.next_request();
            wire_headers.reset();
            bool closed = false;
            ok = this->process_request(recorder, left == 1, closed, [&](httplib::Request& req) {
                wire_headers = recorder.header_lines();
                req.ssl = ssl;
            });
            wire_headers.reset();
            if (!ok || closed) break;
        }
        return ok;
    }
};

Request record(const httplib::Request& req, bool tls) {
    Request r;
    r.tls = tls;
    r.method = req.method;
    std::string host = req.get_header_value("Host");
    if (const auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
    r.host = host;
    r.target = req.target;
    r.path = req.path;
    if (wire_headers) {
        r.headers = *wire_headers;
    } else {
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    r.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    return r;
}

void send(const Answer& a, httplib::Response& res) {
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    for (const auto& c : a.set_cookies) res.set_header("Set-Cookie", c);
    if (a.drop_after) {
        const auto body = std::make_shared<std::string>(a.body);
        const std::size_t cut = std::min(*a.drop_after, a.body.size());
        res.set_content_provider(body->size(), a.content_type,
                                 [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < cut) {
                                         sink.write(body->data() + offset, cut - offset);
                                         return true;
                                     }
                                     return false;  // the connection drops here
                                 });
    } else if (a.chunk_size > 0) {
        const auto body = std::make_shared<std::string>(a.body);
        const std::size_t size = a.chunk_size;
        const auto gap = a.chunk_gap;
        res.set_chunked_content_provider(a.content_type,
                                         [body, size, gap](std::size_t offset, httplib::DataSink& sink) {
                                             std::this_thread::sleep_for(gap);
                                             if (offset >= body->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             sink.write(body->data() + offset, std::min(size, body->size() - offset));
                                             return true;
                                         });
    } else {
        res.set_content(a.body, a.content_type);
    }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Request::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) out.push_back(v);
    return out;
}

std::optional<std::string> Request::query(std::string_view key) const {
    httplib::Params params;
    const auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    httplib::detail::parse_query_text(target.substr(q + 1), params);
    const auto it = params.find(std::string(key));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

Server::Server(const std::filesystem::path& cert_dir, Hosts hosts, ServerOptions options)
    : hosts_(std::move(hosts)), certs_(certificates_in(std::filesystem::absolute(cert_dir), [&] {
          auto names = hosts_.all();
          names.push_back("localhost");
          return names;
      }())) {
    server_ = std::make_unique<WireOrder<httplib::SSLServer>>(certs_.cert.c_str(), certs_.key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("the platform server cannot use " + certs_.cert.string());
    http_server_ = std::make_unique<WireOrder<httplib::Server>>();
    port_ = start(*server_, thread_, options, true);
    http_port_ = start(*http_server_, http_thread_, {.keep_alive_seconds = options.keep_alive_seconds}, false);
}

int Server::start(httplib::Server& server, std::thread& thread, const ServerOptions& options, bool tls) {
    // answers go out as soon as they are written (the accepted sockets inherit this)
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(options.keep_alive_seconds);
    server.set_payload_max_length(64u << 20);
    auto handle = [this, tls](const httplib::Request& req, httplib::Response& res) {
        const Request r = record(req, tls);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
        }
        const Answer a = answer_for(r);
        if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
        send(a, res);
    };
    server.Get(".*", handle);
    server.Post(".*", handle);
    const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                       : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) throw std::runtime_error("the platform server cannot listen on 127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

Server::~Server() {
    server_->stop();
    http_server_->stop();
    if (thread_.joinable()) thread_.join();
    if (http_thread_.joinable()) http_thread_.join();
}

std::string Server::url(const std::string& host, const std::string& target) const {
    return "https://" + host + ":" + std::to_string(port_) + target;
}

std::string Server::http_url(const std::string& host, const std::string& target) const {
    return "http://" + host + ":" + std::to_string(http_port_) + target;
}

void Server::on(const std::string& host, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{host, path}] = std::move(handler);
}

void Server::on(const std::string& host, const std::string& path, Answer answer) {
    on(host, path, [answer](const Request&) { return answer; });
}

void Server::clear_routes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
}

std::vector<Request> Server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Server::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

Answer Server::answer_for(const Request& r) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find({r.host, r.path});
        if (it == routes_.end()) it = routes_.find({"*", r.path});
        if (it != routes_.end()) handler = it->second;
    }
    if (!handler) return Answer::html("no page at " + r.host + r.path, 404);
    return handler(r);
}

std::string Server::platform_yml() const {
    const std::string p = ":" + std::to_string(port_);
    return "hosts:\n"
           "  passport: " +
           hosts_.passport() + p +
           "\n"
           "  portal: " +
           hosts_.portal() +
           "\n"
           "  personal_space: " +
           hosts_.personal_space() + p +
           "\n"
           "  course: " +
           hosts_.course() + p +
           "\n"
           "  statistics: " +
           hosts_.statistics() + p +
           "\n"
           "  study_log: " +
           hosts_.study_log() + p +
           "\n"
           "login_key: \"" +
           std::string(demo_login_key) +
           "\"\n"
           "login_path: /login\n"
           "chapter_block_class: chapterBlock\n"
           "course_list_filter_key: schoolClass\n"
           "ca_file: \"" +
           certs_.ca.string() + "\"\n";
}

}  // namespace coursekit::local
