#include <coursekit/utils.h>

#include "BodyDecoding.h"
#include "HttpClient.h"
#include "PlatformState.h"
#include "RequestLayer.h"
#include "config/Store.h"
#include "console/Terminal.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/log.h>

#include <curl/curl.h>
#include <re2/re2.h>

#include <chrono>
#include <thread>

namespace coursekit {
namespace {

std::unique_ptr<RequestLayer>& layer() {
    static std::unique_ptr<RequestLayer> instance;
    return instance;
}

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

// The configured delay, in slices, so that a long one shows that the program is waiting.
void wait_for(double seconds) {
    WaitIndicator waiting("按设置在请求前等待");
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
        waiting.tick();
    }
}

enum class Method { Get, Post };

bool is_plain_http(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    return url.size() >= scheme.size() && iequals(url.substr(0, scheme.size()), scheme);
}

ClientOptions session_options(const settings::Request& s, bool cookie_store) {
    return ClientOptions{
        .cookie_store = cookie_store,
        .follow_redirects = true,
        .max_redirects = 20,
        .timeout = s.glo_timeout,
        .ca_file = platform().ca_file,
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
    if (s.if_delay) wait_for(s.time_delay);
    if (is_plain_http(url)) {
        if (headers.contains("Cookie"))
            dev::debug("The Cookie entry stays out of a request to " + url + ", which is not https");
        headers.erase("Cookie");
        return l.plain().perform(url, headers, data ? &body : nullptr);
    }
    return l.session().perform(url, headers, data ? &body : nullptr);
}

std::string user_text_of(const std::exception& e) {
    if (const auto* t = dynamic_cast<const TransferError*>(&e)) return std::string(t->user_text());
    if (const auto* r = dynamic_cast<const RequestException*>(&e))
        return "平台的应答状态为 " + std::to_string(r->html.status_code);
    return "请求失败";
}

std::optional<Response> guarded(Method method, const std::string& url, const std::optional<Headers>& headers,
                                const Body* data, bool full) {
    try {
        Response r = send(url, headers, data);
        if (!full && r.status_code != 200)
            throw RequestException(std::move(r),
                                   method == Method::Get ? RequestException::GET : RequestException::POST);
        return r;
    } catch (const std::exception& e) {
        RequestLayer::instance().note_failure(user_text_of(e));
        dev::error((method == Method::Get ? "Get Url " : "Post Url ") + url + " Error\n " + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> body_of(std::optional<Response> r) {
    if (!r) return std::nullopt;
    return std::move(r->text);
}

}  // namespace

RequestLayer::RequestLayer(Key, settings::Request s) : settings_(std::move(s)) {}

// Made on the first request: libcurl's and OpenSSL's set-up would otherwise delay the first
// prompt, and no request goes out before the sign-in.
HttpClient& RequestLayer::session() {
    if (!ses_) ses_ = std::make_unique<HttpClient>(session_options(settings_, true));
    return *ses_;
}

HttpClient& RequestLayer::plain() {
    if (!plain_) plain_ = std::make_unique<HttpClient>(session_options(settings_, false));
    return *plain_;
}

void RequestLayer::init() {
    const ConfigNode tree = store::load_file(GloConfig::file_name);
    const ConfigReader reader(tree, GloConfig::file_name);
    auto request = settings::request(reader);
    dev::success("Loaded config successfully");
    init(std::move(request), load_service_settings(PlatformSettings::file_name));
}

void RequestLayer::init(settings::Request request, PlatformSettings platform) {
    detail::set_platform(std::move(platform));
    layer() = std::make_unique<RequestLayer>(Key{}, std::move(request));
}

void RequestLayer::shutdown() { layer().reset(); }

RequestLayer& RequestLayer::instance() {
    if (!layer()) throw std::logic_error("the request layer is used before its initialisation");
    return *layer();
}

std::optional<std::string> doGet(const std::string& url, const std::optional<Headers>& headers) {
    dev::debug("Do Get to Url " + url);
    return body_of(guarded(Method::Get, url, headers, nullptr, false));
}

std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack) {
    dev::debug("Do Get to Url " + url);
    return guarded(Method::Get, url, headers, nullptr, true);
}

std::optional<std::string> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data) {
    dev::debug("Do Post to Url " + url);
    dev::debug("With data: " + masked(data));
    return body_of(guarded(Method::Post, url, headers, &data, false));
}

std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               FullBack) {
    dev::debug("Do Post to Url " + url);
    dev::debug("With data: " + masked(data));
    return guarded(Method::Post, url, headers, &data, true);
}

Response fresh_get(const std::string& url, const Headers& headers) {
    static const Headers client_defaults{
        {"User-Agent", "coursekit/0.1 libcurl/" LIBCURL_VERSION},
        {"Accept", "*/*"},
        {"Accept-Encoding", accepted_encodings},
        {"Connection", "keep-alive"},
    };
    HttpClient client(
        ClientOptions{.cookie_store = false, .follow_redirects = false, .timeout = 15, .ca_file = platform().ca_file});
    return client.perform(url, client_defaults.overlaid(headers));
}

}  // namespace coursekit
