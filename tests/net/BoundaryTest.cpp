// What crosses the network: the session's credentials go only where they belong, and hostile
// answers (downgrades, drip feeds, idle closes) end in a clear failure, never in a leak.
#include "session/Session.h"
#include "support/Capture.h"
#include "support/PlatformEnv.h"

#include "classis/Login.h"
#include "net/HttpClient.h"
#include "service/ServiceSettings.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/classis/User.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include <functional>
#include <set>
#include <thread>

namespace coursekit {
namespace {
using namespace test;
using local::Answer;
using ::testing::HasSubstr;

// Every request the platform saw at `path`, over either listener.
std::vector<local::Request> requests_at(const std::string& path) {
    std::vector<local::Request> out;
    for (const auto& r : server().requests())
        if (r.path == path) out.push_back(r);
    return out;
}

// A Cookie header's pairs, whatever their order; nullopt for no header.
std::optional<std::set<std::string>> cookie_set(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::set<std::string> pairs;
    for (std::size_t start = 0; start <= header->size();) {
        const auto end = std::min(header->find("; ", start), header->size());
        pairs.insert(header->substr(start, end - start));
        start = end + 2;
    }
    return pairs;
}

std::string foreign() { return "localhost"; }  // served by the platform too, outside its domain

// A GET as doGet sends it, with the failure in place of the nothing that doGet gives.
Outcome get(const std::string& url) { return doGet(url, std::nullopt, Wanted::ok_answer); }

// A sign-in answer as the passport host gives it: cookies for the parent domain and one for the
// passport host alone, sent with the hand-set Host entry of the login header set.
class SignedIn : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Answer login = Answer::json(R"({"status": true})");
        login.set_cookies = {"_uid=42; Domain=demo.localhost; Path=/", "vc3=s3cret; Domain=.demo.localhost; Path=/",
                             "hp=passport-only; Path=/"};
        server().on(hosts().passport(), "/login", login);
        server().on("*", "/probe", Answer::html("probe"));
        Answer setter = Answer::html("set");
        setter.set_cookies = {"evil=1; Domain=demo.localhost; Path=/", "evil_host=1; Path=/"};
        server().on("*", "/setter", setter);
        ASSERT_TRUE(doPost(url(hosts().passport(), "/login"), login_headers(platform(), User::cookie_user_agent),
                           std::string("x=1"), ifFullBack));
        server().clear_requests();
    }
    std::string http(const std::string& host, const std::string& target) const {
        return server().http_url(host, target);
    }
    DeveloperLog log_;
};

struct CookieCase {
    const char* name;
    std::function<void()> act;          // ends with one request to /probe
    std::optional<std::string> cookie;  // what that request carried
    friend void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }
};

class CookieScoping : public SignedIn, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(CookieScoping, OnlyTheCookiesThatMatchTheRequestTravel) {
    GetParam().act();
    const auto probes = requests_at("/probe");
    ASSERT_FALSE(probes.empty()) << "the probe was never reached";
    EXPECT_EQ(cookie_set(probes.back().header("Cookie")), cookie_set(GetParam().cookie));
}

