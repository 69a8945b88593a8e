#include <coursekit/utils.h>

#include "BodyDecoding.h"
#include "HeaderText.h"
#include "HttpClient.h"
#include "RequestLayer.h"
#include "ServiceSettings.h"
#include "UrlText.h"
#include "Waiting.h"
#include "text/Ascii.h"

#include <coursekit/log.h>
#include <coursekit/response.h>

// after log.h: windows.h, which curl.h brings, defines ERROR
#include "Libcurl.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace coursekit {
namespace {

// The process's own layer, made by init, and the one that instance() gives.
std::unique_ptr<RequestLayer> own_layer;
RequestLayer* current_layer = nullptr;

constexpr std::string_view password_mask = "******";

std::string form_escape(const std::string& value) {
    const std::string escaped = url_escape(value);
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 3, "%20") == 0) {
            out += '+';  // a blank reads as + in a form, as browsers send it
            i += 2;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

std::string form_encode(const FormData& fields, bool mask_password = false) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += form_escape(name) + "=";
        out += mask_password && name == "password" ? std::string(password_mask) : form_escape(value);
    }
    return out;
}

std::string masked(const Body& data) {
    if (const auto* fields = std::get_if<FormData>(&data)) return form_encode(*fields, true);
    std::string text = std::get<std::string>(data);
    static const RE2 password_field("(^|&)password=[^&]*");
    RE2::GlobalReplace(&text, password_field, "\\1password=******");
    return text;
}

// The configured delay, in slices, so that a long one can show that the program is waiting.
void wait_for(double seconds) {
    WaitReport waiting(Wait::delay);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
        waiting.tick();
    }
}

bool is_plain_http(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    return url.size() >= scheme.size() && iequals(url.substr(0, scheme.size()), scheme);
}

ClientOptions session_options(const settings::Request& s, const PlatformSettings& p, bool cookie_store) {
    return ClientOptions{
        .cookie_store = cookie_store,
        .follow_redirects = true,
        .max_redirects = 20,
        .timeout = s.glo_timeout,
        .ca_certificates = p.ca_file ? ca_certificates(*p.ca_file) : nullptr,
    };
}

// Sends one request through the shared session; throws on any failure.
Response send(const std::string& url, const std::optional<Headers>& given, const Body* data) {
    auto& l = RequestLayer::instance();
    const auto& s = l.settings();
    Headers headers = given ? *given : s.glo_headers;
    std::string body;
    if (data) {
        if (const auto* fields = std::get_if<FormData>(data)) {
            body = form_encode(*fields);
            if (!headers.contains("Content-Type")) headers.set("Content-Type", "application/x-www-form-urlencoded");
        } else {
            body = std::get<std::string>(*data);
        }
    }
    if (l.is_account_cookie(headers)) headers.erase("Cookie");  // the store sends it, as it stands now
    if (s.if_delay) wait_for(s.time_delay);
    if (is_plain_http(url)) {
        if (headers.contains("Cookie"))
            dev::debug("The Cookie entry stays out of a request to " + url_for_log(url) + ", which is not https");
        headers.erase("Cookie");
        return l.plain().perform(url, headers, data ? &body : nullptr);
    }
    return l.session().perform(url, headers, data ? &body : nullptr);
}

