#include <coursekit/utils.h>

#include "BodyDecoding.h"
#include "HttpClient.h"
#include "RequestLayer.h"
#include "UrlText.h"
#include "Waiting.h"
#include "config/Settings.h"
#include "service/ServiceSettings.h"
#include "text/Ascii.h"
#include "values/HeaderText.h"
#include "values/Host.h"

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
void wait_for(Seconds seconds, const WaitReporter* waits) {
    WaitReport waiting(Wait::delay, waits);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
        waiting.tick();
    }
}

bool is_plain_http(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    return url.size() >= scheme.size() && iequals(url.substr(0, scheme.size()), scheme);
}

ClientOptions session_options(const settings::Request& s, std::shared_ptr<const std::string> ca, bool cookie_store,
                              const WaitReporter* waits) {
    return ClientOptions{
        .cookie_store = cookie_store,
        .follow_redirects = true,
        .max_redirects = 20,
        .timeout = s.glo_timeout,
        .ca_certificates = std::move(ca),
        .waits = waits,
    };
}

// Sends one request through the shared session of `l`; throws on any failure. The Cookie entry
// that reaches the client is the one of `given` (or of the configured set), as cookie_for lets it.
Response send(RequestLayer& l, const std::string& url, const std::optional<Headers>& given, const Body* data) {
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
    const bool account = l.is_account_cookie(headers);
    headers = l.cookie_for(url, std::move(headers));
    if (s.if_delay) wait_for(s.time_delay, l.waits());
    if (is_plain_http(url)) {
        if (headers.contains("Cookie"))
            dev::debug("The Cookie entry stays out of a request to " + url_for_log(url) + ", which is not https");
        headers.erase("Cookie");
        return l.plain().perform(url, headers, data ? &body : nullptr);
    }
    return l.session().perform(url, headers, data ? &body : nullptr,
                               account ? HttpClient::OwnCookieAnswers::dropped : HttpClient::OwnCookieAnswers::stored);
}

// The transport's errors, and any other (no memory, say), end here as values; the user's text
// names GloConfig → timeout after a time-out.
Outcome sent(RequestLayer& l, const std::string& url, const std::optional<Headers>& headers, const Body* data) {
    try {
        return send(l, url, headers, data);
    } catch (const TransferError& e) {
        return RequestFailure{e.kind(), failure_for_user(e, url, l.settings().glo_timeout, &l.platform()), e.what()};
    } catch (const std::exception& e) {
        return RequestFailure{FailureKind::other, failure_for_user(e, url, l.settings().glo_timeout, &l.platform()),
                              e.what()};
    }
}

enum class Method { Get, Post };

RequestFailure refused(const PlatformSettings* platform, const std::string& url, Response r, Method method) {
    const RequestException e(std::move(r), method == Method::Get ? RequestException::GET : RequestException::POST);
    return {FailureKind::status, failure_for_user(e, url, std::nullopt, platform), e.what()};
}

// The outcome as the caller wanted it, with the ERROR line of a failure.
Outcome finished(const PlatformSettings* platform, Method method, const std::string& url, Outcome outcome,
                 Wanted wanted) {
    if (outcome && wanted == Wanted::ok_answer && outcome->status_code != 200)
        outcome = refused(platform, url, std::move(*outcome), method);
    if (!outcome)
        dev::error(url_for_log((method == Method::Get ? "Get Url " : "Post Url ") + url + " Error\n " +
                               outcome.failure().detail));
    return outcome;
}

}  // namespace

std::optional<Response> response_of(Outcome o) {
    if (!o) return std::nullopt;
    return std::move(*o);
}

std::optional<std::string> body_of(Outcome o) {
    if (!o) return std::nullopt;
    return std::move(o->text);
}

std::vector<Host> parsed_hosts(const PlatformSettings& p) {
    const auto& h = p.hosts;
    std::vector<Host> hosts;
    for (const auto* text : {&h.passport, &h.portal, &h.personal_space, &h.course, &h.statistics, &h.study_log})
        hosts.push_back(Host::parse(*text));
    return hosts;
}

// The CA's bytes as the settings' reader checked them, taken once: every client of the layer
// trusts those, whatever the file holds by the time of a request.
RequestLayer::RequestLayer(Key, settings::Request s, PlatformSettings p)
    : settings_(std::move(s)),
      platform_(std::move(p)),
      hosts_(parsed_hosts(platform_)),
      ca_certificates_(platform_.ca_file ? coursekit::ca_certificates(*platform_.ca_file) : nullptr) {}

RequestLayer::~RequestLayer() = default;

