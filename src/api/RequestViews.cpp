// The plug-in API's shims of the request layer: doGet, doPost and direct_url as plug-ins call
// them, without a layer, each the library's own form with the current session's layer. A session
// that has none yet (no settings read) sends nothing; the request fails as any other does.
#include "net/RequestLayer.h"
#include "net/UrlText.h"
#include "session/Session.h"

#include <coursekit/log.h>
#include <coursekit/utils.h>

#include <stdexcept>

namespace coursekit {

Outcome doGet(const std::string& url, const std::optional<Headers>& headers, Wanted wanted) {
    RequestLayer* layer = nullptr;
    try {
        layer = &Session::current().requests();
    } catch (const std::logic_error& e) {
        return unsent(url, false, e, wanted);
    }
    return doGet(*layer, url, headers, wanted);
}

Outcome doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data, Wanted wanted) {
    RequestLayer* layer = nullptr;
    try {
        layer = &Session::current().requests();
    } catch (const std::logic_error& e) {
        return unsent(url, true, e, wanted);
    }
    return doPost(*layer, url, headers, data, wanted);
}

std::optional<std::string> doGet(const std::string& url, const std::optional<Headers>& headers) {
    return body_of(doGet(url, headers, Wanted::ok_answer));
}

std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, FullBack) {
    return response_of(doGet(url, headers, Wanted::any_answer));
}

std::optional<std::string> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data) {
    return body_of(doPost(url, headers, data, Wanted::ok_answer));
}

std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               FullBack) {
    return response_of(doPost(url, headers, data, Wanted::any_answer));
}

std::optional<Response> doGet(const std::string& url, const std::optional<Headers>& headers, bool ifFullBack) {
    return response_of(doGet(url, headers, ifFullBack ? Wanted::any_answer : Wanted::ok_answer));
}

std::optional<Response> doPost(const std::string& url, const std::optional<Headers>& headers, const Body& data,
                               bool ifFullBack) {
    return response_of(doPost(url, headers, data, ifFullBack ? Wanted::any_answer : Wanted::ok_answer));
}

std::string direct_url(const std::string& old_url, const Headers& given, bool ifLoop) {
    const RequestLayer* layer = nullptr;
    try {
        layer = &Session::current().requests();
    } catch (const std::logic_error& e) {
        dev::debug("Redirect old url: " + url_for_log(old_url));
        dev::error(url_for_log(e.what()));
        return {};
    }
    return direct_url(*layer, old_url, given, ifLoop);
}

}  // namespace coursekit
