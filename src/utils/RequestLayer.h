// The owner of the shared session behind doGet and doPost.
#pragma once

#include "config/Settings.h"

#include <coursekit/headers.h>
#include <coursekit/response.h>
#include <coursekit/service.h>

#include <memory>
#include <string>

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
    HttpClient& session();
    // The client for plain http URLs: no cookies at all, so that none travels in clear.
    HttpClient& plain();
    // What went wrong with the latest request that failed, in Chinese for the user; empty when
    // none has failed. The developer log has the library's own text.
    const std::string& last_failure() const { return last_failure_; }
    void note_failure(std::string text) { last_failure_ = std::move(text); }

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
    std::string last_failure_;
};

// One GET by a fresh client: no stored cookies, no delay, no redirects followed. Throws on a
// failed transfer; any status is an answer.
Response fresh_get(const std::string& url, const Headers& headers);

}  // namespace coursekit
