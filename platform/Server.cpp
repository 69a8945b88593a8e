#include "Platform.h"

#include <httplib.h>

#include <netinet/tcp.h>
#include <stdexcept>

namespace coursekit::local {
namespace {

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Request record(const httplib::Request& req, bool tls) {
    Request r;
    r.tls = tls;
    r.method = req.method;
    std::string host = req.get_header_value("Host");
    if (const auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
    r.host = host;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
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
        res.set_chunked_content_provider(a.content_type, [body, size, gap](std::size_t offset, httplib::DataSink& sink) {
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
        if (iequal(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Request::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) out.push_back(v);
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
    : hosts_(std::move(hosts)), certs_(certificates_in(cert_dir, [&] {
          auto names = hosts_.all();
          names.push_back("localhost");
          return names;
      }())) {
    server_ = std::make_unique<httplib::SSLServer>(certs_.cert.c_str(), certs_.key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("the platform server cannot use " + certs_.cert.string());
    http_server_ = std::make_unique<httplib::Server>();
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
           "  passport: " + hosts_.passport() + p + "\n"
           "  portal: " + hosts_.portal() + "\n"
           "  personal_space: " + hosts_.personal_space() + p + "\n"
           "  course: " + hosts_.course() + p + "\n"
           "  statistics: " + hosts_.statistics() + p + "\n"
           "  study_log: " + hosts_.study_log() + p + "\n"
           "login_key: \"" + std::string(demo_login_key) + "\"\n"
           "login_path: /login\n"
           "chapter_block_class: chapterBlock\n"
           "course_list_filter_key: schoolClass\n"
           "ca_file: \"" + certs_.ca.string() + "\"\n";
}

}  // namespace coursekit::local