// GloConfig → timeout, to name it after a time-out; none while the layer is not made.
std::optional<double> configured_timeout() {
    try {
        return RequestLayer::instance().settings().glo_timeout;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The transport's errors, and any other (no memory, a layer not yet made), end here as values.
Outcome sent(const std::string& url, const std::optional<Headers>& headers, const Body* data) {
    try {
        return send(url, headers, data);
    } catch (const TransferError& e) {
        return RequestFailure{e.kind(), failure_for_user(e, url, configured_timeout()), e.what()};
    } catch (const std::exception& e) {
        return RequestFailure{FailureKind::other, failure_for_user(e, url, configured_timeout()), e.what()};
    }
}

enum class Method { Get, Post };

RequestFailure refused(const std::string& url, Response r, Method method) {
    const RequestException e(std::move(r), method == Method::Get ? RequestException::GET : RequestException::POST);
    return {FailureKind::status, failure_for_user(e, url, std::nullopt), e.what()};
}

// The outcome as the caller wanted it, with the ERROR line of a failure.
Outcome finished(Method method, const std::string& url, Outcome outcome, Wanted wanted) {
    if (outcome && wanted == Wanted::ok_answer && outcome->status_code != 200)
        outcome = refused(url, std::move(*outcome), method);
    if (!outcome)
        dev::error(url_for_log((method == Method::Get ? "Get Url " : "Post Url ") + url + " Error\n " +
                               outcome.failure().detail));
    return outcome;
}

std::optional<Response> response_of(Outcome o) {
    if (!o) return std::nullopt;
    return std::move(*o);
}

std::optional<std::string> body_of(Outcome o) {
    if (!o) return std::nullopt;
    return std::move(o->text);
}

}  // namespace

RequestLayer::RequestLayer(Key, settings::Request s, PlatformSettings p)
    : settings_(std::move(s)), platform_(std::move(p)) {}

RequestLayer::~RequestLayer() {
    if (current_layer == this) current_layer = nullptr;
}

// Made on the first request: libcurl's and OpenSSL's set-up would otherwise delay the first
// prompt, and no request goes out before the sign-in.
HttpClient& RequestLayer::session() {
    if (!ses_) ses_ = std::make_unique<HttpClient>(session_options(settings_, platform_, true));
    return *ses_;
}

HttpClient& RequestLayer::plain() {
    if (!plain_) plain_ = std::make_unique<HttpClient>(session_options(settings_, platform_, false));
    return *plain_;
}

void RequestLayer::sign_out_account() {
    session().drop_cookies(platform_cookie_domains(platform_));
    account_cookie_.reset();
}

void RequestLayer::keep_browser_cookies(std::string_view cookie_header) {
    const auto cookies = cookie_pairs(cookie_header);
    const auto domains = platform_cookie_domains(platform_);
    // one account at a time: none of the earlier one's pairs may go along with the new one's
    session().drop_cookies(domains);
    session().keep_cookies(cookies, domains);
    account_cookie_ = std::string(cookie_header);
    dev::debug("Kept " + std::to_string(cookies.size()) + " cookies of the cookie string for " +
               (domains.size() == 1 && domains[0].with_subdomains ? domains[0].name + " and its subdomains"
                                                                  : "each platform host alone"));
}

std::vector<Cookie> cookie_pairs(std::string_view header) {
    std::vector<Cookie> out;
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    for (std::size_t start = 0; start <= header.size();) {
        const auto semi = std::min(header.find(';', start), header.size());
        const std::string_view pair = trim_header_value(header.substr(start, semi - start));
        start = semi + 1;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || std::any_of(pair.begin(), pair.end(), control)) continue;
        const std::string_view name = trim_header_value(pair.substr(0, eq));
        if (!name.empty()) out.push_back({std::string(name), std::string(trim_header_value(pair.substr(eq + 1)))});
    }
    return out;
}

