// The request layer with its one shared session, the page helpers and the password cipher.
#pragma once

#include <coursekit/classis/SelfException.h>
#include <coursekit/headers.h>
#include <coursekit/platform.h>
#include <coursekit/response.h>
#include <coursekit/settings.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace coursekit {

class HttpClient;

// Fields of a form body, sent form-encoded in this order.
using FormData = std::vector<std::pair<std::string, std::string>>;
// A request body: a text sent as it stands, or form fields.
using Body = std::variant<std::string, FormData>;

// Asks doGet/doPost for the whole response record instead of the body text.
struct FullBack {
    explicit FullBack() = default;
};
inline constexpr FullBack ifFullBack{};

// The owner of the shared session. Never reset during a run.
class RequestLayer {
public:
    // Reads the layer's settings from config.yml (on its own, not through the store) and the
    // service settings from platform.yml, then creates the shared session.
    static void init(const std::filesystem::path& config_file = GloConfig::file_name,
                     const std::filesystem::path& platform_file = PlatformSettings::file_name);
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

// GET through the shared session. nullopt on any failure, which goes to the developer log.
std::optional<std::string> doGet(const std::string& url, const std::optional<Headers>& headers = std::nullopt);
std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack);

// POST through the shared session, with the same rules.
std::optional<std::string> doPost(const std::string& url, const std::optional<Headers>& headers = std::nullopt,
                                  const Body& data = std::string());
std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               FullBack);

// One GET by a fresh client: no stored cookies, no delay, no redirects followed. Throws on a
// failed transfer; any status is an answer.
Response fresh_get(const std::string& url, const Headers& headers);

}  // namespace coursekit

#include <coursekit/html.h>

namespace coursekit {

// Where a link finally leads, found by following Location headers by hand with a fresh client.
// With ifLoop, one step only. The empty text on any failure (on the developer log).
std::string direct_url(const std::string& old_url, const Headers& headers = {}, bool ifLoop = false);

// The largest number of Location headers direct_url follows.
inline constexpr int direct_url_max_hops = 20;

}  // namespace coursekit

#include <cstdint>
#include <span>

namespace coursekit {

// The login form's password cipher: DES (FIPS 46-3) in ECB mode under an eight-character ASCII
// key, PKCS#5 padding, lowercase hexadecimal. Refuses a non-ASCII text or key.
std::string encrypt_des(std::string_view msg, std::string_view key);

namespace detail {
// DES-ECB of whole 8-byte blocks under a raw 8-byte key.
std::vector<std::uint8_t> des_ecb_encrypt(std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t> blocks);
}  // namespace detail

}  // namespace coursekit
