// The request layer over real TLS against the local platform.
#include "support/Capture.h"
#include "support/PlatformEnv.h"

#include "net/HttpClient.h"
#include "net/RequestLayer.h"
#include "net/Waiting.h"
#include "service/ServiceSettings.h"
#include "session/Session.h"
#include "values/HeaderText.h"

#include <coursekit/classis/User.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <set>

namespace coursekit {
namespace {
using namespace test;
using local::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

class RequestLayerTest : public PlatformTest {
protected:
    DeveloperLog log_;
    std::string course(const std::string& target) const { return url(hosts().course(), target); }
};

TEST_F(RequestLayerTest, FollowsRedirectToTheFinalPage) {
    server().on(hosts().course(), "/a", Answer::redirect(course("/b")));
    server().on(hosts().course(), "/b", Answer::html("final page"));
    EXPECT_EQ(doGet(course("/a")), "final page");
    const auto full = doGet(course("/a"), std::nullopt, ifFullBack);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->url, course("/b"));
}

TEST_F(RequestLayerTest, FullBackHandsOverAnyStatusWithoutError) {
    server().on(hosts().course(), "/boom", Answer::html("broken", 500));
    const auto r = doGet(course("/boom"), std::nullopt, ifFullBack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_code, 500);
    EXPECT_EQ(r->text, "broken");
    EXPECT_TRUE(log_.sink->at_level("ERROR").empty());
}

// ifFullBack as a plain flag, as a plug-in written from the toolkit's guide passes it.
TEST_F(RequestLayerTest, FullBackAsAFlagBesideTheTag) {
    server().on(hosts().course(), "/boom", Answer::html("broken", 500));
    server().on(hosts().course(), "/fine", Answer::html("fine"));
    const std::optional<Response> get_true = doGet(course("/boom"), std::nullopt, true);
    ASSERT_TRUE(get_true);
    EXPECT_EQ(get_true->status_code, 500);
    const std::optional<Response> post_true = doPost(course("/boom"), Headers{}, std::string("a=1"), true);
    ASSERT_TRUE(post_true);
    EXPECT_EQ(post_true->text, "broken");
    EXPECT_TRUE(log_.sink->at_level("ERROR").empty());
    // false: the record of an answer 200 only, as the body form gives its text
    const auto get_false = doGet(course("/fine"), Headers{}, false);
    ASSERT_TRUE(get_false);
    EXPECT_EQ(get_false->text, "fine");
    EXPECT_FALSE(doGet(course("/boom"), Headers{}, false));
    EXPECT_FALSE(doPost(course("/boom"), Headers{}, FormData{{"a", "1"}}, false));
    EXPECT_EQ(log_.sink->at_level("ERROR").size(), 2u);
    // and the tag as before
    EXPECT_EQ(doGet(course("/boom"), std::nullopt, ifFullBack)->status_code, 500);
}

// What a request carries as Accept: the caller's entry, or none at all; the fresh client of the
// session check and the redirect resolver sends its default "*/*" under the caller's set.
struct AcceptCase {
    const char* name;
    std::function<void(const Headers&)> send;  // ends with one request to /probe
    std::vector<std::string> without;          // the Accept lines sent for a set without one
    friend void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }
};

class AcceptEntry : public RequestLayerTest, public ::testing::WithParamInterface<AcceptCase> {
protected:
    void SetUp() override {
        RequestLayerTest::SetUp();
        server().on("*", "/probe", Answer::html("probe"));
        Answer login = Answer::json(R"({"status": true})");
        login.set_cookies = {"_uid=42; Domain=demo.localhost; Path=/"};
        server().on(hosts().passport(), "/login", login);
    }
    std::vector<std::string> sent_accept(const Headers& set) {
        server().clear_requests();
        GetParam().send(set);
        std::vector<std::string> seen;
        for (const auto& r : server().requests())
            if (r.path == "/probe") seen = r.headers_named("Accept");
        return seen;
    }
};

