// One libcurl easy handle with its options: the shared session, or a fresh client per call.
#pragma once

#include "Cookies.h"
#include "TransferError.h"
#include "Waiting.h"
#include "values/Duration.h"

#include <coursekit/headers.h>
#include <coursekit/response.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace coursekit {

struct ClientOptions {
    // Keep every cookie that any answer sets and send them by their Domain, Path and Secure
    // rules. Such a client speaks https only: its cookies never travel in clear.
    bool cookie_store = false;
    bool follow_redirects = false;  // to https URLs only
    long max_redirects = 20;
    // For connecting and for each wait for data, counted from the last byte that came; the whole
    // request ends after overall_deadline(timeout).
    Timeout timeout = Timeout::none();
    // PEM certificates to trust besides libcurl's own store.
    std::shared_ptr<const std::string> ca_certificates;
    // Told of each wait for an answer; nobody when null. It must outlive the client.
    const WaitReporter* waits = nullptr;
};

// How long one request may take in all, redirects included, for a given `timeout`.
Timeout overall_deadline(Timeout timeout);

class HttpClient {
public:
    explicit HttpClient(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // What becomes of the cookies that the answers to a request with its own Cookie entry set.
    enum class OwnCookieAnswers {
        stored,   // into the store, as if the stored cookies had gone along
        dropped,  // nowhere: the entry is another account's, whose answers are not this store's
    };

    // Sends the given header set and no entry of libcurl's own beyond Content-Length and
    // Accept-Encoding (no Accept where the set has none; a cookie store's client takes Host from
    // the URL). With a Cookie entry, the stored cookies stay out, and what the answers set goes
    // as `own_cookie_answers` says. A request whose reused connection turns out dead before any
    // byte of an answer is sent once more on a fresh one. Throws TransferError.
    Response perform(const std::string& url, const Headers& headers, const std::string* body = nullptr,
                     OwnCookieAnswers own_cookie_answers = OwnCookieAnswers::stored);

    // Takes every cookie for `domains` out of the store (drop_cookies_for) and gives them back
    // in the store's own lines, for put_back_cookies. Only for a client with a cookie store.
    std::vector<std::string> drop_cookies(const std::vector<CookieDomain>& domains);
    // Stores lines that drop_cookies gave, as they were. Only for a client with a cookie store.
    void put_back_cookies(const std::vector<std::string>& lines);

private:
    struct CurlDeleter {
        void operator()(CURL* c) const;
    };
    struct MultiDeleter {
        void operator()(CURLM* m) const;
    };
    // The transfer runs in a multi handle, which also keeps the open connections, so that the
    // wait for data can be checked as often as it needs to be.
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::unique_ptr<CURL, CurlDeleter> own_cookie_;  // made on first use; see perform
    // Whether each handle's connections go through the door (utils/Door.h), set once on each.
    bool routed_ = false;
    bool own_cookie_routed_ = false;
    ClientOptions options_;

    CURL* own_cookie_handle();
};

// Percent-encoding as libcurl does it; each throws std::bad_alloc when libcurl cannot allocate.
std::string url_escape(std::string_view text);
std::string url_unescape(std::string_view text);

// "scheme://host:port" of a URL, in lower case and with the scheme's default port filled in;
// empty when libcurl cannot read the URL.
std::string origin_of(const std::string& url);

}  // namespace coursekit
