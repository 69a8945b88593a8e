#include "HttpClient.h"
#include "RequestLayer.h"
#include "TransferError.h"
#include "UrlText.h"

#include <coursekit/log.h>
#include <coursekit/utils.h>

namespace coursekit {
namespace {

// The caller's credentials go to the first URL's host, port and scheme only, as libcurl does
// with its own custom headers on a redirect.
Headers for_hop(const Headers& headers, const std::string& first, const std::string& current) {
    if (origin_of(current) == origin_of(first)) return headers;
    Headers out = headers;
    out.erase("Cookie");
    out.erase("Authorization");
    return out;
}

}  // namespace

std::string direct_url(const RequestLayer& layer, const std::string& old_url, const Headers& given, bool ifLoop) {
    dev::debug("Redirect old url: " + url_for_log(old_url));
    try {
        const Headers headers = layer.cookie_for(old_url, given);
        if (ifLoop) return fresh_get(layer, old_url, headers).headers.get("Location").value_or(old_url);
        std::string current = old_url;
        for (int hop = 0; hop <= direct_url_max_hops; ++hop) {
            std::optional<std::string> location;
            try {
                location = fresh_get(layer, current, for_hop(headers, old_url, current)).headers.get("Location");
            } catch (const TransferError& e) {
                // Behind the fence no hop goes outside the door: the hop it refuses is the answer.
                if (e.kind() != FailureKind::door) throw;
                dev::debug("Final url, which the door does not reach: " + url_for_log(current));
                return current;
            }
            if (!location) {
                dev::debug("Final url: " + url_for_log(current));
                return current;
            }
            current = *location;  // taken as given; a relative path fails on the next request
        }
        throw std::runtime_error("more than " + std::to_string(direct_url_max_hops) + " redirects from " + old_url);
    } catch (const std::exception& e) {
        dev::error(url_for_log(e.what()));
        return {};
    }
}

}  // namespace coursekit
