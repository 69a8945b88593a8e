#include "Libcurl.h"

#include "TransferError.h"

#include <memory>
#include <string>

#if COURSEKIT_LIBCURL_ON_DEMAND
#include <dlfcn.h>
#endif

namespace coursekit {
namespace {

#if COURSEKIT_LIBCURL_ON_DEMAND
// The texts are the user's: the first use may be the login form's encoding, outside a request.
Libcurl bind() {
    // Never closed: its global state lives as long as the process.
    void* library = dlopen(COURSEKIT_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw TransferError(FailureKind::other, std::string("无法加载 " COURSEKIT_LIBCURL_SONAME "，发不出请求") +
                                                    (why ? std::string(": ") + why : std::string()));
    }
    Libcurl api;
#define COURSEKIT_LIBCURL_BIND(name)                                                      \
    api.name = reinterpret_cast<decltype(&::curl_##name)>(dlsym(library, "curl_" #name)); \
    if (!api.name)                                                                        \
        throw TransferError(FailureKind::other,                                           \
                            COURSEKIT_LIBCURL_SONAME " 中没有 curl_" #name "，版本过旧，发不出请求");
    COURSEKIT_LIBCURL_FUNCTIONS(COURSEKIT_LIBCURL_BIND)
#undef COURSEKIT_LIBCURL_BIND
    return api;
}
#else
Libcurl bind() {
    Libcurl api;
#define COURSEKIT_LIBCURL_BIND(name) api.name = &::curl_##name;
    COURSEKIT_LIBCURL_FUNCTIONS(COURSEKIT_LIBCURL_BIND)
#undef COURSEKIT_LIBCURL_BIND
    return api;
}
#endif

Libcurl set_up() {
    Libcurl api = bind();
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw TransferError(FailureKind::other, "libcurl 无法初始化，发不出请求");
    return api;
}

}  // namespace

const Libcurl& libcurl() {
    // A failed set-up throws out of the initialiser, so the next call tries again.
    static const Libcurl api = set_up();
    return api;
}

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};

}  // namespace

std::string url_part(const std::string& url, CURLUPart part) {
    const std::unique_ptr<CURLU, CurlUrlDeleter> u(libcurl().url());
    if (!u || libcurl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* raw = nullptr;
    if (libcurl().url_get(u.get(), part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    const CurlText text(raw);
    return text.get();
}

}  // namespace coursekit
