// One libcurl easy handle with its options: the shared session, or a fresh client per call.
#pragma once

#include <coursekit/headers.h>
#include <coursekit/response.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

typedef void CURL;

namespace coursekit {

// A transfer that got no answer: refused or broken connection, time-out, certificate failure...
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientOptions {
    bool cookie_store = false;  // keep every cookie that any answer sets
    bool follow_redirects = false;
    long max_redirects = 20;
    double timeout = 0;  // seconds for connecting and for each wait for data; 0: none
    std::optional<std::filesystem::path> ca_file;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends exactly the given header set (the transfer adds Host and Content-Length, and
    // Accept where the set has none). With a Cookie entry, the stored cookies stay out.
    Response perform(const std::string& url, const Headers& headers,
                     const std::string* body = nullptr);

private:
    struct CurlDeleter {
        void operator()(CURL* c) const;
    };
    std::unique_ptr<CURL, CurlDeleter> curl_;
    ClientOptions options_;
};

// Percent-encoding as libcurl does it; each throws std::bad_alloc when libcurl cannot allocate.
std::string url_escape(std::string_view text);
std::string url_unescape(std::string_view text);

// A header value without the blanks and line break around it.
std::string_view trim_header_value(std::string_view s);

// Converts `bytes` from `charset` to UTF-8; nullopt when the charset is unknown or the bytes
// do not fit it.
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset);

}  // namespace coursekit
