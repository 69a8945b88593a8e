#include "HttpClient.h"

#include "BodyDecoding.h"
#include "Cookies.h"
#include "Door.h"
#include "UrlText.h"
#include "Waiting.h"
#include "text/Ascii.h"
#include "values/HeaderText.h"

#include <coursekit/log.h>

// after log.h: windows.h, which curl.h brings, defines ERROR
#include "Libcurl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace coursekit {
namespace {

constexpr std::size_t max_body = 64u << 20;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = libcurl().slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

template <typename T>
void set(CURL* c, CURLoption option, T value) {
    if (const CURLcode rc = libcurl().easy_setopt(c, option, value); rc != CURLE_OK)
        throw TransferError(FailureKind::other, std::string("libcurl option refused: ") + libcurl().easy_strerror(rc));
}

using Clock = std::chrono::steady_clock;

struct Received {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest answer only
    bool too_large = false;
    bool too_many_headers = false;
    bool answer_started = false;  // a byte of any answer came
    // The per-wait time-out: measured from the latest sign of life of the transfer.
    Clock::time_point last_activity = Clock::now();
    Timeout wait_limit = Timeout::none();
    curl_off_t sent = 0;
    bool stalled = false;

    void alive() { last_activity = Clock::now(); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::size_t len = size * n;
    r->alive();
    if (r->body.size() + len > max_body) {
        r->too_large = true;
        return 0;
    }
    r->body.append(data, len);
    return len;
}

// At every turn of the transfer loop: ends a transfer whose wait for data is over.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* r = static_cast<Received*>(user);
    if (ulnow != r->sent) {
        r->sent = ulnow;
        r->alive();
    }
    if (!r->wait_limit.limited()) return 0;
    if (Clock::now() - r->last_activity <= r->wait_limit.limit()) return 0;
    r->stalled = true;
    return 1;
}

// A connection is ready (new or reused): the wait for the answer starts now, not with connecting.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Received*>(user)->alive();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::string_view line(data, size * n);
    r->alive();
    r->answer_started = true;
    if (line.starts_with("HTTP/")) {
        r->headers.clear();  // a new answer, after a redirect or a 100 Continue
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        if (r->headers.size() == max_response_headers) {
            r->too_many_headers = true;
            return 0;
        }
        r->headers.emplace_back(std::string(trim_header_value(line.substr(0, colon))),
                                std::string(trim_header_value(line.substr(colon + 1))));
    }
    return size * n;
}

using ascii::lower;

FailureKind kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return FailureKind::certificate;
        case CURLE_SSL_CONNECT_ERROR: return FailureKind::tls;
        case CURLE_COULDNT_CONNECT: return FailureKind::refused;
        case CURLE_COULDNT_RESOLVE_HOST: return FailureKind::unresolved;
        case CURLE_OPERATION_TIMEDOUT: return FailureKind::timeout;
        case CURLE_TOO_MANY_REDIRECTS: return FailureKind::too_many_redirects;
        case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::redirect_refused;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return FailureKind::connection_lost;
        default: return FailureKind::other;
    }
}

// A broken connection before any byte of an answer: on a reused connection, the server had
// closed it while it was idle.
bool died_unused(CURLcode rc, const Received& r) {
    return (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) && !r.answer_started;
}

// Header names and values go on the wire as they stand: a line break in one would start a header
// of its own.
void check_header(const std::string& name, const std::string& value) {
    auto control = [](unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7f; };
    const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [&](unsigned char ch) {
                              return control(ch) || ch == ':' || ch == ' ' || ch == '\t';
                          });
    if (bad_name || std::any_of(value.begin(), value.end(), control))
        throw TransferError(FailureKind::bad_request,
                            "the header " + std::string(bad_name ? "name" : name) +
                                " holds a line break or another control character; nothing was sent");
}

}  // namespace