const std::string platform_cookies = "_uid=42; vc3=s3cret";

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieScoping,
    ::testing::Values(
        CookieCase{"ForeignHostOverHttps", [] { doGet(server().url(foreign(), "/probe")); }, std::nullopt},
        CookieCase{"ForeignAddressOverHttps", [] { doGet(server().url("127.0.0.1", "/probe")); }, std::nullopt},
        CookieCase{"PlatformHostOverPlainHttp", [] { doGet(server().http_url(server().hosts().course(), "/probe")); },
                   std::nullopt},
        CookieCase{"ForeignHostOverPlainHttp", [] { doGet(server().http_url(foreign(), "/probe")); }, std::nullopt},
        CookieCase{"OwnCookieEntryOverPlainHttp",
                   [] {
                       doGet(server().http_url(server().hosts().course(), "/probe"), Headers{{"Cookie", "vc3=s3cret"}});
                   },
                   std::nullopt},
        CookieCase{"RedirectFromThePlatformToAForeignHost",
                   [] {
                       server().on(server().hosts().course(), "/away",
                                   Answer::redirect(server().url(foreign(), "/probe")));
                       doGet(server().url(server().hosts().course(), "/away"));
                   },
                   std::nullopt},
        CookieCase{"HandSetHostOfAnotherPlatformHost",
                   [] {
                       doGet(server().url(foreign(), "/probe"), Headers{{"Host", server().hosts().course()}});
                   },
                   std::nullopt},
        CookieCase{"HostOnlyCookieStaysOffTheOtherPlatformHosts",
                   [] { doGet(server().url(server().hosts().course(), "/probe")); }, platform_cookies},
        CookieCase{"HostOnlyCookieReachesItsHostAfterAStatisticsRequest",
                   [] {
                       server().on(server().hosts().statistics(), "/chart", Answer::json("{}"));
                       doPost(server().url(server().hosts().statistics(), "/chart"),
                              Headers{{"Host", server().hosts().statistics()}}, std::string("a=1"));
                       doGet(server().url(server().hosts().passport(), "/probe"));
                   },
                   "_uid=42; vc3=s3cret; hp=passport-only"},
        CookieCase{"ForeignCookiesNeverReachThePlatform",
                   [] {
                       doGet(server().url(foreign(), "/setter"));
                       doGet(server().url(server().hosts().course(), "/probe"));
                   },
                   platform_cookies},
        CookieCase{
            "ForeignCookiesSetOnARedirectNeverReachThePlatform",
            [] {
                server().on(server().hosts().course(), "/via", Answer::redirect(server().url(foreign(), "/setter")));
                doGet(server().url(server().hosts().course(), "/via"), Headers{{"Host", server().hosts().course()}});
                doGet(server().url(server().hosts().course(), "/probe"));
            },
            platform_cookies}),
    [](const auto& info) { return info.param.name; });

// A cookie sign-in leaves the shared session as it was: the account's own Cookie entry carries
// the string, to the platform's hosts over https only, and what their answers set stays out of
// both the account's later requests and the shared session's.
std::optional<User> cookie_user;
const std::string cookie_string = "_uid=42; vc3=s3cret;";

class SignedInByCookie : public PlatformTest, public ::testing::WithParamInterface<CookieCase> {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        server().on(hosts().personal_space(), "/base/settings", Answer::html("settings"));
        server().on("*", "/probe", Answer::html("probe"));
        Answer renew = Answer::html("renewed");
        renew.set_cookies = {"vc3=fresh; Domain=demo.localhost; Path=/"};
        server().on(hosts().course(), "/renew", renew);
        cookie_user.emplace("", "", cookie_string);
        server().clear_requests();
    }
    void TearDown() override {
        cookie_user.reset();
        PlatformTest::TearDown();
    }
};

// The header set the account's requests carry.
Headers account() { return cookie_user->headers; }

// The front end's sign-out of its current account, then a sign-in of another by cookie.
void signed_out_for_another() {
    RequestLayer::instance().sign_out_account(cookie_user->cookieStr);
    cookie_user.emplace("", "", "_uid=43; vc3=second;");
}

