// What the user reads when a request got no usable answer: what happened, to which host, and the
// setting that may help.
#include "TransferError.h"
#include "values/Host.h"

#include <coursekit/headers.h>
#include <coursekit/response.h>
#include <coursekit/service.h>

namespace coursekit {
namespace {

// "host:port" of an https or http URL, as platform.yml writes a host.
std::string host_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    url.remove_prefix(scheme_end + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);  // no user:password
    return std::string(url);
}

// The platform.yml key that names `host` (of a URL by `scheme`), when one does: the same name and
// port, however each is written.
std::string role_of(const std::string& host, Scheme scheme, const PlatformSettings* platform) {
    if (!platform) return {};
    try {
        const Host asked = Host::parse(host, scheme);
        const auto& h = platform->hosts;
        const std::pair<const char*, const std::string*> roles[] = {
            {"passport", &h.passport}, {"portal", &h.portal},         {"personal_space", &h.personal_space},
            {"course", &h.course},     {"statistics", &h.statistics}, {"study_log", &h.study_log}};
        for (const auto& [key, value] : roles)
            if (Host::parse(*value, scheme) == asked) return key;
    } catch (const HostError&) {  // not a host the settings could name
    }
    return {};
}

}  // namespace

std::string failure_for_user(const std::exception& e, std::string_view url, std::optional<Timeout> configured_timeout,
                             const PlatformSettings* platform) {
    const auto* transfer = dynamic_cast<const TransferError*>(&e);
    std::string text;
    if (transfer)
        text = std::string(transfer->user_text());
    else if (const auto* r = dynamic_cast<const RequestException*>(&e))
        text = "平台的应答状态为 " + std::to_string(r->html.status_code);
    else
        text = "请求失败";
    const std::string host = host_of(url);
    if (host.empty()) return text;
    const std::string role = role_of(host, iequals(url.substr(0, 5), "http:") ? Scheme::http : Scheme::https, platform);
    text += "（主机 " + host + (role.empty() ? "" : "，即 platform.yml 中的 hosts → " + role) + "）";
    if (transfer && transfer->kind() == FailureKind::timeout && configured_timeout && configured_timeout->limited())
        text += "；网络慢时可调大 config.yml 中的 GloConfig → timeout（现为 " +
                seconds_text(configured_timeout->limit()) + " 秒）";
    return text;
}

}  // namespace coursekit
