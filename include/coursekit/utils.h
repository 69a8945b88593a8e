// The request layer's calls through its one shared session, the redirect resolver and the
// password cipher.
#pragma once

#include <coursekit/export.h>
#include <coursekit/headers.h>
#include <coursekit/response.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace coursekit {

// Fields of a form body, sent form-encoded in this order.
using FormData = std::vector<std::pair<std::string, std::string>>;
// A request body: a text sent as it stands, or form fields.
using Body = std::variant<std::string, FormData>;

// Asks doGet/doPost for the whole response record instead of the body text.
struct FullBack {
    explicit FullBack() = default;
};
inline constexpr FullBack ifFullBack{};

// GET through the shared session. nullopt on any failure, which goes to the developer log.
COURSEKIT_API std::optional<std::string> doGet(const std::string& url,
                                               const std::optional<Headers>& headers = std::nullopt);
COURSEKIT_API std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack);

// POST through the shared session, with the same rules.
COURSEKIT_API std::optional<std::string> doPost(const std::string& url,
                                                const std::optional<Headers>& headers = std::nullopt,
                                                const Body& data = std::string());
COURSEKIT_API std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers,
                                             const Body& data, FullBack);

// ifFullBack as a plain flag, beside the tag: true gives the response record whatever its status,
// as the tag does; false gives it only for an answer 200, whose text is what the body form gives.
COURSEKIT_API std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers,
                                            bool ifFullBack);
COURSEKIT_API std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers,
                                             const Body& data, bool ifFullBack);

// Where a link finally leads, found by following Location headers by hand with a fresh client.
// With ifLoop, one step only. The empty text on any failure (on the developer log).
COURSEKIT_API std::string direct_url(const std::string& old_url, const Headers& headers = {}, bool ifLoop = false);

// The largest number of Location headers direct_url follows.
inline constexpr int direct_url_max_hops = 20;

// The login form's password cipher: DES (FIPS 46-3) in ECB mode under an eight-character ASCII
// key, PKCS#5 padding, lowercase hexadecimal. Refuses a non-ASCII text or key.
COURSEKIT_API std::string encrypt_des(std::string_view msg, std::string_view key);

}  // namespace coursekit