TEST_P(AcceptEntry, IsTheCallersOrNone) {
    EXPECT_EQ(sent_accept(Headers{{"User-Agent", "ua"}}), GetParam().without);
    EXPECT_EQ(sent_accept(Headers{{"User-Agent", "ua"}, {"Accept", "text/html"}}),
              std::vector<std::string>{"text/html"});
}

std::string probe() { return server().url(server().hosts().course(), "/probe"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptEntry,
    ::testing::Values(
        AcceptCase{"DoGet", [](const Headers& h) { doGet(probe(), h); }, {}},
        AcceptCase{"DoGetFullBack", [](const Headers& h) { doGet(probe(), h, ifFullBack); }, {}},
        AcceptCase{"DoGetFullBackAsAFlag", [](const Headers& h) { doGet(probe(), h, true); }, {}},
        AcceptCase{"DoPostText", [](const Headers& h) { doPost(probe(), h, std::string("a=1")); }, {}},
        AcceptCase{"DoPostForm",
                   [](const Headers& h) {
                       doPost(probe(), h, FormData{{"a", "1"}}, ifFullBack);
                   },
                   {}},
        AcceptCase{"PlainHttp",
                   [](const Headers& h) { doGet(server().http_url(server().hosts().course(), "/probe"), h); },
                   {}},
        AcceptCase{"AnOwnCookieEntry",
                   [](const Headers& h) {
                       doGet(probe(), h.overlaid(Headers{{"Cookie", "mine=1"}}));
                   },
                   {}},
        AcceptCase{"AfterARedirect",
                   [](const Headers& h) {
                       server().on(server().hosts().course(), "/via", Answer::redirect(probe()));
                       doGet(server().url(server().hosts().course(), "/via"), h);
                   },
                   {}},
        AcceptCase{"AnAccountsCookieEntry",
                   [](const Headers& h) {
                       server().on(server().hosts().personal_space(), "/base/settings", Answer::html("settings"));
                       const User u("", "", "_uid=7; vc3=x;");
                       doGet(probe(), h.overlaid(Headers{{"Cookie", u.cookieStr}}));
                   },
                   {}},
        AcceptCase{"TheCoursesOfAnAccount",
                   [](const Headers& h) {
                       User u("13800000000", "pw");
                       u.headers = h;
                       server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list",
                                   Answer::html("<html><body></body></html>"));
                       u.getCourse();
                       doGet(probe(), u.headers);
                   },
                   {}},
        AcceptCase{"TheDirectUrlResolver", [](const Headers& h) { direct_url(probe(), h); }, {"*/*"}},
        AcceptCase{"TheDirectUrlResolverWithIfLoop", [](const Headers& h) { direct_url(probe(), h, true); }, {"*/*"}}),
    [](const auto& info) { return info.param.name; });

// The sign-in sends the login header set's own Accept, once; the session check the fresh
// client's default under the account's set, which has none.
TEST_F(RequestLayerTest, TheSignInsSendTheirOwnAccept) {
    Answer login = Answer::json(R"({"status": true})");
    server().on(hosts().passport(), "/login", login);
    server().on(hosts().personal_space(), "/base/settings", Answer::html("settings"));
    const User by_password("13800000000", "pw");
    const User by_cookie("", "", "_uid=7; vc3=x;");
    std::vector<std::vector<std::string>> seen;
    for (const auto& r : server().requests()) seen.push_back(r.headers_named("Accept"));
    EXPECT_EQ(seen,
              (std::vector<std::vector<std::string>>{{"application/json, text/javascript, */*; q=0.01"}, {"*/*"}}));
}