std::string_view failure_text(FailureKind kind) {
    switch (kind) {
        case FailureKind::certificate: return "平台的证书不受信任，请检查 platform.yml 中的 ca_file";
        case FailureKind::tls: return "与平台建立加密连接失败";
        case FailureKind::refused: return "平台拒绝了连接（该地址上没有服务），请检查 platform.yml 中的主机和端口";
        case FailureKind::unresolved: return "找不到平台的主机名，请检查网络和 platform.yml 中的主机";
        case FailureKind::timeout: return "等待平台的应答超时，请检查网络后重试";
        case FailureKind::redirect_refused: return "平台把请求转向了非 https 的地址，已拒绝";
        case FailureKind::unsupported_scheme: return "只能请求 https 或 http 地址";
        case FailureKind::too_many_redirects: return "平台的重定向次数过多";
        case FailureKind::connection_lost: return "与平台的连接中断";
        case FailureKind::door: return "本程序不连接这个主机（它不在 platform.yml 中，也没有授权）";
        case FailureKind::too_large: return "平台的应答过大";
        case FailureKind::bad_answer: return "平台的应答无法解码";
        case FailureKind::bad_request: return "请求中含有换行等控制字符，未发送";
        case FailureKind::status: return "平台的应答状态不是 200";
        case FailureKind::other: break;
    }
    return "请求失败";
}

std::string origin_of(const std::string& url) {
    const std::string scheme = url_part(url, CURLUPART_SCHEME), host = url_part(url, CURLUPART_HOST),
                      port = url_part(url, CURLUPART_PORT);
    if (scheme.empty() || host.empty()) return {};
    return lower(scheme) + "://" + lower(host) + ":" + port;
}

Timeout overall_deadline(Timeout timeout) { return timeout.times(6); }

std::string url_escape(std::string_view text) {
    const CurlText raw(libcurl().easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!raw) throw std::bad_alloc();
    return raw.get();
}

std::string url_unescape(std::string_view text) {
    int length = 0;
    const CurlText raw(libcurl().easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!raw) throw std::bad_alloc();
    return std::string(raw.get(), static_cast<std::size_t>(length));
}

