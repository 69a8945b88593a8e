#include <coursekit/log.h>
#include <coursekit/utils.h>

namespace coursekit {

std::string direct_url(const std::string& old_url, const Headers& headers, bool ifLoop) {
    dev::debug("Redirect old url: " + old_url);
    try {
        if (ifLoop) return fresh_get(old_url, headers).headers.get("Location").value_or(old_url);
        std::string current = old_url;
        for (int hop = 0; hop <= direct_url_max_hops; ++hop) {
            const auto location = fresh_get(current, headers).headers.get("Location");
            if (!location) {
                dev::debug("Final url: " + current);
                return current;
            }
            current = *location;  // taken as given; a relative path fails on the next request
        }
        throw std::runtime_error("more than " + std::to_string(direct_url_max_hops) + " redirects from " + old_url);
    } catch (const std::exception& e) {
        dev::error(e.what());
        return {};
    }
}

}  // namespace coursekit