// Made on the first request: libcurl's and OpenSSL's set-up would otherwise delay the first
// prompt, and no request goes out before the sign-in.
HttpClient& RequestLayer::session() {
    if (!ses_) ses_ = std::make_unique<HttpClient>(session_options(settings_, ca_certificates_, true, waits_));
    return *ses_;
}

HttpClient& RequestLayer::plain() {
    if (!plain_) plain_ = std::make_unique<HttpClient>(session_options(settings_, ca_certificates_, false, waits_));
    return *plain_;
}

std::vector<std::string> RequestLayer::set_aside_account_cookies() {
    return session().drop_cookies(platform_cookie_domains(platform_));
}

void RequestLayer::put_back_account_cookies(const std::vector<std::string>& lines) {
    session().drop_cookies(platform_cookie_domains(platform_));
    session().put_back_cookies(lines);
}

void RequestLayer::cookie_account_signed_in(std::string_view cookie_header) {
    former_account_cookies_.erase(std::string(cookie_header));
    account_cookies_.insert(std::string(cookie_header));
}

void RequestLayer::sign_out_account(const std::optional<std::string>& cookie_header) {
    session().drop_cookies(platform_cookie_domains(platform_));
    if (cookie_header && account_cookies_.erase(*cookie_header)) former_account_cookies_.insert(*cookie_header);
}

std::vector<CookieDomain> platform_cookie_domains(const PlatformSettings& p) {
    const std::vector<Host> hosts = parsed_hosts(p);
    const std::string& domain = hosts.front().registrable_domain();
    if (!domain.empty() &&
        std::all_of(hosts.begin(), hosts.end(), [&](const Host& host) { return host.within(domain); }))
        return {{domain, true}};
    // Settings made by hand (tests, tools): the service settings' check admits only the above.
    std::vector<CookieDomain> each;
    for (const auto& host : hosts)
        if (std::none_of(each.begin(), each.end(), [&](const CookieDomain& d) { return d.name == host.name(); }))
            each.push_back({host.name(), false});
    return each;
}

bool RequestLayer::is_account_cookie(const Headers& headers) const {
    const auto entry = headers.get("Cookie");
    return entry && account_cookies_.contains(*entry);
}

bool RequestLayer::is_former_account_cookie(const Headers& headers) const {
    const auto entry = headers.get("Cookie");
    return entry && former_account_cookies_.contains(*entry);
}

Headers RequestLayer::cookie_for(const std::string& url, Headers headers) const {
    if (is_former_account_cookie(headers) || (is_account_cookie(headers) && !platform_https(url))) {
        dev::debug("The account's Cookie entry stays out of a request to " + url_for_log(url));
        headers.erase("Cookie");
    }
    return headers;
}

bool RequestLayer::platform_https(const std::string& url) const {
    if (ascii::lower(url_part(url, CURLUPART_SCHEME)) != "https") return false;
    std::string host = ascii::lower(url_part(url, CURLUPART_HOST));
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);  // as Host names it
    return std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& h) { return h.name() == host; });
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

Outcome doGet(RequestLayer& layer, const std::string& url, const std::optional<Headers>& headers, Wanted wanted) {
    dev::debug("Do Get to Url " + url_for_log(url));
    return finished(&layer.platform(), Method::Get, url, sent(layer, url, headers, nullptr), wanted);
}

Outcome doPost(RequestLayer& layer, const std::string& url, const std::optional<Headers>& headers, const Body& data,
               Wanted wanted) {
    dev::debug("Do Post to Url " + url_for_log(url));
    dev::debug("With data: " + masked(data));
    return finished(&layer.platform(), Method::Post, url, sent(layer, url, headers, &data), wanted);
}

Outcome unsent(const std::string& url, bool post, const std::exception& why, Wanted wanted) {
    dev::debug((post ? "Do Post to Url " : "Do Get to Url ") + url_for_log(url));
    return finished(nullptr, post ? Method::Post : Method::Get, url,
                    RequestFailure{FailureKind::other, failure_for_user(why, url, std::nullopt, nullptr), why.what()},
                    wanted);
}

Response fresh_get(const RequestLayer& layer, const std::string& url, const Headers& headers) {
    // The session check's and the redirect resolver's own: they use no configured time-out.
    static const Timeout fresh_timeout{Seconds(15)};
    static const Headers client_defaults{
        {"User-Agent", "coursekit/" COURSEKIT_VERSION " libcurl/" LIBCURL_VERSION},
        {"Accept", "*/*"},
        {"Accept-Encoding", accepted_encodings},
        {"Connection", "keep-alive"},
    };
    HttpClient client(ClientOptions{.follow_redirects = false,
                                    .timeout = fresh_timeout,
                                    .ca_certificates = layer.ca_certificates(),
                                    .waits = layer.waits()});
    return client.perform(url, client_defaults.overlaid(headers));
}

}  // namespace coursekit
