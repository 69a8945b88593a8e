// The cookie bookkeeping of the transfer: libcurl's store read and written in its Netscape
// lines, what one answer set in it, and an account's cookies taken out of it.
#pragma once

#include <coursekit/response.h>

#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace coursekit {

// Where cookies given to the store apply: one host, or a domain with its subdomains.
struct CookieDomain {
    std::string name;
    bool with_subdomains = false;
};

// Whether a cookie stored for `domain` (a host name, without a leading dot; `tailmatch` when it
// goes to the names under it too) goes with a request to `scope`'s name, or lies inside a scope
// with subdomains: the rule by which the store's cookies are the platform's.
bool cookie_for_scope(const std::string& domain, bool tailmatch, const CookieDomain& scope);

// The store's entries in Netscape form: domain, tailmatch, path, secure, expiry, name, value.
std::vector<std::string> cookie_lines(CURL* c);

// Exactly the cookies that the final answer's Set-Cookie lines set and the store kept, in the
// store's order: each one that the answering host may set, with the value that answer gave. For a
// client without a store (`stored` false), those of the Set-Cookie lines as they stand.
std::vector<Cookie> cookies_set_by_answer(CURL* c, const std::vector<std::pair<std::string, std::string>>& headers,
                                          const std::string& final_url, bool stored);

// Takes out of the store every cookie for one of `domains` (a subdomain included where the domain
// has them) and gives back their lines; the others stay as they were.
std::vector<std::string> drop_cookies_for(CURL* c, const std::vector<CookieDomain>& domains);

// Once a request on the own-cookie handle is over, however it ended, hands what its answers set
// to the session's store (`to`, or nowhere when null), as if the session had received them, and
// empties that handle's store.
class CookiesHandedOver {
public:
    CookiesHandedOver(CURL* from, CURL* to) : from_(from), to_(to) {}
    CookiesHandedOver(const CookiesHandedOver&) = delete;
    CookiesHandedOver& operator=(const CookiesHandedOver&) = delete;
    ~CookiesHandedOver();

private:
    CURL* from_;
    CURL* to_;
};

}  // namespace coursekit
