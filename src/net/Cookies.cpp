#include "Cookies.h"

#include "TransferError.h"
#include "text/Ascii.h"
#include "values/HeaderText.h"
#include "values/Host.h"

#include <coursekit/log.h>

// after log.h: windows.h, which curl.h brings, defines ERROR
#include "Libcurl.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace coursekit {
namespace {

using ascii::lower;

void add_line(CURL* c, const std::string& line) {
    if (const CURLcode rc = libcurl().easy_setopt(c, CURLOPT_COOKIELIST, line.c_str()); rc != CURLE_OK)
        throw TransferError(FailureKind::other,
                            std::string("libcurl refused a cookie: ") + libcurl().easy_strerror(rc));
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

// An entry's domain as a host name: without the HttpOnly mark and the leading dot, in lower case.
std::string entry_domain(std::string domain) {
    if (domain.starts_with("#HttpOnly_")) domain.erase(0, 10);
    if (domain.starts_with('.')) domain.erase(0, 1);
    return lower(domain);
}

// "/a/b/" and "/a/b" name the same cookie path.
std::string cookie_path(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path a cookie without a Path attribute gets: the request path up to its last "/".
std::string default_cookie_path(const std::string& url) {
    const std::string path = url_part(url, CURLUPART_PATH);
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Where one Set-Cookie header puts its cookie: name, domain (empty: host-only) and path.
struct CookieScope {
    std::string name, value, domain, path;
};

std::optional<CookieScope> scope_of(std::string_view header, const std::string& url) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto semi = header.find(';', start);
        parts.push_back(header.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    const auto eq = parts[0].find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    CookieScope c{std::string(trim_header_value(parts[0].substr(0, eq))),
                  std::string(trim_header_value(parts[0].substr(eq + 1))), "", default_cookie_path(url)};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto attr_eq = parts[i].find('=');
        const std::string attr = lower(std::string(trim_header_value(parts[i].substr(0, attr_eq))));
        const std::string value =
            attr_eq == std::string_view::npos ? "" : std::string(trim_header_value(parts[i].substr(attr_eq + 1)));
        if (attr == "domain" && !value.empty()) c.domain = lower(value.front() == '.' ? value.substr(1) : value);
        if (attr == "path" && value.starts_with('/')) c.path = value;
    }
    return c;
}

// Whether a store entry in Netscape form is the cookie that `set` put there, for an answer from
// `host`. The store may hold a cookie of the same name, domain and path that this answer could
// not set (a foreign host's Domain attribute, which libcurl refused): that one was not set here.
bool stored_by(const std::vector<std::string>& entry, const CookieScope& set, const std::string& host) {
    if (entry.size() < 7 || entry[5] != set.name || entry[6] != set.value) return false;
    const std::string domain = entry_domain(entry[0]);
    const bool host_only = entry[1] != "TRUE";
    if (host_only) return set.domain.empty() && domain == host && cookie_path(entry[2]) == cookie_path(set.path);
    return domain == set.domain && within_domain(host, domain) && cookie_path(entry[2]) == cookie_path(set.path);
}

// Whether the entry goes with a request to `scope`'s name, or lies inside a scope with subdomains.
bool for_scope(const std::vector<std::string>& entry, const CookieDomain& scope) {
    if (entry.size() < 7) return false;
    return cookie_for_scope(entry_domain(entry[0]), entry[1] == "TRUE", scope);
}

}  // namespace

bool cookie_for_scope(const std::string& domain, bool tailmatch, const CookieDomain& scope) {
    return (tailmatch ? within_domain(scope.name, domain) : domain == scope.name) ||
           (scope.with_subdomains && within_domain(domain, scope.name));
}

std::vector<std::string> cookie_lines(CURL* c) {
    curl_slist* raw = nullptr;
    if (libcurl().easy_getinfo(c, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
    Slist list(raw);
    std::vector<std::string> out;
    for (auto* l = list.get(); l; l = l->next) out.emplace_back(l->data);
    return out;
}

std::vector<Cookie> cookies_set_by_answer(CURL* c, const std::vector<std::pair<std::string, std::string>>& headers,
                                          const std::string& final_url, bool stored) {
    std::vector<CookieScope> set;
    for (const auto& [name, value] : headers)
        if (iequals(name, "Set-Cookie"))
            if (auto scope = scope_of(value, final_url)) set.push_back(std::move(*scope));
    std::vector<Cookie> out;
    if (set.empty()) return out;  // most answers set none: the store need not be listed
    if (!stored) {
        for (auto& s : set) out.push_back({std::move(s.name), std::move(s.value)});
        return out;
    }
    const std::string host = lower(url_part(final_url, CURLUPART_HOST));
    for (const auto& line : cookie_lines(c)) {
        const auto entry = split_tabs(line);
        for (const auto& s : set)
            if (stored_by(entry, s, host)) {
                out.push_back({entry[5], entry[6]});
                break;
            }
    }
    return out;
}

std::vector<std::string> drop_cookies_for(CURL* c, const std::vector<CookieDomain>& domains) {
    // libcurl removes all or none: the others go back as they were, in the store's own lines
    const auto lines = cookie_lines(c);
    add_line(c, "ALL");
    std::vector<std::string> dropped;
    for (const auto& line : lines) {
        const auto entry = split_tabs(line);
        const bool in_domains =
            std::any_of(domains.begin(), domains.end(), [&](const CookieDomain& d) { return for_scope(entry, d); });
        if (in_domains)
            dropped.push_back(line);
        else
            add_line(c, line);
    }
    return dropped;
}

CookiesHandedOver::~CookiesHandedOver() {
    try {
        if (to_)
            for (const auto& line : cookie_lines(from_)) add_line(to_, line);
    } catch (const std::exception& e) {  // no memory: those cookies are lost, the run is not
        dev::error(std::string("Cookies of an own-cookie request not kept: ") + e.what());
    }
    libcurl().easy_setopt(from_, CURLOPT_COOKIELIST, "ALL");
}

}  // namespace coursekit