TEST_P(SignedInByCookie, TheCookiesTravelOnlyWithTheAccountsSetToThePlatform) {
    GetParam().act();
    const auto probes = requests_at("/probe");
    ASSERT_FALSE(probes.empty()) << "the probe was never reached";
    EXPECT_EQ(probes.back().headers_named("Cookie").size(), GetParam().cookie ? 1u : 0u);
    EXPECT_EQ(cookie_set(probes.back().header("Cookie")), cookie_set(GetParam().cookie));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedInByCookie,
    ::testing::Values(
        CookieCase{"EveryPlatformHostOverHttps",
                   [] { doGet(server().url(server().hosts().statistics(), "/probe"), account()); }, cookie_string},
        CookieCase{"APost", [] { doPost(server().url(server().hosts().course(), "/probe"), account(), "a=1"); },
                   cookie_string},
        // the shared session got nothing of it
        CookieCase{"ACallWithoutAHeaderSet", [] { doGet(server().url(server().hosts().course(), "/probe")); },
                   std::nullopt},
        CookieCase{"ForeignHostOverHttps", [] { doGet(server().url(foreign(), "/probe"), account()); }, std::nullopt},
        CookieCase{"PlatformHostOverPlainHttp",
                   [] { doGet(server().http_url(server().hosts().course(), "/probe"), account()); }, std::nullopt},
        CookieCase{"RedirectFromThePlatformToAForeignHost",
                   [] {
                       server().on(server().hosts().course(), "/away",
                                   Answer::redirect(server().url(foreign(), "/probe")));
                       doGet(server().url(server().hosts().course(), "/away"), account());
                   },
                   std::nullopt},
        CookieCase{"TheDirectUrlResolver",
                   [] { direct_url(server().url(server().hosts().course(), "/probe"), account()); }, cookie_string},
        CookieCase{"TheDirectUrlResolverWithIfLoop",
                   [] { direct_url(server().url(server().hosts().course(), "/probe"), account(), true); },
                   cookie_string},
        CookieCase{"TheDirectUrlResolverToAForeignHost",
                   [] { direct_url(server().url(foreign(), "/probe"), account()); }, std::nullopt},
        CookieCase{"TheDirectUrlResolverOverPlainHttp",
                   [] { direct_url(server().http_url(server().hosts().course(), "/probe"), account()); }, std::nullopt},
        CookieCase{"TheDirectUrlResolverPastTheFirstHop",
                   [] {
                       server().on(server().hosts().course(), "/onward",
                                   Answer::redirect(server().url(server().hosts().statistics(), "/probe")));
                       direct_url(server().url(server().hosts().course(), "/onward"), account());
                       EXPECT_EQ(cookie_set(requests_at("/onward").at(0).header("Cookie")), cookie_set(cookie_string));
                   },
                   std::nullopt},
        CookieCase{"AfterAnAnswerThatSetACookieOfTheSameName",
                   [] {
                       doGet(server().url(server().hosts().course(), "/renew"), account());
                       doGet(server().url(server().hosts().course(), "/probe"), account());
                   },
                   cookie_string},
        CookieCase{"TheSharedSessionKeepsNothingOfTheAccountsAnswers",
                   [] {
                       doGet(server().url(server().hosts().course(), "/renew"), account());
                       doGet(server().url(server().hosts().course(), "/probe"));
                   },
                   std::nullopt},
        CookieCase{"TheDirectUrlResolverAfterAnAnswerThatSetACookie",
                   [] {
                       doGet(server().url(server().hosts().course(), "/renew"), account());
                       direct_url(server().url(server().hosts().course(), "/probe"), account());
                   },
                   cookie_string},
        // a header set kept from an account signed out since carries its string nowhere
        CookieCase{"AFormerAccountsEntryToThePlatform",
                   [] {
                       const Headers former = account();
                       signed_out_for_another();
                       doGet(server().url(server().hosts().course(), "/probe"), former);
                   },
                   std::nullopt},
        CookieCase{"AFormerAccountsEntryThroughTheDirectUrlResolver",
                   [] {
                       const Headers former = account();
                       signed_out_for_another();
                       direct_url(server().url(server().hosts().course(), "/probe"), former);
                   },
                   std::nullopt},
        CookieCase{"ASignedOutAccountSignedInAgain",
                   [] {
                       signed_out_for_another();
                       const User again("", "", cookie_string);
                       doGet(server().url(server().hosts().course(), "/probe"), again.headers);
                   },
                   cookie_string},
        CookieCase{"ACookieEntryWrittenIntoTheAccountsSetTakesTheirPlace",
                   [] {
                       cookie_user->headers.set("Cookie", "mine=2");
                       doGet(server().url(server().hosts().course(), "/probe"), account());
                   },
                   "mine=2"},
        CookieCase{
            "AnOwnCookieEntrysAnswerGoesToTheSharedSessionNotToTheAccount",
            [] {
                Answer setter = Answer::html("set");
                setter.set_cookies = {"late=1; Path=/"};
                server().on(server().hosts().course(), "/late", setter);
                doGet(server().url(server().hosts().course(), "/late"), Headers{{"Cookie", "mine=1"}});
                EXPECT_EQ(requests_at("/late").at(0).headers_named("Cookie"), std::vector<std::string>{"mine=1"});
                doGet(server().url(server().hosts().course(), "/probe"), account());
                EXPECT_EQ(requests_at("/probe").at(0).headers_named("Cookie"), std::vector<std::string>{cookie_string});
                doGet(server().url(server().hosts().course(), "/probe"));
            },
            "late=1"}),
    [](const auto& info) { return info.param.name; });

