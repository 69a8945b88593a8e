// libcurl, and with it OpenSSL and the rest of what the machine's libcurl links, is loaded and set
// up on the first request: start-up shows its first prompt before any request is sent. A program
// of its own, so that no earlier test in the process has sent a request already.
#include "support/PlatformEnv.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;

bool libcurl_loaded() {
    void* library = dlopen(COURSEKIT_LIBCURL_SONAME, RTLD_LAZY | RTLD_NOLOAD);
    if (library) dlclose(library);  // only the reference NOLOAD took
    return library != nullptr;
}

TEST(LazySetup, LibcurlIsLoadedOnTheFirstRequestNotWhenTheLayerIsMade) {
    server().on(server().hosts().course(), "/page", local::Answer::html("a page"));
    init_layer();
    EXPECT_FALSE(libcurl_loaded()) << "loaded before any request";
    EXPECT_EQ(doGet(server().url(server().hosts().course(), "/page")), "a page");
    EXPECT_TRUE(libcurl_loaded());
    EXPECT_EQ(doGet(server().url(server().hosts().course(), "/page")), "a page");
}

}  // namespace
}  // namespace coursekit
