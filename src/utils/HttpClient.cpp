#include "HttpClient.h"

#include "ContentDecoding.h"

#include <coursekit/log.h>

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <vector>

namespace coursekit {
namespace {

constexpr std::size_t max_body = 64u << 20;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

void global_init() {
    static const bool done = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TransferError("libcurl could not be initialised");
        return true;
    }();
    (void)done;
}

template <typename T>
void set(CURL* c, CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(c, option, value); rc != CURLE_OK)
        throw TransferError(std::string("libcurl option refused: ") + curl_easy_strerror(rc));
}

struct Received {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest answer only
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::size_t len = size * n;
    if (r->body.size() + len > max_body) {
        r->too_large = true;
        return 0;
    }
    r->body.append(data, len);
    return len;
}

struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        r->headers.clear();  // a new answer, after a redirect or a 100 Continue
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        r->headers.emplace_back(std::string(trim_header_value(line.substr(0, colon))), std::string(trim_header_value(line.substr(colon + 1))));
    }
    return size * n;
}

// The cookie store's entries in Netscape form: domain, tailmatch, path, secure, expiry, name, value.
std::vector<std::string> cookie_lines(CURL* c) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
    Slist list(raw);
    std::vector<std::string> out;
    for (auto* l = list.get(); l; l = l->next) out.emplace_back(l->data);
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

std::string host_of(const std::string& url) {
    const std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* raw = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return {};
    const CurlText host(raw);
    return host.get();
}

bool domain_matches(std::string domain, const std::string& host) {
    if (domain.starts_with("#HttpOnly_")) domain.erase(0, 10);
    if (domain.starts_with('.')) domain.erase(0, 1);
    return host == domain || (host.size() > domain.size() && host.ends_with("." + domain));
}

// Keeps the stored cookies out of one request that names its own Cookie entry, and puts them
// back afterwards beneath whatever that answer set.
class StoredCookiesAside {
public:
    explicit StoredCookiesAside(CURL* c) : c_(c), saved_(cookie_lines(c)) { curl_easy_setopt(c_, CURLOPT_COOKIELIST, "ALL"); }
    StoredCookiesAside(const StoredCookiesAside&) = delete;
    StoredCookiesAside& operator=(const StoredCookiesAside&) = delete;
    ~StoredCookiesAside() {
        const auto fresh = cookie_lines(c_);
        curl_easy_setopt(c_, CURLOPT_COOKIELIST, "ALL");
        for (const auto& line : saved_) curl_easy_setopt(c_, CURLOPT_COOKIELIST, line.c_str());
        for (const auto& line : fresh) curl_easy_setopt(c_, CURLOPT_COOKIELIST, line.c_str());
    }

private:
    CURL* c_;
    std::vector<std::string> saved_;
};

std::vector<Cookie> cookies_set_by_answer(CURL* c, const Received& r, const std::string& final_url, bool stored) {
    std::vector<Cookie> from_headers;
    for (const auto& [name, value] : r.headers) {
        if (!iequals(name, "Set-Cookie")) continue;
        const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        from_headers.push_back({std::string(trim_header_value(pair.substr(0, eq))), std::string(trim_header_value(pair.substr(eq + 1)))});
    }
    if (!stored) return from_headers;
    std::set<std::string> names;
    for (const auto& ck : from_headers) names.insert(ck.name);
    const std::string host = host_of(final_url);
    std::vector<Cookie> out;
    for (const auto& line : cookie_lines(c)) {
        const auto f = split_tabs(line);
        if (f.size() >= 7 && names.count(f[5]) && domain_matches(f[0], host)) out.push_back({f[5], f[6]});
    }
    return out;
}

std::string charset_of(const Headers& headers) {
    const auto type = headers.get("Content-Type");
    if (!type) return {};
    std::string lower = *type;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string cs = type->substr(at + 8);
    cs = cs.substr(0, cs.find(';'));
    cs = std::string(trim_header_value(cs));
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
}