TEST_F(RequestLayerTest, StatusOtherThan200LogsTheExceptionText) {
    const std::string u = course("/missing");
    EXPECT_EQ(doGet(u), std::nullopt);
    const auto errors = log_.sink->at_level("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0],
                HasSubstr("Get Url " + u + " Error\n     Url: " + u + "\n    Method: Get\n    Status: 404\n"));

    EXPECT_EQ(doPost(u), std::nullopt);
    EXPECT_THAT(log_.sink->at_level("ERROR").back(),
                HasSubstr("Post Url " + u + " Error\n     Url: " + u + "\n    Method: Post\n    Status: 404"));
}

int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(RequestLayerTest, DeadPortGivesNothingAndAnErrorLine) {
    const std::string u = "https://" + hosts().course() + ":" + std::to_string(closed_port()) + "/x";
    EXPECT_EQ(doGet(u), std::nullopt);
    ASSERT_EQ(log_.sink->at_level("ERROR").size(), 1u);
    EXPECT_THAT(log_.sink->at_level("ERROR")[0], HasSubstr("Get Url " + u + " Error\n     Couldn't connect"));
}

TEST_F(RequestLayerTest, AnswerThatStallsPastTheTimeOutFails) {
    Answer slow = Answer::html("late");
    slow.delay = std::chrono::milliseconds(4000);
    server().on(hosts().course(), "/stall", slow);
    EXPECT_EQ(doGet(course("/stall")), std::nullopt);
    EXPECT_THAT(log_.sink->all(), HasSubstr("timed out"));
}

TEST_F(RequestLayerTest, SlowChunksEachWithinTheTimeOutSucceed) {
    Answer chunks = Answer::html(std::string(12, 'x'));
    chunks.chunk_size = 2;
    chunks.chunk_gap = std::chrono::milliseconds(500);  // 3.5 s in all, each gap below the 2 s limit
    chunks.content_type = "application/octet-stream";   // not compressed, so each chunk leaves at once
    server().on(hosts().course(), "/slow", chunks);
    EXPECT_EQ(doGet(course("/slow")), std::string(12, 'x'));
}

TEST_F(RequestLayerTest, ConnectionDroppedMidBodyFails) {
    Answer cut = Answer::html(std::string(100000, 'y'));
    cut.drop_after = 1000;
    server().on(hosts().course(), "/cut", cut);
    EXPECT_EQ(doGet(course("/cut")), std::nullopt);
    EXPECT_EQ(log_.sink->at_level("ERROR").size(), 1u);
}

TEST_F(RequestLayerTest, RedirectLoopEndsAtTheBound) {
    server().on(hosts().course(), "/loop", Answer::redirect(course("/loop")));
    EXPECT_EQ(doGet(course("/loop")), std::nullopt);
    EXPECT_THAT(log_.sink->all(), HasSubstr("redirect"));
    EXPECT_LE(server().requests().size(), 21u);
}

TEST_F(RequestLayerTest, CookieOfTheParentDomainReachesAnotherHost) {
    Answer login = Answer::json("{}");
    login.set_cookies = {"_uid=42; Domain=demo.localhost; Path=/", "vc=abc; Domain=.demo.localhost; Path=/"};
    server().on(hosts().passport(), "/login", login);
    server().on(hosts().course(), "/list", Answer::html("ok"));
    const auto r = doPost(url(hosts().passport(), "/login"), std::nullopt, std::string(), ifFullBack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cookies, (std::vector<Cookie>{{"_uid", "42"}, {"vc", "abc"}}));

    doGet(course("/list"));
    EXPECT_EQ(server().requests().back().header("Cookie"), "_uid=42; vc=abc");

    // an explicit Cookie entry takes the place of the stored cookies, which stay stored
    doGet(course("/list"), Headers{{"Cookie", "mine=1"}});
    EXPECT_EQ(server().requests().back().headers_named("Cookie"), std::vector<std::string>{"mine=1"});
    doGet(course("/list"));
    EXPECT_EQ(server().requests().back().header("Cookie"), "_uid=42; vc=abc");
}

