// The request layer: one per session, behind doGet and doPost.
#pragma once

#include "TransferError.h"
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
    // A cookie sign-in: the earlier account's cookies for the platform leave the shared session,
    // and the pairs of the browser's Cookie header go in as the platform's sign-in answer sets its
    // own: for the domain that the platform's hosts share, path /, https only, until the run ends.
    // From then on they go by the rules of every stored cookie, and `cookie_header` is the
    // account's own Cookie entry (is_account_cookie).
    void keep_browser_cookies(std::string_view cookie_header);
    // Before a password sign-in: the earlier account's cookies for the platform leave the shared
    // session, so that the answer's cookies are the new account's credential alone, with no
    // Cookie entry.
    void sign_out_account();
    // Whether the Cookie entry of `headers` is the current account's own, the cookie string of
    // its sign-in as the account's header set holds it. The store carries that credential (with
    // what the platform set since), so a request leaves the entry out and sends the stored
    // cookies; any other Cookie entry is the caller's own and takes their place.
    bool is_account_cookie(const Headers& headers) const;
    // Whether the Cookie entry of `headers` is the cookie string of an account that has been
    // replaced since (a header set a plug-in kept): it is left out and goes nowhere, as if the set
    // had none, so that a signed-out credential never travels as a caller's own.
    bool is_former_account_cookie(const Headers& headers) const;
    // Whether `url` is an https URL of one of the platform's hosts.
    bool platform_https(const std::string& url) const;
    // The PEM certificates of the platform's CA file, as they were checked when it was read;
    // null without one.
    const std::shared_ptr<const std::string>& ca_certificates() const { return ca_certificates_; }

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
    std::unique_ptr<HttpClient> ses_;
    std::unique_ptr<HttpClient> plain_;
    std::optional<std::string> account_cookie_;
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

// doGet and doPost with the failure as a value: no failure escapes, it goes to the developer log
// and comes back as the outcome.
Outcome doGet(const std::string& url, const std::optional<Headers>& headers, Wanted wanted);
Outcome doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data, Wanted wanted);

// The name=value pairs of a Cookie header, blanks around them dropped; a pair without a name
// or with a control character is left out.
std::vector<Cookie> cookie_pairs(std::string_view cookie_header);

// Where cookies for the platform go: the passport host's registrable domain, with its
// subdomains, as the platform sets the sign-in's cookies (the service settings admit no other
// hosts); each host alone for settings made by hand whose hosts have no such domain in common.
std::vector<CookieDomain> platform_cookie_domains(const PlatformSettings& platform);

// The platform's six hosts, passport first; HostError for one that is no host.
std::vector<Host> parsed_hosts(const PlatformSettings& platform);

// One GET by a fresh client: no delay, no redirects followed, and nothing it receives kept. It
// sends no stored cookies, unless `with_account_cookies` and `url` is https to a platform host:
// then a copy of the shared session's store goes along, and libcurl sends what matches `url`.
// Throws on a failed transfer; any status is an answer.
Response fresh_get(const std::string& url, const Headers& headers, bool with_account_cookies = false);

}  // namespace coursekit
