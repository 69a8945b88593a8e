// Which of a browser's cookies are the platform's: the request layer's cookie domains, nothing
// expired, a Secure cookie only where an https host of the platform would get it, and one cookie
// of each name, the most specific.
#include "browser/Browsers.h"
#include "support/BrowserProfiles.h"
#include "support/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {

namespace fs = std::filesystem;
using test::StoredCookie;

struct SelectionCase {
    const char* name;
    std::vector<StoredCookie> stored;
    std::string taken;  // the cookie string, or empty when none is the platform's
    friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class Selection : public ::testing::TestWithParam<SelectionCase> {
protected:
    std::string read(const std::vector<StoredCookie>& stored) const {
        const fs::path profile = home.path() / ".mozilla" / "firefox" / "p";
        test::write_firefox_cookies(profile, stored);
        test::write_file(home.path() / ".mozilla" / "firefox" / "profiles.ini",
                         "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
        browser::Places places;
        places.home = home.path();
        // As the request layer's scopes are for the local platform's hosts; one of them plain.
        const browser::Wanted wanted{{{"demo.localhost", true}},
                                     {Host::parse("passport.demo.localhost"), Host::parse("space.demo.localhost"),
                                      Host::parse("log.demo.localhost", Scheme::http)},
                                     1'800'000'000};
        try {
            return browser::read_cookies(browser::parse_choice("firefox"), places, wanted, temporary.path())
                .cookie_string();
        } catch (const browser::BrowserError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("请先在该浏览器中登录平台"));
            return "";
        }
    }
    test::TempDir home, temporary;
};

TEST_P(Selection, TakesThePlatformsCookiesOnly) { EXPECT_EQ(read(GetParam().stored), GetParam().taken); }

constexpr std::int64_t future = 1'900'000'000, past = 1'700'000'000;

INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(
        SelectionCase{"DomainCookie", {{".demo.localhost", "a", "1", future}}, "a=1;"},
        SelectionCase{"HostOnlyOfAPlatformHost", {{"space.demo.localhost", "a", "1", future}}, "a=1;"},
        SelectionCase{"AnotherNameUnderTheDomain", {{"other.demo.localhost", "a", "1", future, false}}, "a=1;"},
        SelectionCase{"AnotherSite", {{".tracker.example", "a", "1", future}}, ""},
        SelectionCase{"ASiteThatEndsTheSame", {{".xdemo.localhost", "a", "1", future}}, ""},
        SelectionCase{"ASuffixOfTheDomainAsAName", {{"localhost", "a", "1", future}}, ""},
        SelectionCase{"Expired", {{".demo.localhost", "a", "1", past}, {".demo.localhost", "b", "2", future}}, "b=2;"},
        SelectionCase{"SecureForThePlainHostAlone", {{"log.demo.localhost", "a", "1", future, true}}, ""},
        SelectionCase{"NotSecureForThePlainHost", {{"log.demo.localhost", "a", "1", future, false}}, "a=1;"},
        SelectionCase{"SecureForADomainWithAnHttpsHost", {{".demo.localhost", "a", "1", future, true}}, "a=1;"},
        SelectionCase{"TheMostSpecificOfOneName",
                      {{".demo.localhost", "a", "wide", future},
                       {"space.demo.localhost", "a", "narrow", future},
                       {".demo.localhost", "b", "root", future, true, "/"},
                       {".demo.localhost", "b", "deep", future, true, "/base"}},
                      "a=narrow;b=deep;"},
        SelectionCase{"UpperCaseDomain", {{".DEMO.localhost", "a", "1", future}}, "a=1;"}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy holds every site's cookies: when copying a journal fails after the database was
// copied, nothing of it stays in the temporary folder.
TEST(BrowserCopy, AFailedCopyLeavesNothingBehind) {
    test::TempDir home, temporary;
    const fs::path profile = home.path() / ".mozilla" / "firefox" / "p";
    test::write_firefox_cookies(profile, {{".demo.localhost", "a", "1", test::later()}});
    fs::create_directory(profile / "cookies.sqlite-wal");  // exists, and cannot be copied as a file
    test::write_file(home.path() / ".mozilla" / "firefox" / "profiles.ini",
                     "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
    browser::Places places;
    places.home = home.path();
    const browser::Wanted wanted{{{"demo.localhost", true}}, {Host::parse("passport.demo.localhost")}, 0};
    EXPECT_THROW(browser::read_cookies(browser::parse_choice("firefox"), places, wanted, temporary.path()),
                 browser::BrowserError);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(BrowserChoice, NamesTheBrowsersAndTakesAProfileAfterTheColon) {
    const auto c = browser::parse_choice("Chrome:Profile 1");
    EXPECT_EQ(c.kind->name, "Chrome");
    EXPECT_EQ(c.profile, "Profile 1");
    EXPECT_TRUE(browser::parse_choice("firefox:C:\\Users\\学生\\p").profile == "C:\\Users\\学生\\p");
    EXPECT_THROW(browser::parse_choice("opera"), browser::BrowserError);
    EXPECT_THROW(browser::parse_choice("firefox:"), browser::BrowserError);
}

}  // namespace
}  // namespace coursekit
