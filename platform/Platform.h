// The local course platform: an HTTPS server that plays the platform's part for the tests and
// the demo. Every request is recorded; every answer can be scripted per host and path.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace coursekit::local {

// The login cipher key of the local platform: eight ASCII characters, as the real one's.
inline constexpr const char* demo_login_key = "k3y!demo";

// The six host roles under one parent domain.
struct Hosts {
    std::string domain = "demo.localhost";
    std::string passport() const { return "passport." + domain; }
    std::string portal() const { return "www." + domain; }
    std::string personal_space() const { return "space." + domain; }
    std::string course() const { return "course." + domain; }
    std::string statistics() const { return "stat." + domain; }
    std::string study_log() const { return "log." + domain; }
    std::vector<std::string> all() const {
        return {passport(), portal(), personal_space(), course(), statistics(), study_log()};
    }
};

struct Request {
    std::string method;
    std::string host;    // without the port
    std::string target;  // path and query as sent
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    std::string connection;  // the client's address and port: one value per connection
    bool tls = true;         // false: it came over plain http

    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headers_named(std::string_view name) const;
    std::optional<std::string> query(std::string_view key) const;  // decoded
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> set_cookies;    // each the value of one Set-Cookie header
    std::chrono::milliseconds delay{0};      // before the answer starts
    std::size_t chunk_size = 0;              // > 0: the body goes in chunks of this size...
    std::chrono::milliseconds chunk_gap{0};  // ...with this pause before each
    std::optional<std::size_t> drop_after;   // bytes of the body sent before the connection drops

    static Answer html(std::string body, int status = 200) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static Answer json(std::string body) {
        Answer a = html(std::move(body));
        a.content_type = "application/json; charset=utf-8";
        return a;
    }
    static Answer redirect(std::string location, int status = 302) {
        Answer a = html("", status);
        a.headers.emplace_back("Location", std::move(location));
        return a;
    }
};

using Handler = std::function<Answer(const Request&)>;

struct CertificateFiles {
    std::filesystem::path ca;    // PEM of the CA that clients trust
    std::filesystem::path cert;  // the server's certificate
    std::filesystem::path key;   // its private key
};

// Takes ca.pem, server.pem and server.key from `dir`, or makes them there: a new CA and a
// certificate for `names` (and 127.0.0.1) signed by it.
CertificateFiles certificates_in(const std::filesystem::path& dir, const std::vector<std::string>& names);

struct ServerOptions {
    int port = 0;  // 0: any free port
    // Idle time after which a kept-alive connection is closed; 0 closes it as soon as the
    // client is not already sending the next request.
    int keep_alive_seconds = 5;
};

// Serves the same routes over https and, on a port of its own, over plain http (a hostile
// network's downgrade target).
class Server {
public:
    Server(const std::filesystem::path& cert_dir, Hosts hosts = {}, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    int http_port() const { return http_port_; }
    const Hosts& hosts() const { return hosts_; }
    const CertificateFiles& certificates() const { return certs_; }
    std::string url(const std::string& host, const std::string& target) const;       // https://host:port/target
    std::string http_url(const std::string& host, const std::string& target) const;  // http://host:http_port/target

    // Answers requests for `host` (without port; "*" for any) and `path` (without query).
    void on(const std::string& host, const std::string& path, Handler handler);
    void on(const std::string& host, const std::string& path, Answer answer);
    void clear_routes();

    std::vector<Request> requests() const;
    void clear_requests();

    // The text of a platform.yml that points the program at this server.
    std::string platform_yml() const;

private:
    int start(httplib::Server& server, std::thread& thread, const ServerOptions& options, bool tls);
    Answer answer_for(const Request& request);

    Hosts hosts_;
    CertificateFiles certs_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::unique_ptr<httplib::Server> http_server_;
    std::thread thread_;
    std::thread http_thread_;
    int port_ = 0;
    int http_port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<Request> requests_;
};

}  // namespace coursekit::local
