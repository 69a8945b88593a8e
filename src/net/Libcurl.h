#pragma once
// libcurl's entry points, bound on first use. The system build opens the machine's libcurl only
// then: Debian's libcurl brings some thirty shared objects (GnuTLS, LDAP, Kerberos, SSH, RTMP...)
// whose relocations were most of the start-up, and no request is sent before the first prompt.
// The static builds (Windows, portable) bind the linked-in functions.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace coursekit {

// clang-format off
#define COURSEKIT_LIBCURL_FUNCTIONS(X)                                                           \
    X(global_init)                                                                               \
    X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror)                \
    X(easy_escape) X(easy_unescape) X(free) X(slist_append) X(slist_free_all)                    \
    X(url) X(url_set) X(url_get) X(url_cleanup)                                                  \
    X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)   \
    X(multi_poll) X(multi_info_read) X(version_info) X(version)
// clang-format on

struct Libcurl {
#define COURSEKIT_LIBCURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    COURSEKIT_LIBCURL_FUNCTIONS(COURSEKIT_LIBCURL_MEMBER)
#undef COURSEKIT_LIBCURL_MEMBER
};

// libcurl, loaded and globally set up on the first call. Throws TransferError when it cannot be.
const Libcurl& libcurl();

struct SlistDeleter {
    void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurlFree {
    void operator()(char* p) const { libcurl().free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// One part of a URL as libcurl reads it, with the scheme's default port filled in; empty when
// the URL or the part is missing.
std::string url_part(const std::string& url, CURLUPart part);

}  // namespace coursekit