// A second account signed in by cookie, as a plug-in may, while the first is current: each
// account's requests carry its own credential, and the shared session keeps the first one's.
struct FirstAccount {
    const char* name;
    bool by_cookie;
    std::optional<std::string> shared;  // what a request without a header set carries after both
    friend void PrintTo(const FirstAccount& c, std::ostream* os) { *os << c.name; }
};

class SecondCookieAccount : public SignedIn, public ::testing::WithParamInterface<FirstAccount> {};

TEST_P(SecondCookieAccount, LeavesTheFirstAndTheSharedSessionAsTheyWere) {
    server().on(hosts().personal_space(), "/base/settings", Answer::html("settings"));
    Answer renew = Answer::html("renewed");
    renew.set_cookies = {"vc3=OTHER-renewed; Domain=demo.localhost; Path=/"};
    server().on(hosts().course(), "/renew", renew);
    const User first = GetParam().by_cookie ? User("", "", "_uid=41; vc3=first;") : User("13800000000", "pw");
    const User second("", "", "_uid=2; vc3=OTHER;");
    doGet(url(hosts().course(), "/renew"), second.headers);
    server().clear_requests();
    doGet(url(hosts().course(), "/probe"), first.headers);
    doGet(url(hosts().course(), "/probe"), second.headers);
    doGet(url(hosts().course(), "/probe"));
    const auto probes = requests_at("/probe");
    ASSERT_EQ(probes.size(), 3u);
    const std::string first_cookies = GetParam().by_cookie ? "_uid=41; vc3=first;" : platform_cookies;
    EXPECT_EQ(cookie_set(probes[0].header("Cookie")), cookie_set(first_cookies));
    EXPECT_EQ(probes[1].headers_named("Cookie"), std::vector<std::string>{"_uid=2; vc3=OTHER;"});
    EXPECT_EQ(cookie_set(probes[2].header("Cookie")), cookie_set(GetParam().shared));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondCookieAccount,
                         ::testing::Values(FirstAccount{"FirstByPassword", false, platform_cookies},
                                           FirstAccount{"FirstByCookie", true, platform_cookies}),
                         [](const auto& info) { return info.param.name; });

// A password sign-in after a cookie one: the new account's cookies are the shared session's, and
// the cookie account keeps its own.
TEST_F(SignedIn, APasswordSignInLeavesACookieAccountItsOwn) {
    server().on(hosts().personal_space(), "/base/settings", Answer::html("settings"));
    const User first("", "", "vc3=browser; JSESSIONID=browser");
    const User second("13800000000", "pw");
    server().clear_requests();
    doGet(url(hosts().course(), "/probe"), second.headers);
    doGet(url(hosts().course(), "/probe"), first.headers);
    const auto probes = requests_at("/probe");
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(cookie_set(probes[0].header("Cookie")), cookie_set(platform_cookies));
    EXPECT_EQ(probes[1].headers_named("Cookie"), std::vector<std::string>{"vc3=browser; JSESSIONID=browser"});
}

