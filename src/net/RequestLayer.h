// The request layer: one per session, behind doGet and doPost.
#pragma once

#include "TransferError.h"
#include "Waiting.h"
#include "values/Host.h"
#include "values/RequestSettings.h"

#include <coursekit/config.h>
#include <coursekit/headers.h>
#include <coursekit/response.h>
#include <coursekit/service.h>
#include <coursekit/utils.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace coursekit {

class HttpClient;
struct CookieDomain;

// The requests of one session. Never replaced while its session runs.
class RequestLayer {
public:
    // A layer for a session to hold, with the settings taken from its configuration tree and
    // the service settings read from `platform_file`.
    static std::unique_ptr<RequestLayer> init(const ConfigReader& config, const std::filesystem::path& platform_file);
    // The same with settings given directly.
    static std::unique_ptr<RequestLayer> make(settings::Request request, PlatformSettings platform);
    // The current session's layer; std::logic_error while that session has none.
    static RequestLayer& instance();

    const settings::Request& settings() const { return settings_; }
    const PlatformSettings& platform() const { return platform_; }
    // The shared session: https only, with the cookie store.
    HttpClient& session();
    // The client for plain http URLs: no cookies at all, so that none travels in clear.
    HttpClient& plain();
    // Before a password sign-in: the platform's cookies, the earlier account's, leave the shared
    // session, so that the login request carries none of them; they come back in these lines
    // when the sign-in is refused (put_back_account_cookies).
    std::vector<std::string> set_aside_account_cookies();
    // After a refused password sign-in: what its answer set for the platform leaves the shared
    // session, and the cookies set aside come back as they were.
    void put_back_account_cookies(const std::vector<std::string>& lines);
    // A cookie sign-in that the session check confirmed. The shared session stays as it was: the
    // account's requests carry `cookie_header` as their Cookie entry (is_account_cookie).
    void cookie_account_signed_in(std::string_view cookie_header);
    // The front end signs its current account out: the platform's cookies leave the shared
    // session, and the account's Cookie entry, when it signed in by cookie, goes nowhere from
    // then on (is_former_account_cookie).
    void sign_out_account(const std::optional<std::string>& cookie_header);
    // Whether the Cookie entry of `headers` is the cookie string of an account signed in by cookie
    // and not signed out since. It goes to the platform's hosts over https only, with no stored
    // cookie beside it, and what the answers to it set is not stored: that account's cookies never
    // mix with the shared session's.
    bool is_account_cookie(const Headers& headers) const;
    // Whether the Cookie entry of `headers` is the cookie string of an account that has been
    // signed out since (a header set a plug-in kept): it is left out and goes nowhere, as if the
    // set had none, so that a signed-out credential never travels as a caller's own.
    bool is_former_account_cookie(const Headers& headers) const;
    // `headers` as a request to `url` may carry them: without an account's Cookie entry when `url`
    // is not https to a platform host, and without a signed-out account's at all.
    Headers cookie_for(const std::string& url, Headers headers) const;
    // Whether `url` is an https URL of one of the platform's hosts.
    bool platform_https(const std::string& url) const;
    // The PEM certificates of the platform's CA file, as they were checked when it was read;
    // null without one.
    const std::shared_ptr<const std::string>& ca_certificates() const { return ca_certificates_; }

    // Where the layer's waits (the delay, each answer) and those of the clients made with it are
    // told; set by the session that owns the layer, before its first request. Null: nobody.
    void report_waits_to(const WaitReporter* reporter) { waits_ = reporter; }
    const WaitReporter* waits() const { return waits_; }

private:
    // Only make creates one: the key is a type nobody else can name.
    struct Key {
        explicit Key() = default;
    };

public:
    RequestLayer(Key, settings::Request s, PlatformSettings p);
    ~RequestLayer();

private:
    settings::Request settings_;
    PlatformSettings platform_;
    std::vector<Host> hosts_;  // the platform's, parsed once
    std::shared_ptr<const std::string> ca_certificates_;
    const WaitReporter* waits_ = nullptr;
    std::unique_ptr<HttpClient> ses_;
    std::unique_ptr<HttpClient> plain_;
    std::set<std::string> account_cookies_;
    std::set<std::string> former_account_cookies_;
};

// What one request through the layer gives its caller: the answer, or the failure in its place.
class Outcome {
public:
    Outcome(Response response) : value_(std::move(response)) {}
    Outcome(RequestFailure failure) : value_(std::move(failure)) {}

    explicit operator bool() const { return std::holds_alternative<Response>(value_); }
    Response& operator*() { return std::get<Response>(value_); }
    Response* operator->() { return &std::get<Response>(value_); }
    const Response& operator*() const { return std::get<Response>(value_); }
    const Response* operator->() const { return &std::get<Response>(value_); }
    const RequestFailure& failure() const { return std::get<RequestFailure>(value_); }

private:
    std::variant<Response, RequestFailure> value_;
};

// Which answers count as answers: only a 200 (as doGet gives the body), or any (as ifFullBack).
enum class Wanted { ok_answer, any_answer };

// doGet and doPost through `layer` with the failure as a value: no failure escapes, it goes to the
// developer log and comes back as the outcome.
Outcome doGet(RequestLayer& layer, const std::string& url, const std::optional<Headers>& headers, Wanted wanted);
Outcome doPost(RequestLayer& layer, const std::string& url, const std::optional<Headers>& headers, const Body& data,
               Wanted wanted);
// The same through the current session's layer (the plug-in API's, in api/).
Outcome doGet(const std::string& url, const std::optional<Headers>& headers, Wanted wanted);
Outcome doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data, Wanted wanted);
// What a request to `url` gives when there is no layer to send it (`why`), logged as a failed
// request is.
Outcome unsent(const std::string& url, bool post, const std::exception& why, Wanted wanted);

// The outcome as the public doGet and doPost give it: the answer or its body, nothing on a failure.
std::optional<Response> response_of(Outcome o);
std::optional<std::string> body_of(Outcome o);

// Where cookies for the platform go: the passport host's registrable domain, with its
// subdomains, as the platform sets the sign-in's cookies (the service settings admit no other
// hosts); each host alone for settings made by hand whose hosts have no such domain in common.
std::vector<CookieDomain> platform_cookie_domains(const PlatformSettings& platform);

// The platform's six hosts, passport first; HostError for one that is no host.
std::vector<Host> parsed_hosts(const PlatformSettings& platform);

// One GET by a fresh client that trusts `layer`'s CA: no delay, no redirects followed, no stored
// cookies sent, and nothing it receives kept. Throws on a failed transfer; any status is an answer.
Response fresh_get(const RequestLayer& layer, const std::string& url, const Headers& headers);

// direct_url with `layer`'s rule for an account's Cookie entry and its CA.
std::string direct_url(const RequestLayer& layer, const std::string& old_url, const Headers& given, bool ifLoop);

}  // namespace coursekit
