#include <coursekit/utils.h>

#include "BodyDecoding.h"
#include "HttpClient.h"
#include "PlatformState.h"
#include "RequestLayer.h"
#include "Waiting.h"
#include "config/Store.h"

#include <coursekit/log.h>
#include <coursekit/response.h>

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

// The transport's errors, and any other (no memory, a layer not yet made), end here as values.
Outcome sent(const std::string& url, const std::optional<Headers>& headers, const Body* data) {
    try {
        return send(url, headers, data);
    } catch (const TransferError& e) {
        return RequestFailure{e.kind(), std::string(e.user_text()), e.what()};
    } catch (const std::exception& e) {
        return RequestFailure{FailureKind::other, std::string(failure_text(FailureKind::other)), e.what()};
    }
}

RequestFailure refused(Response r, Method method) {
    const RequestException e(std::move(r), method == Method::Get ? RequestException::GET : RequestException::POST);
    return {FailureKind::status, "平台的应答状态为 " + std::to_string(e.html.status_code), e.what()};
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

RequestLayer::RequestLayer(Key, settings::Request s) : settings_(std::move(s)) {
    ses_ = std::make_unique<HttpClient>(session_options(settings_, true));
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

Outcome send_request(Method method, const std::string& url, const std::optional<Headers>& headers, const Body* data,
                     bool full) {
    dev::debug((method == Method::Get ? "Do Get to Url " : "Do Post to Url ") + url);
    if (method == Method::Post) dev::debug("With data: " + masked(data ? *data : Body()));
    Outcome outcome = sent(url, headers, data);
    if (outcome && !full && outcome->status_code != 200) outcome = refused(std::move(*outcome), method);
    if (!outcome)
        dev::error((method == Method::Get ? "Get Url " : "Post Url ") + url + " Error\n " + outcome.failure().detail);
    return outcome;
}

std::optional<std::string> doGet(const std::string& url, const std::optional<Headers>& headers) {
    return body_of(send_request(Method::Get, url, headers, nullptr, false));
}

std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack) {
    return response_of(send_request(Method::Get, url, headers, nullptr, true));
}

std::optional<std::string> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data) {
    return body_of(send_request(Method::Post, url, headers, &data, false));
}

std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               FullBack) {
    return response_of(send_request(Method::Post, url, headers, &data, true));
}

Response fresh_get(const std::string& url, const Headers& headers) {
    static const Headers client_defaults{
        {"User-Agent", "coursekit/" COURSEKIT_VERSION " libcurl/" LIBCURL_VERSION},
        {"Accept", "*/*"},
        {"Accept-Encoding", accepted_encodings},
        {"Connection", "keep-alive"},
    };
    HttpClient client(
        ClientOptions{.cookie_store = false, .follow_redirects = false, .timeout = 15, .ca_file = platform().ca_file});
    return client.perform(url, client_defaults.overlaid(headers));
}

}  // namespace coursekit
