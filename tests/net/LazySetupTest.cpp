// libcurl's global set-up, and with it OpenSSL's, waits for the first request: start-up shows
// its first prompt before any request is sent. A program of its own, so that no earlier test in
// the process has made the set-up already.
#include "support/PlatformEnv.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {
int global_inits = 0;
}

// Counts the library's calls and hands them on to libcurl's own.
extern "C" CURLcode curl_global_init(long flags) {
    ++global_inits;
    static const auto real = reinterpret_cast<CURLcode (*)(long)>(dlsym(RTLD_NEXT, "curl_global_init"));
    return real ? real(flags) : CURLE_FAILED_INIT;
}

namespace coursekit {
namespace {
using namespace test;

TEST(LazySetup, LibcurlIsSetUpOnTheFirstRequestNotWhenTheLayerIsMade) {
    server().on(server().hosts().course(), "/page", local::Answer::html("a page"));
    init_layer();
    EXPECT_EQ(global_inits, 0) << "set up before any request";
    EXPECT_EQ(doGet(server().url(server().hosts().course(), "/page")), "a page");
    EXPECT_EQ(global_inits, 1);
    EXPECT_EQ(doGet(server().url(server().hosts().course(), "/page")), "a page");
    EXPECT_EQ(global_inits, 1);
}

}  // namespace
}  // namespace coursekit