namespace {

// A host setting's name: without its port, and an IPv6 address without its brackets.
std::string host_name(std::string_view host) {
    if (host.starts_with('['))
        host = host.substr(1, host.find(']') - 1);
    else if (const auto colon = host.rfind(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    return ascii::lower(host);
}

bool is_address(std::string_view host) {
    return host.find(':') != std::string_view::npos ||
           std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The labels at the end of `name` that it shares with `suffix`.
std::string common_suffix(const std::string& name, const std::string& suffix) {
    std::size_t n = 0;  // length of the common part, at a label's start in both
    for (std::size_t i = 1; i <= std::min(name.size(), suffix.size()); ++i) {
        if (name[name.size() - i] != suffix[suffix.size() - i]) break;
        const bool label_start = (i == name.size() || name[name.size() - i - 1] == '.') &&
                                 (i == suffix.size() || suffix[suffix.size() - i - 1] == '.');
        if (label_start) n = i;
    }
    return name.substr(name.size() - n);
}

}  // namespace

std::vector<CookieDomain> platform_cookie_domains(const PlatformSettings& p) {
    const auto& h = p.hosts;
    std::vector<std::string> hosts;
    for (const auto* host : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log})
        if (const std::string name = host_name(*host); std::find(hosts.begin(), hosts.end(), name) == hosts.end())
            hosts.push_back(name);
    const bool addresses = std::any_of(hosts.begin(), hosts.end(), [](const std::string& n) { return is_address(n); });
    std::string shared = hosts.front();
    for (const auto& name : hosts) shared = common_suffix(name, shared);
    if (!addresses && shared.find('.') != std::string::npos) return {{shared, true}};
    std::vector<CookieDomain> each;
    for (const auto& name : hosts) each.push_back({name, false});
    return each;
}

bool RequestLayer::is_account_cookie(const Headers& headers) const {
    return account_cookie_ && headers.get("Cookie") == account_cookie_;
}

bool RequestLayer::platform_https(const std::string& url) const {
    if (ascii::lower(url_part(url, CURLUPART_SCHEME)) != "https") return false;
    const std::string host = ascii::lower(url_part(url, CURLUPART_HOST));
    const auto& h = platform_.hosts;
    for (const auto* configured : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log})
        if (!host.empty() && host_name(*configured) == host) return true;
    return false;
}

std::unique_ptr<RequestLayer> RequestLayer::init(const ConfigReader& config,
                                                 const std::filesystem::path& platform_file) {
    auto request = settings::request(config);
    dev::success("Loaded config successfully");
    return make(std::move(request), load_service_settings(platform_file));
}

std::unique_ptr<RequestLayer> RequestLayer::make(settings::Request request, PlatformSettings platform) {
    return std::make_unique<RequestLayer>(Key{}, std::move(request), std::move(platform));
}

void RequestLayer::init(settings::Request request, PlatformSettings platform) {
    auto made = make(std::move(request), std::move(platform));
    own_layer = std::move(made);
    current_layer = own_layer.get();
}

void RequestLayer::shutdown() { own_layer.reset(); }

RequestLayer* RequestLayer::use(RequestLayer* layer) { return std::exchange(current_layer, layer); }

RequestLayer& RequestLayer::instance() {
    if (!current_layer) throw std::logic_error("the request layer is used before its initialisation");
    return *current_layer;
}

const PlatformSettings& platform() {
    if (!current_layer) throw std::logic_error("platform settings are used before the request layer is initialised");
    return current_layer->platform();
}

Outcome doGet(const std::string& url, const std::optional<Headers>& headers, Wanted wanted) {
    dev::debug("Do Get to Url " + url_for_log(url));
    return finished(Method::Get, url, sent(url, headers, nullptr), wanted);
}

Outcome doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data, Wanted wanted) {
    dev::debug("Do Post to Url " + url_for_log(url));
    dev::debug("With data: " + masked(data));
    return finished(Method::Post, url, sent(url, headers, &data), wanted);
}

std::optional<std::string> doGet(const std::string& url, const std::optional<Headers>& headers) {
    return body_of(doGet(url, headers, Wanted::ok_answer));
}

std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack) {
    return response_of(doGet(url, headers, Wanted::any_answer));
}

std::optional<std::string> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data) {
    return body_of(doPost(url, headers, data, Wanted::ok_answer));
}

std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               FullBack) {
    return response_of(doPost(url, headers, data, Wanted::any_answer));
}

Response fresh_get(const std::string& url, const Headers& headers, bool with_account_cookies) {
    static const Headers client_defaults{
        {"User-Agent", "coursekit/" COURSEKIT_VERSION " libcurl/" LIBCURL_VERSION},
        {"Accept", "*/*"},
        {"Accept-Encoding", accepted_encodings},
        {"Connection", "keep-alive"},
    };
    auto& layer = RequestLayer::instance();
    const bool with_store = with_account_cookies && layer.platform_https(url);
    const auto& ca_file = layer.platform().ca_file;
    HttpClient client(ClientOptions{.cookie_store = with_store,
                                    .follow_redirects = false,
                                    .timeout = 15,
                                    .ca_certificates = ca_file ? ca_certificates(*ca_file) : nullptr});
    if (with_store) client.copy_cookies_of(layer.session());
    return client.perform(url, client_defaults.overlaid(headers));
}

}  // namespace coursekit