bool is_utf8_name(std::string cs) {
    std::transform(cs.begin(), cs.end(), cs.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii";
}

struct IconvCloser {
    iconv_t cd;
    ~IconvCloser() { iconv_close(cd); }
};

}  // namespace

std::string_view trim_header_value(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string url_escape(std::string_view text) {
    const CurlText raw(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!raw) throw std::bad_alloc();
    return raw.get();
}

std::string url_unescape(std::string_view text) {
    int length = 0;
    const CurlText raw(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!raw) throw std::bad_alloc();
    return std::string(raw.get(), static_cast<std::size_t>(length));
}

std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    IconvCloser closer{cd};
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

void HttpClient::CurlDeleter::operator()(CURL* c) const { curl_easy_cleanup(c); }

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {
    global_init();
    curl_.reset(curl_easy_init());
    if (!curl_) throw TransferError("libcurl could not create a handle");
    CURL* c = curl_.get();
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_PROTOCOLS_STR, "http,https");
    set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The body is decoded here, not by libcurl, which accepts compressed bodies cut short.
    set(c, CURLOPT_ACCEPT_ENCODING, accepted_encodings);
    set(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(c, CURLOPT_SSL_VERIFYPEER, 1L);
    set(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) set(c, CURLOPT_CAINFO, options_.ca_file->c_str());
    // loopback names never go through a proxy from the environment
    set(c, CURLOPT_NOPROXY, "localhost,.localhost,127.0.0.1,::1");
    if (options_.cookie_store) set(c, CURLOPT_COOKIEFILE, "");
    set(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    set(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    if (options_.timeout > 0) {
        set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(options_.timeout * 1000)));
        set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(options_.timeout))));
    }
    set(c, CURLOPT_WRITEFUNCTION, on_body);
    set(c, CURLOPT_HEADERFUNCTION, on_header);
}

HttpClient::~HttpClient() = default;

Response HttpClient::perform(const std::string& url, const Headers& headers,
                             const std::string* body) {
    CURL* c = curl_.get();
    Received received;
    set(c, CURLOPT_URL, url.c_str());
    set(c, CURLOPT_WRITEDATA, &received);
    set(c, CURLOPT_HEADERDATA, &received);

    Slist list;
    for (const auto& [name, value] : headers.entries()) {
        if (body && iequals(name, "Content-Length")) continue;  // the transfer sets the true length
        append(list, value.empty() ? name + ";" : name + ": " + value);
    }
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

    CURLcode rc;
    {
        std::optional<StoredCookiesAside> aside;
        if (options_.cookie_store && headers.contains("Cookie")) aside.emplace(c);
        rc = curl_easy_perform(c);
    }
    set(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (received.too_large) throw TransferError("the answer of " + url + " is larger than " + std::to_string(max_body >> 20) + " MiB");
    if (rc != CURLE_OK) throw TransferError(std::string(curl_easy_strerror(rc)) + " (" + url + ")");

    Response r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status_code);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    r.url = effective ? effective : url;
    for (const auto& [name, value] : received.headers) {
        const auto old = r.headers.get(name);
        r.headers.set(name, old ? *old + ", " + value : value);
    }
    r.cookies = cookies_set_by_answer(c, received, r.url, options_.cookie_store);
    if (const auto coding = r.headers.get("Content-Encoding")) {
        try {
            received.body = decode_content(std::move(received.body), *coding, max_body);
        } catch (const TransferError& e) {
            throw TransferError(std::string(e.what()) + " (" + r.url + ")");
        }
    }
    const std::string charset = charset_of(r.headers);
    if (is_utf8_name(charset)) {
        r.text = std::move(received.body);
    } else if (auto decoded = to_utf8(received.body, charset)) {
        r.text = std::move(*decoded);
    } else {
        dev::warning("The answer of " + r.url + " declares the charset " + charset +
                     ", which cannot be decoded; its body is kept as sent");
        r.text = std::move(received.body);
    }
    return r;
}

}  // namespace coursekit