TEST_F(RequestLayerTest, CookiesSetByARedirectAnswerAreKept) {
    Answer hop = Answer::redirect(course("/landing"));
    hop.set_cookies = {"hop=1; Path=/"};
    server().on(hosts().course(), "/hop", hop);
    server().on(hosts().course(), "/landing", Answer::html("ok"));
    ASSERT_EQ(doGet(course("/hop")), "ok");
    EXPECT_EQ(server().requests().back().header("Cookie"), "hop=1");
}

TEST_F(RequestLayerTest, EachCallSendsOnlyItsOwnHeaderSet) {
    server().on(hosts().course(), "/h", Answer::html("ok"));
    doGet(course("/h"), Headers{{"X-First", "1"}, {"User-Agent", "first"}});
    EXPECT_EQ(server().requests().back().header("X-First"), "1");
    doGet(course("/h"));
    const auto second = server().requests().back();
    EXPECT_EQ(second.header("X-First"), std::nullopt);
    EXPECT_EQ(second.header("User-Agent"), "coursekit-tests");
}

// The platform's record keeps the order of the wire (its HTTP library sorts headers by name), and
// the values as they were sent, over https and plain http alike.
// An answer's header lines are kept up to a bound; past it the request fails, saying why,
// before the lines are merged, so a flood of names cannot hold the sign-in past its time-outs.
TEST_F(RequestLayerTest, ResponseHeadersAreKeptUpToABound) {
    Answer some = Answer::html("ok");
    for (std::size_t i = 0; i + 20 < max_response_headers; ++i)
        some.headers.emplace_back("X-H" + std::to_string(i), "v");
    some.headers.emplace_back("X-Dup", "a");
    some.headers.emplace_back("x-dup", "b");
    server().on(hosts().course(), "/some", some);
    const auto kept = doGet(course("/some"), std::nullopt, ifFullBack);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->headers.get("X-H0"), "v");
    EXPECT_EQ(kept->headers.get("X-Dup"), "a, b");

    Answer flood = Answer::html("ok");
    for (std::size_t i = 0; i <= max_response_headers; ++i) flood.headers.emplace_back("X-F" + std::to_string(i), "v");
    server().on(hosts().course(), "/flood", flood);
    const auto flooded = doGet(course("/flood"), std::nullopt, Wanted::any_answer);
    ASSERT_FALSE(flooded);
    EXPECT_THAT(log_.sink->at_level("ERROR").back(),
                HasSubstr("has more than " + std::to_string(max_response_headers) + " header lines"));
    EXPECT_THAT(flooded.failure().user_text, HasSubstr("平台的应答过大"));
}

TEST_F(RequestLayerTest, ThePlatformRecordsHeadersInTheOrderTheyWereSent) {
    server().on("*", "/h", Answer::html("ok"));
    const Headers set{{"X-Zulu", "1"}, {"X-Alpha", "two  words"}, {"X-Mike", "%41"}};
    for (const std::string& url : {course("/h"), server().http_url(hosts().course(), "/h")}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(doGet(url, set));
        const auto request = server().requests().back();
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& [name, value] : request.headers)
            if (name.starts_with("X-")) seen.emplace_back(name, value);
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                            {"X-Zulu", "1"}, {"X-Alpha", "two  words"}, {"X-Mike", "%41"}}));
    }
}

TEST_F(RequestLayerTest, PostBodiesAndTheirLength) {
    server().on(hosts().course(), "/p", Answer::html("ok"));
    ASSERT_TRUE(doPost(course("/p")));
    auto r = server().requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);

    ASSERT_TRUE(doPost(course("/p"), Headers{{"Content-Length", "999"}}, std::string("a=1&b=中")));
    r = server().requests().back();
    EXPECT_EQ(r.body, "a=1&b=中");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string("a=1&b=中").size()));

    ASSERT_TRUE(doPost(course("/p"), std::nullopt, FormData{{"name", "a b&c"}, {"x", "中"}}));
    r = server().requests().back();
    EXPECT_EQ(r.body, "name=a+b%26c&x=%E4%B8%AD");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(RequestLayerTest, PasswordIsMaskedInTheDebugLine) {
    server().on(hosts().passport(), "/login", Answer::json("{}"));
    doPost(url(hosts().passport(), "/login"), std::nullopt, std::string("uname=138&password=s3cret&t=true"));
    doPost(url(hosts().passport(), "/login"), std::nullopt, FormData{{"password", "s3cret"}});
    EXPECT_THAT(log_.sink->all(), HasSubstr("With data: uname=138&password=******&t=true"));
    EXPECT_THAT(log_.sink->all(), HasSubstr("With data: password=******"));
    EXPECT_THAT(log_.sink->all(), Not(HasSubstr("s3cret")));
}

