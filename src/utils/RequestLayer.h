// The owner of the shared session behind doGet and doPost.
#pragma once

#include "TransferError.h"
#include "config/Settings.h"

#include <coursekit/headers.h>
#include <coursekit/response.h>
#include <coursekit/service.h>
#include <coursekit/utils.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace coursekit {

class HttpClient;

// Never reset during a run.
class RequestLayer {
public:
    // Reads the layer's settings from config.yml (on its own, not through the store) and the
    // service settings from platform.yml, both in the working directory, then creates the
    // shared session.
    static void init();
    // The same with settings given directly; tests and tools use it.
    static void init(settings::Request request, PlatformSettings platform);
    static RequestLayer& instance();
    // Ends the shared session and closes its connections.
    static void shutdown();

    const settings::Request& settings() const { return settings_; }
    // The shared session: https only, with the cookie store.
    HttpClient& session() { return *ses_; }
    // The client for plain http URLs: no cookies at all, so that none travels in clear.
    HttpClient& plain();

private:
    // Only init makes one: the key is a type nobody else can name.
    struct Key {
        explicit Key() = default;
    };

public:
    RequestLayer(Key, settings::Request s);

private:
    settings::Request settings_;
    std::unique_ptr<HttpClient> ses_;
    std::unique_ptr<HttpClient> plain_;
};

enum class Method { Get, Post };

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

// One request through the shared session, with the developer log lines of doGet and doPost. No
// failure escapes: it goes to the developer log and comes back as the outcome. Without `full`, an
// answer whose status is not 200 is a failure too.
Outcome send_request(Method method, const std::string& url, const std::optional<Headers>& headers, const Body* data,
                     bool full);

// One GET by a fresh client: no stored cookies, no delay, no redirects followed. Throws on a
// failed transfer; any status is an answer.
Response fresh_get(const std::string& url, const Headers& headers);

}  // namespace coursekit
