// direct_url against the local platform.
#include "support/Capture.h"
#include "support/PlatformEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using local::Answer;

class DirectUrl : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const auto h = hosts().course();
        server().on(h, "/a", Answer::redirect(u("/b")));
        server().on(h, "/b", Answer::redirect(u("/c"), 301));
        server().on(h, "/c", Answer::html("end"));
        Answer ok_with_location = Answer::html("moved");
        ok_with_location.headers.emplace_back("location", u("/c"));
        server().on(h, "/ok-moves", ok_with_location);
        server().on(h, "/relative", Answer::redirect("/c"));
        server().on(h, "/loop", Answer::redirect(u("/loop")));
    }
    std::string u(const std::string& t) const { return url(hosts().course(), t); }
    DeveloperLog log_;
};

TEST_F(DirectUrl, FollowsEveryLocationToTheEnd) {
    EXPECT_EQ(direct_url(u("/a")), u("/c"));
    EXPECT_THAT(log_.sink->all(), ::testing::HasSubstr("Redirect old url: " + u("/a")));
    EXPECT_THAT(log_.sink->all(), ::testing::HasSubstr("Final url: " + u("/c")));
}

TEST_F(DirectUrl, OneStepWithIfLoop) {
    EXPECT_EQ(direct_url(u("/a"), {}, true), u("/b"));
    EXPECT_EQ(direct_url(u("/c"), {}, true), u("/c"));
}

TEST_F(DirectUrl, LocationOnA200IsFollowed) { EXPECT_EQ(direct_url(u("/ok-moves")), u("/c")); }

TEST_F(DirectUrl, FailuresGiveTheEmptyText) {
    EXPECT_EQ(direct_url(u("/relative")), "");
    EXPECT_EQ(direct_url(u("/loop")), "");
    EXPECT_EQ(direct_url("https://" + hosts().course() + ":1/x"), "");
    EXPECT_EQ(log_.sink->at_level("ERROR").size(), 3u);
}

TEST_F(DirectUrl, SendsClientDefaultsUnderTheCallersSetAndNoCookies) {
    Answer set = Answer::html("x");
    set.set_cookies = {"stored=1; Path=/"};
    server().on(hosts().course(), "/set", set);
    doGet(u("/set"));  // the shared session now holds a cookie
    direct_url(u("/c"), Headers{{"User-Agent", "mine"}, {"X-Extra", "1"}});
    const auto r = server().requests().back();
    EXPECT_EQ(r.header("User-Agent"), "mine");
    EXPECT_EQ(r.header("X-Extra"), "1");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_EQ(r.header("Cookie"), std::nullopt);

    direct_url(u("/c"));  // the client's own user agent names the program at its version
    EXPECT_THAT(server().requests().back().header("User-Agent").value_or(""),
                ::testing::StartsWith("coursekit/" COURSEKIT_VERSION " libcurl/"));
}

}  // namespace
}  // namespace coursekit