namespace {

// Adds the easy handle to the multi handle for one transfer and takes it out on every way out.
class InMulti {
public:
    InMulti(CURLM* m, CURL* c) : m_(m), c_(c) {
        if (libcurl().multi_add_handle(m_, c_) != CURLM_OK)
            throw TransferError(FailureKind::other, "libcurl could not start a transfer");
    }
    InMulti(const InMulti&) = delete;
    InMulti& operator=(const InMulti&) = delete;
    ~InMulti() { libcurl().multi_remove_handle(m_, c_); }

private:
    CURLM* m_;
    CURL* c_;
};

// The transfer's result once it is done; CURLE_ABORTED_BY_CALLBACK when the wait ran out.
CURLcode run_to_end(CURLM* m, const WaitReporter* waits) {
    constexpr int poll_ms = 50;  // how late a wait that ran out may be noticed
    WaitReport waiting(Wait::answer, waits);
    for (int running = 1;;) {
        if (libcurl().multi_perform(m, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (!running) break;
        if (libcurl().multi_poll(m, nullptr, 0, poll_ms, nullptr) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        waiting.tick();
    }
    int left = 0;
    while (CURLMsg* msg = libcurl().multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
    return CURLE_RECV_ERROR;
}

CURLcode transfer(CURLM* m, CURL* c, Received& received, Timeout timeout, const WaitReporter* waits) {
    received.wait_limit = timeout;
    received.alive();
    set(c, CURLOPT_WRITEDATA, &received);
    set(c, CURLOPT_HEADERDATA, &received);
    set(c, CURLOPT_XFERINFODATA, &received);
    set(c, CURLOPT_PREREQDATA, &received);
    const InMulti in_multi(m, c);
    return run_to_end(m, waits);
}

TransferError failure(CURLcode rc, const Received& received, const std::string& url) {
    // a scheme the client refuses is a refused redirect only when an answer led there
    const FailureKind kind =
        rc == CURLE_UNSUPPORTED_PROTOCOL && !received.answer_started ? FailureKind::unsupported_scheme : kind_of(rc);
    std::string detail = std::string(libcurl().easy_strerror(rc)) + " (" + url + ")";
    // Behind the fence a name the door does not know resolves nowhere: the door's refusal.
    if (!door::last_refusal().empty() || (door::in_use() && rc == CURLE_COULDNT_RESOLVE_HOST)) {
        std::string why = door::last_refusal();
        if (why.empty()) {
            const door::Endpoint asked{
                lower(url_part(url, CURLUPART_HOST)),
                static_cast<std::uint16_t>(std::strtoul(url_part(url, CURLUPART_PORT).c_str(), nullptr, 10))};
            door::note_refused(asked);
            why = door::refusal_text(asked.host, asked.port);
        }
        const bool refused = why.starts_with(door::refusal_marker);
        return TransferError(refused ? FailureKind::door : kind_of(rc), why + " (" + url + ")");
    }
    if (kind == FailureKind::redirect_refused) {
        std::string target;
        for (const auto& [name, value] : received.headers)
            if (iequals(name, "Location")) target = value;
        detail = "a redirect to " + (target.empty() ? std::string("another scheme") : target) + " from " + url +
                 " was refused: only https is followed (" + libcurl().easy_strerror(rc) + ")";
    }
    return TransferError(kind, detail);
}

Response answer(CURL* c, Received& received, const std::string& url, bool stored) {
    Response r;
    libcurl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status_code);
    char* effective = nullptr;
    libcurl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    r.url = effective ? effective : url;
    r.headers = joined_header_lines(received.headers);
    r.cookies = cookies_set_by_answer(c, received.headers, r.url, stored);
    r.text = decode_body(std::move(received.body), r.headers, r.url, max_body);
    return r;
}

}  // namespace

void HttpClient::CurlDeleter::operator()(CURL* c) const { libcurl().easy_cleanup(c); }
void HttpClient::MultiDeleter::operator()(CURLM* m) const { libcurl().multi_cleanup(m); }

namespace {

// What this libcurl offers, for the developer log. The system, portable and Windows builds are
// each held to one list of what the program relies on (tests/libcurl.list).
std::string libcurl_offers(const curl_version_info_data& v) {
    std::string line = std::string("libcurl ") + v.version + ": tls " + (v.ssl_version ? v.ssl_version : "none");
    line += "; features";
    if (v.age >= CURLVERSION_ELEVENTH && v.feature_names)
        for (const char* const* f = v.feature_names; *f; ++f) line += std::string(" ") + *f;
    line += "; protocols";
    for (const char* const* p = v.protocols; p && *p; ++p) line += std::string(" ") + *p;
    return line;
}

// Once, at the first request: by then the log has the destinations of the run.
void report_libcurl() {
    static const bool reported = [] {
        dev::debug(libcurl_offers(*libcurl().version_info(CURLVERSION_NOW)));
        return true;
    }();
    (void)reported;
}

void configure(CURL* c, const ClientOptions& options_) {
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_PROTOCOLS_STR, options_.cookie_store ? "https" : "http,https");
    set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The body is decoded here, not by libcurl, which accepts compressed bodies cut short.
    set(c, CURLOPT_ACCEPT_ENCODING, accepted_encodings);
    set(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(c, CURLOPT_SSL_VERIFYPEER, 1L);
    set(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_certificates) {
        curl_blob pem{const_cast<char*>(options_.ca_certificates->data()), options_.ca_certificates->size(),
                      CURL_BLOB_COPY};
        set(c, CURLOPT_CAINFO_BLOB, &pem);
    }
    // loopback names never go through a proxy from the environment
    set(c, CURLOPT_NOPROXY, "localhost,.localhost,127.0.0.1,::1");
    if (options_.cookie_store) set(c, CURLOPT_COOKIEFILE, "");
    set(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    set(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    if (options_.timeout.limited()) {
        set(c, CURLOPT_CONNECTTIMEOUT_MS, options_.timeout.milliseconds());
        set(c, CURLOPT_TIMEOUT_MS, overall_deadline(options_.timeout).milliseconds());
    }
    set(c, CURLOPT_NOPROGRESS, 0L);
    set(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(c, CURLOPT_PREREQFUNCTION, on_connected);
    set(c, CURLOPT_WRITEFUNCTION, on_body);
    set(c, CURLOPT_HEADERFUNCTION, on_header);
}

}  // namespace

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {
    multi_.reset(libcurl().multi_init());
    curl_.reset(libcurl().easy_init());
    if (!multi_ || !curl_) throw TransferError(FailureKind::other, "libcurl could not create a handle");
    configure(curl_.get(), options_);
}

HttpClient::~HttpClient() = default;

CURL* HttpClient::own_cookie_handle() {
    if (!own_cookie_) {
        own_cookie_.reset(libcurl().easy_init());
        if (!own_cookie_) throw TransferError(FailureKind::other, "libcurl could not create a handle");
        configure(own_cookie_.get(), options_);
    }
    return own_cookie_.get();
}

std::vector<std::string> HttpClient::drop_cookies(const std::vector<CookieDomain>& domains) {
    if (!options_.cookie_store) throw std::logic_error("drop_cookies on a client without a cookie store");
    return drop_cookies_for(curl_.get(), domains);
}

void HttpClient::put_back_cookies(const std::vector<std::string>& lines) {
    if (!options_.cookie_store) throw std::logic_error("put_back_cookies on a client without a cookie store");
    for (const auto& line : lines) set(curl_.get(), CURLOPT_COOKIELIST, line.c_str());
}

Response HttpClient::perform(const std::string& url, const Headers& headers, const std::string* body,
                             OwnCookieAnswers own_cookie_answers) {
    report_libcurl();
    // A request with its own Cookie entry goes without the stored cookies: by a handle with a store
    // of its own, in the same multi handle and so over the same connections.
    const bool own_cookie = options_.cookie_store && headers.contains("Cookie");
    CURL* c = own_cookie ? own_cookie_handle() : curl_.get();
    std::optional<CookiesHandedOver> hand_over;
    if (own_cookie) hand_over.emplace(c, own_cookie_answers == OwnCookieAnswers::stored ? curl_.get() : nullptr);
    set(c, CURLOPT_URL, url.c_str());
    // Once on each handle, at its first request behind the fence: a client made before the fence
    // went up goes through the door after it.
    if (door::in_use() && !std::exchange(own_cookie ? own_cookie_routed_ : routed_, true)) door::route(c);

    Slist list;
    for (const auto& [name, value] : headers.entries()) {
        check_header(name, value);
        if (body && iequals(name, "Content-Length")) continue;  // the transfer sets the true length
        // libcurl would keep a hand-set Host as the cookie host of every later transfer on the
        // handle, redirects to other hosts included; the URL names the host already.
        if (options_.cookie_store && iequals(name, "Host")) continue;
        append(list, value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl's own "Accept: */*" otherwise: the request carries what its caller's set says
    if (!headers.contains("Accept")) append(list, "Accept:");
    if (body) {
        append(list, "Expect:");
        if (!headers.contains("Content-Type")) append(list, "Content-Type:");
        set(c, CURLOPT_POST, 1L);
        set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(c, CURLOPT_POSTFIELDS, body->data());
    } else {
        set(c, CURLOPT_HTTPGET, 1L);
    }
    set(c, CURLOPT_HTTPHEADER, list.get());

    Received received;
    const door::Transfer through_door(options_.timeout.limited() ? options_.timeout.milliseconds() : 0);
    CURLcode rc = transfer(multi_.get(), c, received, options_.timeout, options_.waits);
    long new_connections = 0;
    libcurl().easy_getinfo(c, CURLINFO_NUM_CONNECTS, &new_connections);
    if (died_unused(rc, received) && new_connections == 0) {
        dev::debug("The reused connection for " + url_for_log(url) +
                   " was closed by the server; sending once more on a new one");
        set(c, CURLOPT_FRESH_CONNECT, 1L);
        received = Received{};
        rc = transfer(multi_.get(), c, received, options_.timeout, options_.waits);
        set(c, CURLOPT_FRESH_CONNECT, 0L);
    }
    set(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (received.too_large)
        throw TransferError(FailureKind::too_large,
                            "the answer of " + url + " is larger than " + std::to_string(max_body >> 20) + " MiB");
    if (received.too_many_headers)
        throw TransferError(FailureKind::too_large, "the answer of " + url + " has more than " +
                                                        std::to_string(max_response_headers) + " header lines");
    if (received.stalled)
        throw TransferError(FailureKind::timeout,
                            "timed out: no data from " + url + " for " + seconds_text(options_.timeout.limit()) + " s");
    if (rc != CURLE_OK) throw failure(rc, received, url);
    return answer(c, received, url, options_.cookie_store);
}

}  // namespace coursekit