struct Encoding {
    const char* accept;
    const char* expected;
    friend void PrintTo(const Encoding& e, std::ostream* os) { *os << e.accept; }
};

class RequestEncoding : public RequestLayerTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(RequestEncoding, CompressedBodiesAreDecoded) {
    const std::string page(5000, 'z');
    server().on(hosts().course(), "/big", Answer::html(page));
    const auto r = doGet(course("/big"), Headers{{"Accept-Encoding", GetParam().accept}}, ifFullBack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.get("Content-Encoding"), GetParam().expected);
    EXPECT_EQ(r->text, page);
}

INSTANTIATE_TEST_SUITE_P(Codings, RequestEncoding,
                         ::testing::Values(Encoding{"gzip", "gzip"}, Encoding{"br", "br"},
                                           Encoding{"gzip, deflate, br", "br"}));

TEST_F(RequestLayerTest, BodyIsDecodedByItsDeclaredCharset) {
    Answer gbk = Answer::html("<p>\xD6\xD0\xCE\xC4</p>");  // 中文 in GBK
    gbk.content_type = "text/html; charset=GBK";
    server().on(hosts().course(), "/gbk", gbk);
    EXPECT_EQ(doGet(course("/gbk")), "<p>中文</p>");

    Answer odd = Answer::html("plain");
    odd.content_type = "text/html; charset=x-no-such-charset";
    server().on(hosts().course(), "/odd", odd);
    EXPECT_EQ(doGet(course("/odd")), "plain");
    EXPECT_THAT(log_.sink->all(), HasSubstr("x-no-such-charset"));
}

TEST_F(RequestLayerTest, ConnectionIsReusedPerHost) {
    server().on(hosts().course(), "/r", Answer::html("ok"));
    server().on(hosts().statistics(), "/r", Answer::html("ok"));
    for (int i = 0; i < 10; ++i) {
        doGet(course("/r"));
        doGet(url(hosts().statistics(), "/r"));
    }
    std::set<std::string> course_conns, stat_conns;
    for (const auto& r : server().requests())
        (r.host == hosts().course() ? course_conns : stat_conns).insert(r.connection);
    EXPECT_EQ(course_conns.size(), 1u);
    EXPECT_EQ(stat_conns.size(), 1u);
}

TEST_F(RequestLayerTest, CertificateOfAnotherCaIsRefused) {
    TempDir other;
    local::certificates_in(other.path(), {"elsewhere.localhost"});
    PlatformSettings p = platform_settings();
    p.ca_file = other / "ca.pem";
    init_layer(default_request_settings(), p);
    server().on(hosts().course(), "/tls", Answer::html("ok"));
    EXPECT_EQ(doGet(course("/tls")), std::nullopt);
    EXPECT_THAT(log_.sink->all(), HasSubstr("certificate"));
    EXPECT_TRUE(server().requests().empty());
}