TEST_F(SignedIn, TheRecordListsExactlyTheCookiesOfTheFinalAnswer) {
    Answer final_answer = Answer::html("done");
    final_answer.set_cookies = {"fresh=1; Path=/", "wide=2; Domain=demo.localhost; Path=/"};
    server().on(hosts().course(), "/final", final_answer);
    Answer first = Answer::redirect(url(hosts().course(), "/final"));
    first.set_cookies = {"early=0; Path=/"};
    server().on(hosts().course(), "/first", first);

    const auto r = doGet(url(hosts().course(), "/first"), Headers{{"Host", hosts().course()}}, ifFullBack);
    ASSERT_TRUE(r);
    EXPECT_THAT(r->cookies, ::testing::UnorderedElementsAre(Cookie{"wide", "2"}, Cookie{"fresh", "1"}));

    // a foreign answer's cookie for the platform's domain was refused, so it is not listed
    const auto foreign_answer = doGet(url(foreign(), "/setter"), std::nullopt, ifFullBack);
    ASSERT_TRUE(foreign_answer);
    EXPECT_EQ(foreign_answer->cookies, (std::vector<Cookie>{{"evil_host", "1"}}));
}

// An answer whose Set-Cookie the store refused: the record lists it not, though the store holds
// a cookie of that name, domain and path (the sign-in's).
struct RefusedCookie {
    const char* name;
    std::function<std::string()> host;
    std::string set_cookie;
    friend void PrintTo(const RefusedCookie& c, std::ostream* os) { *os << c.name; }
};

class RecordOfARefusedCookie : public SignedIn, public ::testing::WithParamInterface<RefusedCookie> {};

TEST_P(RecordOfARefusedCookie, ListsOnlyWhatTheAnswerSet) {
    Answer a = Answer::html("set");
    a.set_cookies = {GetParam().set_cookie, "own=1; Path=/"};
    server().on(GetParam().host(), "/refused", a);
    const auto r = doGet(url(GetParam().host(), "/refused"), std::nullopt, ifFullBack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cookies, (std::vector<Cookie>{{"own", "1"}}));
    doGet(url(hosts().statistics(), "/probe"));  // the sign-in's cookies as they were
    EXPECT_EQ(cookie_set(requests_at("/probe").at(0).header("Cookie")), cookie_set(platform_cookies));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOfARefusedCookie,
    ::testing::Values(
        RefusedCookie{"AForeignHostForThePlatformsDomain", foreign, "vc3=forged; Domain=demo.localhost; Path=/"},
        RefusedCookie{"AForeignHostWithThePlatformsOwnValue", foreign, "vc3=s3cret; Domain=demo.localhost; Path=/"},
        RefusedCookie{"APlatformHostWithAValueTooLongToStore", [] { return server().hosts().course(); },
                      "vc3=" + std::string(5000, 'x') + "; Domain=demo.localhost; Path=/"}),
    [](const auto& info) { return info.param.name; });

// --- downgrades ------------------------------------------------------------------------------

struct Downgrade {
    const char* name;
    int status;
    bool post;
    std::function<std::string()> target;
    friend void PrintTo(const Downgrade& d, std::ostream* os) { *os << d.name; }
};

class NoDowngrade : public SignedIn, public ::testing::WithParamInterface<Downgrade> {};

TEST_P(NoDowngrade, ARedirectAwayFromHttpsFailsAndSendsNothingInClear) {
    const Downgrade& d = GetParam();
    server().on(hosts().passport(), "/login", Answer::redirect(d.target(), d.status));
    const std::string login = url(hosts().passport(), "/login");
    const auto r = d.post ? doPost(login, login_headers(platform(), User::cookie_user_agent),
                                   std::string("uname=1&password=cipher"), Wanted::any_answer)
                          : doGet(login, std::nullopt, Wanted::any_answer);
    ASSERT_FALSE(r);
    EXPECT_THAT(log_.sink->all(), HasSubstr("only https is followed"));
    EXPECT_EQ(r.failure().kind, FailureKind::redirect_refused);
    EXPECT_THAT(r.failure().user_text,
                ::testing::StartsWith(std::string(failure_text(FailureKind::redirect_refused)) + "（主机 "));
    for (const auto& seen : server().requests()) EXPECT_TRUE(seen.tls) << "sent in clear: " << seen.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDowngrade,
    ::testing::Values(
        Downgrade{"LoginPost302ToHttp", 302, true,
                  [] { return server().http_url(server().hosts().passport(), "/login"); }},
        Downgrade{"LoginPost307ToHttp", 307, true,
                  [] { return server().http_url(server().hosts().passport(), "/login"); }},
        Downgrade{"LoginPost308ToForeignHttp", 308, true, [] { return server().http_url(foreign(), "/login"); }},
        Downgrade{"Get301ToHttp", 301, false, [] { return server().http_url(server().hosts().course(), "/x"); }},
        Downgrade{"Get302ToFile", 302, false, [] { return std::string("file:///etc/passwd"); }},
        Downgrade{"Get302ToFtp", 302, false, [] { return "ftp://" + server().hosts().course() + "/x"; }}),
    [](const auto& info) { return info.param.name; });