// platform.yml and its CA file behind links in the working folder: whoever may change a link can
// point it elsewhere at any moment. What was checked when the settings were read must be what the
// program goes on with, whenever the links change afterwards.
class SwappedLinks : public RequestLayerTest {
public:  // to the hook, too
    TempDir work;
    std::string good_yml;
    void SetUp() override {
        RequestLayerTest::SetUp();
        std::filesystem::copy_file(*platform_settings().ca_file, work / "good-ca.pem");
        local::certificates_in(work / "other", {"elsewhere.localhost"});  // a CA that vouches for nobody here
        std::string yml = server().platform_yml();
        yml.erase(yml.find("ca_file:"));
        good_yml = yml + "ca_file: " + (work / "ca.pem").string() + "\n";
        write_file(work / "good.yml", good_yml);
        // Another's settings: refused by the trust check, were it made on them.
        std::string evil = good_yml;
        evil.replace(evil.find("passport: "), 10, "passport: evil.");
        write_file(work / "evil.yml", evil);
        std::filesystem::permissions(work / "evil.yml", std::filesystem::perms::group_write,
                                     std::filesystem::perm_options::add);
        std::filesystem::create_symlink(work / "good.yml", work / "platform.yml");
        std::filesystem::create_symlink(work / "good-ca.pem", work / "ca.pem");
    }
    // Points `link` at `target` in one step, as a rename over it does.
    void repoint(const std::string& link, const std::filesystem::path& target) {
        std::filesystem::create_symlink(target, work / (link + ".new"));
        std::filesystem::rename(work / (link + ".new"), work / link);
    }
    bool reaches_platform() {
        server().on(hosts().course(), "/tls", Answer::html("ok"));
        return doGet(course("/tls")) == "ok";
    }
};

TEST_F(SwappedLinks, PlatformYmlChangedAfterItsCheckIsNotRead) {
    const auto swap = [this](const std::filesystem::path& file) {
        if (file.filename() == "platform.yml") repoint("platform.yml", work / "evil.yml");
    };
    const PlatformSettings p = load_service_settings(work / "platform.yml", swap);
    EXPECT_TRUE(p.hosts.passport.starts_with(hosts().passport() + ":")) << p.hosts.passport;
    EXPECT_EQ(std::filesystem::read_symlink(work / "platform.yml"), work / "evil.yml");  // the swap was made
}

TEST_F(SwappedLinks, CaFileChangedAfterItsCheckIsNotRead) {
    const auto swap = [this](const std::filesystem::path& file) {
        if (file.filename() == "ca.pem") repoint("ca.pem", work / "other" / "ca.pem");
    };
    init_layer(default_request_settings(), load_service_settings(work / "platform.yml", swap));
    EXPECT_TRUE(reaches_platform());
}

TEST_F(SwappedLinks, CaFileChangedBeforeTheFirstRequestIsNotUsed) {
    init_layer(default_request_settings(), load_service_settings(work / "platform.yml"));
    repoint("ca.pem", work / "other" / "ca.pem");
    EXPECT_TRUE(reaches_platform());
    EXPECT_TRUE(direct_url(course("/tls")).starts_with("https://"));  // a fresh client, too
    EXPECT_THAT(log_.sink->all(), Not(HasSubstr("certificate")));
}

TEST_F(RequestLayerTest, DelayIsTakenByTheLayerOnly) {
    auto s = default_request_settings();
    s.if_delay = true;
    s.time_delay = Seconds(0.4);
    init_layer(s);
    server().on(hosts().course(), "/d", Answer::html("ok"));
    const auto start = std::chrono::steady_clock::now();
    doGet(course("/d"));
    doPost(course("/d"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));

    s.time_delay = Seconds(30);  // a fresh client never waits for it
    init_layer(s);
    EXPECT_EQ(direct_url(course("/d")), course("/d"));
}

// --- where a browser's cookies go ----------------------------------------------------------------

struct DomainCase {
    const char* name;
    std::vector<std::string> hosts;  // passport, portal, personal space, course, statistics, study log
    std::vector<std::pair<std::string, bool>> domains;
    friend void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserCookieDomains : public ::testing::TestWithParam<DomainCase> {};

TEST_P(BrowserCookieDomains, AreTheDomainTheHostsShareOrEachHostAlone) {
    const auto& h = GetParam().hosts;
    PlatformSettings p;
    p.hosts = {h[0], h[1], h[2], h[3], h[4], h[5]};
    std::vector<std::pair<std::string, bool>> domains;
    for (const auto& d : platform_cookie_domains(p)) domains.emplace_back(d.name, d.with_subdomains);
    EXPECT_EQ(domains, GetParam().domains);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserCookieDomains,
    ::testing::Values(DomainCase{"OneParentWithPorts",
                                 {"passport.demo.localhost:8443", "www.demo.localhost", "space.demo.localhost:8443",
                                  "course.demo.localhost:8443", "stat.demo.localhost:8443", "log.demo.localhost:8443"},
                                 {{"demo.localhost", true}}},
                      DomainCase{"DeeperHostsTakeThePassportsRegistrableDomain",
                                 {"a.b.example.com", "c.b.example.com", "b.example.com", "d.b.example.com",
                                  "e.b.example.com", "f.b.example.com"},
                                 {{"example.com", true}}},
                      DomainCase{"NotALabelCutInTheMiddle",
                                 {"pass.xample.com", "www.example.com", "s.example.com", "c.example.com",
                                  "t.example.com", "l.example.com"},
                                 {{"pass.xample.com", false},
                                  {"www.example.com", false},
                                  {"s.example.com", false},
                                  {"c.example.com", false},
                                  {"t.example.com", false},
                                  {"l.example.com", false}}},
                      DomainCase{"OneHostForAll",
                                 {"Platform.Example.com", "platform.example.com:443", "platform.example.com",
                                  "platform.example.com", "platform.example.com", "platform.example.com"},
                                 {{"example.com", true}}},
                      DomainCase{"ASingleLabelIsEachHostAlone",
                                 {"localhost:1", "localhost:2", "localhost", "localhost", "localhost", "localhost"},
                                 {{"localhost", false}}},
                      DomainCase{"AddressesAreEachHostAlone",
                                 {"127.0.0.1:8443", "127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                                 {{"127.0.0.1", false}, {"127.0.0.2", false}}},
                      DomainCase{"AnIpv6AddressWithoutItsBrackets",
                                 {"[::1]:8443", "[::1]", "[::1]:8443", "[::1]:8443", "[::1]:8443", "[::1]:8443"},
                                 {{"::1", false}}}),
    [](const auto& info) { return info.param.name; });

// The layer says when it waits, and for what, to whoever installed a reporter; it draws nothing.
class WaitReports : public RequestLayerTest {
protected:
    void SetUp() override {
        RequestLayerTest::SetUp();
        Session::current().set_wait_reporter([this](Wait what, bool done) {
            if (seen_.empty() || seen_.back() != std::pair{what, done}) seen_.emplace_back(what, done);
        });
    }
    void TearDown() override {
        Session::current().set_wait_reporter({});
        RequestLayerTest::TearDown();
    }
    std::vector<std::pair<Wait, bool>> seen_;  // repeated ticks counted once
};

TEST_F(WaitReports, EachWaitIsReportedFromItsStartToItsEndInTurn) {
    auto s = default_request_settings();
    s.if_delay = true;
    s.time_delay = Seconds(0.1);
    init_layer(s);
    Answer slow = Answer::html("slow");
    slow.delay = std::chrono::milliseconds(200);
    server().on(hosts().course(), "/slow", slow);
    EXPECT_EQ(doGet(course("/slow")), "slow");
    using P = std::pair<Wait, bool>;
    EXPECT_EQ(seen_,
              (std::vector<P>{{Wait::delay, false}, {Wait::delay, true}, {Wait::answer, false}, {Wait::answer, true}}));
}

TEST_F(WaitReports, AFailedRequestEndsItsWaitToo) {
    EXPECT_FALSE(doGet("https://" + hosts().course() + ":" + std::to_string(closed_port()) + "/"));
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back(), std::pair(Wait::answer, true));
}

}  // namespace
}  // namespace coursekit