// --- direct_url ------------------------------------------------------------------------------

struct Hop {
    const char* name;
    std::function<std::string(const local::Server& other)> second;  // where the first hop leads
    bool credentials_kept;
    friend void PrintTo(const Hop& h, std::ostream* os) { *os << h.name; }
};

class DirectUrlCredentials : public PlatformTest, public ::testing::WithParamInterface<Hop> {
protected:
    local::Server other_{server().certificates().ca.parent_path()};  // the same names on another port
};

TEST_P(DirectUrlCredentials, GoOnlyToTheFirstUrlsOrigin) {
    other_.on("*", "/second", Answer::html("end"));
    const std::string second = GetParam().second(other_);
    server().on(hosts().course(), "/start", Answer::redirect(second));
    server().on("*", "/second", Answer::html("end"));
    EXPECT_EQ(direct_url(url(hosts().course(), "/start"),
                         Headers{{"Cookie", "vc3=s3cret"}, {"Authorization", "Bearer t"}, {"X-Kept", "yes"}}),
              second);
    auto hops = requests_at("/second");
    for (const auto& r : other_.requests()) hops.push_back(r);
    ASSERT_EQ(hops.size(), 1u);
    const bool kept = GetParam().credentials_kept;
    EXPECT_EQ(hops[0].header("Cookie").has_value(), kept);
    EXPECT_EQ(hops[0].header("Authorization").has_value(), kept);
    EXPECT_EQ(hops[0].header("X-Kept"), "yes");  // the caller's other entries go along
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectUrlCredentials,
    ::testing::Values(
        Hop{"SameOrigin", [](const local::Server&) { return server().url(server().hosts().course(), "/second"); },
            true},
        Hop{"SameOriginWithCaseAndDefaultlessPort",
            [](const local::Server&) {
                return "https://COURSE.demo.localhost:" + std::to_string(server().port()) + "/second";
            },
            true},
        Hop{"AnotherHost", [](const local::Server&) { return server().url(server().hosts().statistics(), "/second"); },
            false},
        Hop{"AnotherScheme",
            [](const local::Server&) { return server().http_url(server().hosts().course(), "/second"); }, false},
        Hop{"AnotherPort", [](const local::Server& other) { return other.url(server().hosts().course(), "/second"); },
            false}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlatformTest, DirectUrlGivesTheCredentialsBackOnReturningToTheFirstOrigin) {
    server().on(hosts().course(), "/start", Answer::redirect(url(hosts().statistics(), "/away")));
    server().on(hosts().statistics(), "/away", Answer::redirect(url(hosts().course(), "/home")));
    server().on(hosts().course(), "/home", Answer::html("home"));
    direct_url(url(hosts().course(), "/start"), Headers{{"Cookie", "c=1"}});
    EXPECT_FALSE(requests_at("/away").at(0).header("Cookie"));
    EXPECT_EQ(requests_at("/home").at(0).header("Cookie"), "c=1");
}

// --- what goes on the wire as a header ---------------------------------------------------------

struct Injection {
    const char* name;
    std::string cookie;
    friend void PrintTo(const Injection& c, std::ostream* os) { *os << c.name; }
};

class HeaderInjection : public PlatformTest, public ::testing::WithParamInterface<Injection> {};

TEST_P(HeaderInjection, ACookieWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
    const std::string cookie = GetParam().cookie;
    EXPECT_THROW(User("", "", cookie), LoginException);
    EXPECT_TRUE(server().requests().empty());
    // and no header of the request layer carries one onto the wire either
    EXPECT_FALSE(doGet(url(hosts().course(), "/x"), Headers{{"Cookie", cookie}}));
    EXPECT_FALSE(doGet(url(hosts().course(), "/x"), Headers{{"User-Agent", "ua" + cookie}}));
    EXPECT_TRUE(server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderInjection,
                         ::testing::Values(Injection{"LineFeed", "vc3=1\nX-Injected: 1"},
                                           Injection{"CarriageReturnLineFeed", "vc3=1\r\nX-Injected: 1"},
                                           Injection{"CarriageReturn", "vc3=1\rX"},
                                           Injection{"Nul", std::string("vc3=1\0X", 7)},
                                           Injection{"Escape", "vc3=1\x1b[2J"}, Injection{"Delete", "vc3=1\x7f"}),
                         [](const auto& info) { return info.param.name; });

// --- time-outs -------------------------------------------------------------------------------

class TimeOuts : public PlatformTest {
protected:
    void with_timeout(double seconds) {
        auto s = default_request_settings();
        s.glo_timeout = Timeout(Seconds(seconds));
        init_layer(s);
    }
    static Answer dripping(std::size_t bytes, std::chrono::milliseconds gap) {
        Answer a = Answer::html(std::string(bytes, 'x'));
        a.content_type = "application/octet-stream";
        a.chunk_size = 2;
        a.chunk_gap = gap;
        return a;
    }
    DeveloperLog log_;
};

TEST_F(TimeOuts, ADripFeedEndsAtTheOverallDeadline) {
    with_timeout(0.5);
    server().on(hosts().course(), "/drip", dripping(200, std::chrono::milliseconds(200)));  // 20 s if let run
    const auto start = std::chrono::steady_clock::now();
    const auto r = get(url(hosts().course(), "/drip"));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_LT(took.count(), 15) << "the deadline did not end the drip feed";
    EXPECT_EQ(r.failure().user_text,
              std::string(failure_text(FailureKind::timeout)) + "（主机 " + platform().hosts.course +
                  "，即 platform.yml 中的 hosts → course）；网络慢时可调大 config.yml 中的 GloConfig → timeout（现为 "
                  "0.5 秒）");
}

TEST_F(TimeOuts, WaitsJustUnderTheTimeOutNeverFail) {
    with_timeout(1);
    server().on(hosts().course(), "/steady", dripping(6, std::chrono::milliseconds(600)));
    for (int run = 0; run < 4; ++run)
        EXPECT_EQ(doGet(url(hosts().course(), "/steady")), std::string(6, 'x')) << "run " << run;
}

TEST_F(TimeOuts, AWaitPastTheTimeOutFailsAsATimeOut) {
    with_timeout(1);
    Answer late = Answer::html("late");
    late.delay = std::chrono::milliseconds(2500);
    server().on(hosts().course(), "/late", late);
    const auto r = get(url(hosts().course(), "/late"));
    ASSERT_FALSE(r);
    EXPECT_THAT(log_.sink->all(), HasSubstr("timed out: no data from"));
    EXPECT_THAT(r.failure().user_text,
                ::testing::StartsWith(std::string(failure_text(FailureKind::timeout)) + "（主机 "));
    EXPECT_THAT(r.failure().user_text, HasSubstr("GloConfig → timeout（现为 1 秒）"));
    EXPECT_THAT(r.failure().detail, HasSubstr("timed out: no data from"));
}

// --- idle connections ------------------------------------------------------------------------

TEST(IdleConnections, ARequestAfterTheServerClosedTheIdleConnectionSucceeds) {
    // A platform that closes every connection as soon as it is idle: each reuse finds it dead.
    local::Server closing(server().certificates().ca.parent_path(), {}, {.keep_alive_seconds = 0});
    closing.on("*", "/page", Answer::html("page"));
    TempDir dir;
    write_file(dir / "platform.yml", closing.platform_yml());
    init_layer(default_request_settings(), load_service_settings(dir / "platform.yml"));
    const std::string page = closing.url(closing.hosts().course(), "/page");
    for (int round = 0; round < 12; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(round % 2 ? doPost(page, std::nullopt, std::string("a=1")) : doGet(page), "page")
            << "round " << round;
    }
    std::set<std::string> connections;
    for (const auto& r : closing.requests()) connections.insert(r.connection);
    EXPECT_GT(connections.size(), 1u) << "the server never closed a connection; the test shows nothing";
    Session::process().end_requests();
    init_layer();
}

// --- what the user is told -----------------------------------------------------------------

struct Kind {
    const char* name;
    std::function<std::string()> url;
    FailureKind kind;
    friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
};

class FailureKinds : public PlatformTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(FailureKinds, NameTheKindInChineseAndKeepTheLibraryTextForDevelopers) {
    DeveloperLog log;
    Answer late = Answer::html("late");
    late.delay = std::chrono::milliseconds(3000);
    server().on(hosts().course(), "/late", late);
    server().on(hosts().course(), "/down", Answer::redirect(server().http_url(hosts().course(), "/x")));
    const auto r = get(GetParam().url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, GetParam().kind);
    // the kind, then the host and the setting to change
    EXPECT_THAT(r.failure().user_text, ::testing::StartsWith(std::string(failure_text(GetParam().kind)) + "（主机 "));
    EXPECT_THAT(log.sink->all(), ::testing::ContainsRegex("Error\n.*[A-Za-z]{4}"));  // libcurl's own words
    EXPECT_THAT(log.sink->all(), HasSubstr(r.failure().detail));
}

TEST_F(PlatformTest, AnAnswerOtherThan200IsAFailureThatNamesItsStatus) {
    DeveloperLog log;
    server().on(hosts().course(), "/gone", Answer::html("gone", 404));
    const auto r = get(url(hosts().course(), "/gone"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, FailureKind::status);
    EXPECT_EQ(r.failure().user_text,
              "平台的应答状态为 404（主机 " + platform().hosts.course + "，即 platform.yml 中的 hosts → course）");
    EXPECT_EQ(r.failure().detail, "Url: " + url(hosts().course(), "/gone") + "\nMethod: Get\nStatus: 404");
    EXPECT_THAT(log.sink->all(),
                ::testing::ContainsRegex("Get Url [^\n]*/gone Error\n.*Url: .*Method: Get\n.*Status: 404"));
    // the setting is named however the URL writes its host
    std::string shouted = platform().hosts.course;
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto loud = get("https://" + shouted + "/gone");
    ASSERT_FALSE(loud);
    EXPECT_THAT(loud.failure().user_text, HasSubstr("，即 platform.yml 中的 hosts → course）"));
    // asked for the whole answer, the caller gets it, whatever its status
    const auto whole = doGet(url(hosts().course(), "/gone"), std::nullopt, Wanted::any_answer);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status_code, 404);
}

int closed_port() {
    local::Server gone(server().certificates().ca.parent_path());
    return gone.port();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureKinds,
    ::testing::Values(
        Kind{"CertificateForAnotherName",
             [] { return "https://stat2.demo.localhost:" + std::to_string(server().port()) + "/"; },
             FailureKind::certificate},
        Kind{"ConnectionRefused",
             [] { return "https://" + server().hosts().course() + ":" + std::to_string(closed_port()) + "/"; },
             FailureKind::refused},
        Kind{"TimeOut", [] { return server().url(server().hosts().course(), "/late"); }, FailureKind::timeout},
        Kind{"SchemeThatIsNeitherHttpsNorHttp", [] { return "ftp://" + server().hosts().course() + "/x"; },
             FailureKind::unsupported_scheme},
        Kind{"RedirectRefused", [] { return server().url(server().hosts().course(), "/down"); },
             FailureKind::redirect_refused}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
