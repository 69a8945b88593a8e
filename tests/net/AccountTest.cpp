// Sign-in, course list, chapter tree and statistics against the local platform's pages.
#include "Generated.h"
#include "Pages.h"
#include "support/Capture.h"
#include "support/PlatformEnv.h"

#include "net/RequestLayer.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/classis/User.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace coursekit {
namespace {
using namespace test;
using local::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

class Account : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        local::install_pages(server(), local::test_catalogue());
    }
    User demo() { return User("13800138000", "demo1234"); }
    void answer_login(Answer a) { server().on(hosts().passport(), "/login", std::move(a)); }
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server().requests()) n += r.path == path;
        return n;
    }
    DeveloperLog log_;
};

TEST_F(Account, PasswordSignInSendsTheLoginFormAndKeepsTheCookies) {
    const User u = demo();
    EXPECT_EQ(u.name, "演示同学");
    EXPECT_EQ(u.uid, "10001");
    EXPECT_THAT(u.cookieStr, ::testing::MatchesRegex("_uid=10001;fid=314;vc3=session[0-9]+;"));
    EXPECT_EQ(u.headers.size(), 1u);
    EXPECT_TRUE(u.headers.contains("User-Agent"));

    const auto login = server().requests().front();
    EXPECT_EQ(login.body, "fid=314&uname=13800138000&password=" + encrypt_des("demo1234", local::demo_login_key) +
                              "&refer=http%253A%252F%252F" + hosts().portal() + "&t=true");
    // The header set's entries go out in its order (the platform records them as they came);
    // Host is libcurl's own, first, from the URL, since a hand-set one is never sent.
    const std::vector<std::string> expected_order = {
        "Host",    "Accept",         "Accept-Encoding", "Accept-Language", "Connection", "Content-Type",    "Origin",
        "Referer", "Sec-Fetch-Dest", "Sec-Fetch-Mode",  "Sec-Fetch-Site",  "User-Agent", "X-Requested-With"};
    std::vector<std::string> seen;
    for (const auto& [name, value] : login.headers)
        if (std::find(expected_order.begin(), expected_order.end(), name) != expected_order.end()) seen.push_back(name);
    EXPECT_EQ(seen, expected_order);
    EXPECT_EQ(login.headers_named("Host"), std::vector<std::string>{platform().hosts.passport});
    EXPECT_EQ(login.header("Referer"), "https://" + platform().hosts.passport +
                                           "/login?loginType=4&fid=314&newversion=true&refer=http://" +
                                           hosts().portal());
    EXPECT_THAT(log_.sink->all(), Not(HasSubstr("demo1234")));
    EXPECT_THAT(log_.sink->all(), Not(HasSubstr(encrypt_des("demo1234", local::demo_login_key))));
}

TEST_F(Account, CookieSignInIsCheckedByTheSettingsPage) {
    const User first = demo();
    const User u("", "", first.cookieStr);
    EXPECT_EQ(u.uid, "10001");
    EXPECT_EQ(u.name, "10001");
    EXPECT_EQ(u.username, "10001");
    // the account's header set as the sign-in made it; the cookies are in the shared session too
    EXPECT_EQ(u.headers, (Headers{{"User-Agent", User::cookie_user_agent}, {"Cookie", first.cookieStr}}));
    const auto check = server().requests().back();
    EXPECT_EQ(check.header("Cookie"), first.cookieStr);  // the check sends the string as it was given
    EXPECT_EQ(check.target, "/base/settings?t=1677930825027");
    EXPECT_EQ(check.header("Referer"), "https://" + platform().hosts.personal_space + "/base?t=1677930160468");
    EXPECT_EQ(check.header("User-Agent"), User::cookie_user_agent);
    EXPECT_THAT(u.str(), Not(HasSubstr(first.cookieStr)));
    EXPECT_THAT(u.str(), Not(HasSubstr("vc3")));
}

// Where `_uid` stands in a cookie string, and whether it counts; `{session}` is the live vc3 pair.
struct UidCase {
    const char* name;
    std::string cookie;
    std::string uid;
    friend void PrintTo(const UidCase& c, std::ostream* os) { *os << c.name; }
};

class CookieUid : public Account, public ::testing::WithParamInterface<UidCase> {};

TEST_P(CookieUid, IsTheValueOfThePairNamedUid) {
    const User first = demo();
    const auto at = first.cookieStr.find("vc3=");
    const std::string session = first.cookieStr.substr(at, first.cookieStr.find(';', at) - at);
    std::string cookie = GetParam().cookie;
    cookie.replace(cookie.find("{session}"), 9, session);
    const User u("", "", cookie);
    EXPECT_EQ(u.uid, GetParam().uid);
    EXPECT_EQ(u.name, GetParam().uid);
    EXPECT_EQ(u.username, GetParam().uid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieUid,
    ::testing::Values(UidCase{"LastAsABrowserCopiesIt", "fid=314; {session}; _uid=10001", "10001"},
                      UidCase{"LastWithBlanksAfter", "{session}; _uid=10001  ", "10001"},
                      UidCase{"FirstWithoutBlanks", "_uid=10001;fid=314;{session};", "10001"},
                      UidCase{"AfterAPairWhoseNameEndsSo", "my_uid=7; _uid=10001; {session}", "10001"},
                      UidCase{"OnlyAPairWhoseNameEndsSo", "my_uid=7; {session}", ""},
                      UidCase{"NotAllDigits", "_uid=10001x; {session}", ""}, UidCase{"Missing", "{session}", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Account, RefusedCookieIsALoginException) {
    try {
        User("", "", "vc3=stale;");
        FAIL() << "signed in";
    } catch (const LoginException& e) {
        EXPECT_EQ(e.msg, "Cookie失效，请重新获取");
    }
}

struct Refusal {
    const char* name;
    int status;
    std::string body;
    std::string expected;
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class AccountRefusal : public Account, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AccountRefusal, FailsWithTheRightError) {
    if (GetParam().status != 0) answer_login(Answer::html(GetParam().body, GetParam().status));
    try {
        User(GetParam().status == 0 ? "13800138000" : "x", GetParam().status == 0 ? "wrong" : "y");
        FAIL() << "signed in";
    } catch (const LoginException& e) {
        EXPECT_EQ(std::string("login:") + e.what(), GetParam().expected);
    } catch (const RequestException& e) {
        EXPECT_EQ(std::string("request:") + std::to_string(e.method) + ":" + std::to_string(e.html.status_code),
                  GetParam().expected);
        EXPECT_THAT(e.what(), HasSubstr("Method: Post\nStatus: 500"));
    } catch (const std::exception& e) {
        EXPECT_THAT(std::string("other:") + e.what(), HasSubstr(GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountRefusal,
                         ::testing::Values(Refusal{"WrongPassword", 0, "", "login:用户名或密码错误"},
                                           Refusal{"ServerError", 500, "oops", "request:1:500"},
                                           Refusal{"NotJson", 200, "<html>", "other:登录应答不是 JSON"},
                                           Refusal{"NoStatus", 200, "{\"msg2\":\"账号被锁定\"}", "login:账号被锁定"},
                                           Refusal{"StatusZero", 200, "{\"status\":0}",
                                                   "login:登录失败，平台没有说明原因"}),
                         [](const auto& info) { return info.param.name; });

// A second sign-in that fails, in any way, leaves the account signed in before as it was: its
// requests carry exactly its sign-in's cookies, none that the refused answer set.
struct SecondRefusal {
    const char* name;
    std::optional<Answer> login;  // in place of the platform's own refusal of a wrong password
    friend void PrintTo(const SecondRefusal& r, std::ostream* os) { *os << r.name; }
};

class RefusedSecondSignIn : public Account, public ::testing::WithParamInterface<SecondRefusal> {};

// The pairs of a Cookie header or a cookie string, blanks and order aside.
std::set<std::string> pairs_of(const std::string& cookies) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start < cookies.size()) {
        auto end = std::min(cookies.find(';', start), cookies.size());
        std::string pair = cookies.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        if (!pair.empty()) out.insert(pair);
        start = end + 1;
    }
    return out;
}

TEST_P(RefusedSecondSignIn, LeavesTheCurrentAccountSignedIn) {
    User current = demo();
    if (GetParam().login) answer_login(*GetParam().login);
    EXPECT_ANY_THROW(User("13800138000", "wrong"));
    server().clear_requests();
    current.getCourse();
    EXPECT_EQ(current.course_list.size(), 4u);
    const auto list = server().requests().back();
    EXPECT_EQ(pairs_of(list.header("Cookie").value_or("")), pairs_of(current.cookieStr));
}

Answer refusal_setting_cookies(Answer a) {
    a.set_cookies = {"vc3=refused; Domain=demo.localhost; Path=/", "JSESSIONID=refused; Path=/"};
    return a;
}

Answer dropped_at_once() {
    Answer a = Answer::json(R"({"status": true})");
    a.drop_after = 0;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSecondSignIn,
    ::testing::Values(SecondRefusal{"WrongPassword", std::nullopt},
                      SecondRefusal{
                          "RefusalThatSetsCookies",
                          refusal_setting_cookies(Answer::json(R"({"status": false, "msg2": "用户名或密码错误"})"))},
                      SecondRefusal{"ErrorStatus", refusal_setting_cookies(Answer::html("busy", 500))},
                      SecondRefusal{"AnswerThatIsNotJson", refusal_setting_cookies(Answer::html("<html>"))},
                      SecondRefusal{"NoAnswer", dropped_at_once()}),
    [](const auto& info) { return info.param.name; });

// A second account signed in by cookie, while the first is current: each reads its own courses.
class SecondAccountByCookie : public Account, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        local::Catalogue catalogue = local::test_catalogue();
        catalogue.accounts.push_back({"13900000001", "nothing-here", "无课同学", "10002", {}});
        local::install_pages(server(), std::move(catalogue));
    }
};

TEST_P(SecondAccountByCookie, LeavesTheFirstAccountAsItWas) {
    const std::string second_cookie = User("13900000001", "nothing-here").cookieStr;
    std::optional<User> first;
    if (GetParam()) {
        const std::string first_cookie = demo().cookieStr;
        RequestLayer::instance().sign_out_account(std::nullopt);  // as the menu's sign-out does
        first.emplace("", "", first_cookie);
    } else {
        first.emplace(demo());
    }
    User second("", "", second_cookie);
    second.getCourse();
    EXPECT_TRUE(second.course_list.empty());
    first->getCourse();
    EXPECT_EQ(first->course_list.size(), 4u);
    EXPECT_THAT(server().requests().back().header("Cookie").value_or(""), HasSubstr("_uid=10001"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondAccountByCookie, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FirstByCookie" : "FirstByPassword"; });

// The answer's status as a sign-in counts it: false, null, zero and every empty value refuse.
struct StatusCase {
    const char* name;
    std::string status;  // as JSON
    bool signs_in;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class LoginStatus : public Account, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(LoginStatus, RefusesWithTheAnswersReasonUnlessTrue) {
    answer_login(Answer::json("{\"status\":" + GetParam().status + ",\"name\":\"某人\",\"msg2\":\"空\"}"));
    try {
        const User u("13800138000", "pw");
        EXPECT_TRUE(GetParam().signs_in) << "signed in";
        EXPECT_EQ(u.name, "某人");
    } catch (const LoginException& e) {
        EXPECT_FALSE(GetParam().signs_in) << "refused";
        EXPECT_EQ(e.msg, "空");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginStatus,
                         ::testing::Values(StatusCase{"False", "false", false}, StatusCase{"Null", "null", false},
                                           StatusCase{"Zero", "0", false}, StatusCase{"ZeroFraction", "0.0", false},
                                           StatusCase{"EmptyText", "\"\"", false}, StatusCase{"EmptyList", "[]", false},
                                           StatusCase{"EmptyObject", "{}", false}, StatusCase{"True", "true", true},
                                           StatusCase{"One", "1", true}, StatusCase{"Text", "\"ok\"", true},
                                           StatusCase{"TextFalse", "\"false\"", true},
                                           StatusCase{"ListOfZero", "[0]", true},
                                           StatusCase{"Object", "{\"a\":0}", true}),
                         [](const auto& info) { return info.param.name; });

struct TypedName {
    const char* name;
    std::string typed;
    std::string sent;  // the uname field as it goes on the wire
    friend void PrintTo(const TypedName& t, std::ostream* os) { *os << t.name; }
};

class AccountUserName : public Account, public ::testing::WithParamInterface<TypedName> {};

// A form field as the platform's form reader decodes it.
std::string form_field(const std::string& body, const std::string& key) {
    local::Request as_query;
    as_query.target = "/?" + body;
    return as_query.query(key).value_or("(none)");
}

// The form carries exactly what was typed: no character of it may end the field or start another.
TEST_P(AccountUserName, ReachesThePlatformExactlyAsTyped) {
    answer_login(Answer::json("{\"status\":true,\"name\":\"某人\"}"));
    const User u(GetParam().typed, "pw");
    EXPECT_EQ(u.username, GetParam().typed);
    const auto login = server().requests().front();
    EXPECT_THAT(login.body, ::testing::StartsWith("fid=314&uname=" + GetParam().sent + "&password="));
    EXPECT_EQ(form_field(login.body, "uname"), GetParam().typed);
    EXPECT_EQ(form_field(login.body, "fid"), "314");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountUserName,
    ::testing::Values(TypedName{"PhoneNumberUnchanged", "13800138000", "13800138000"},
                      TypedName{"PlusSpaceAndAmpersand", "+86 13800138000&fid=1", "%2B86%2013800138000%26fid%3D1"},
                      TypedName{"PercentSign", "a%20b", "a%2520b"}, TypedName{"Chinese", "张三", "%E5%BC%A0%E4%B8%89"},
                      TypedName{"UnreservedStay", "stu.no-1_~", "stu.no-1_~"},
                      TypedName{"MailAddress", "zhang@school.edu.cn", "zhang%40school.edu.cn"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Account, SignInWithoutCookiesGivesAnEmptyCookieString) {
    answer_login(Answer::json("{\"status\":true,\"name\":\"无饼干\"}"));
    const User u("1", "2");
    EXPECT_EQ(u.cookieStr, "");
    EXPECT_EQ(u.uid, std::nullopt);
}

// A course that getCourse made holds the account's header set itself, not a copy: what is
// added to the account later reaches the course's requests, and a new set of the course's own
// leaves the account's alone.
TEST_F(Account, CoursesShareTheAccountsHeaderSet) {
    User u = demo();
    u.getCourse();
    ASSERT_FALSE(u.course_list.empty());
    Course copy = u.course_list.front();  // a copy of the record holds the same set too
    u.headers.set("X-Added-Later", "1");
    copy.get_chapter();
    EXPECT_EQ(server().requests().back().header("X-Added-Later"), "1");
    copy.headers = Headers{{"User-Agent", "own"}};
    EXPECT_TRUE(u.headers.contains("X-Added-Later"));
    EXPECT_FALSE(copy.headers.contains("X-Added-Later"));
    EXPECT_TRUE(u.course_list.front().headers.same_set(u.headers));
}

TEST_F(Account, NonAsciiPasswordFailsBeforeAnythingIsSent) {
    EXPECT_THROW(User("1", "密码"), std::invalid_argument);
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(Account, CourseListOfTheDemoAccount) {
    User u = demo();
    u.getCourse();
    ASSERT_EQ(u.course_list.size(), 4u);
    const Course& c = u.course_list[2];
    EXPECT_EQ(c.course_name, "中国近现代史纲要");
    EXPECT_EQ(c.course_author, "张老师");
    EXPECT_EQ(c.course_id, "203");
    EXPECT_EQ(c.class_id, "9203");
    EXPECT_EQ(c.cpi, "7203");
    EXPECT_FALSE(c.ifOpen);
    EXPECT_TRUE(u.course_list[0].ifOpen);
    EXPECT_EQ(c.headers, u.headers);
    const auto list = server().requests().back();
    EXPECT_EQ(
        list.target,
        "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0&size=500&catalogId=0&schoolClass=0&searchname=");
    EXPECT_THAT(log_.sink->all(),
                HasSubstr("Add course:\n    CourseName: 高等数学（上）\n    Author: 王老师\n    Url: "));
}

struct ListCase {
    const char* name;
    std::string items;               // the <li> elements of the list
    std::vector<std::string> names;  // course names read, in order
    bool fails = false;
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

std::string item(const std::string& name, const std::string& href, const std::string& extra = "") {
    return "<li><div><input class=\"courseId\" value=\"1\"/><input class=\"clazzId\" value=\"2\"/>" + extra +
           "</div><div><h3><a href=\"" + href + "\"><span title=\"" + name +
           "\">x</span></a></h3>"
           "<p class=\"line2 color3\" title=\"t\">t</p></div></li>";
}

class CourseList : public Account, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CourseList, ReadsItemsByItsRules) {
    User u = demo();
    server().on(hosts().course(), "/mooc2-ans/visit/courses/list",
                Answer::html("<html><body>" + GetParam().items + "</body></html>"));
    if (GetParam().fails) {
        EXPECT_THROW(u.getCourse(), std::runtime_error);
    } else {
        u.getCourse();
    }
    std::vector<std::string> names;
    for (const auto& c : u.course_list) names.push_back(c.course_name);
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CourseList,
    ::testing::Values(ListCase{"NoList", "<ul id=\"other\">" + item("a", "https://x/?cpi=1") + "</ul>", {}},
                      ListCase{"RelativeLinkSkipped",
                               "<ul id=\"courseList\">" + item("rel", "/c?cpi=1") + item("abs", "https://x/?cpi=1") +
                                   "</ul>",
                               {"abs"}},
                      ListCase{"MissingCpiEndsWithItemsSoFar",
                               "<ul id=\"courseList\">" + item("a", "https://x/?cpi=1") + item("b", "https://x/?cpi=") +
                                   item("c", "https://x/?cpi=3") + "</ul>",
                               {"a"},
                               true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Account, OpenFlagAndRepeatedValues) {
    User u = demo();
    const std::string tip = "<a class=\"not-open-tip\">x</a>";
    server().on(hosts().course(), "/mooc2-ans/visit/courses/list",
                Answer::html("<ul id=\"courseList\">" + item("one", "https://x/?cpi=1", tip) +
                             item("two", "https://x/?cpi=1", tip + tip) + "</ul>"));
    u.getCourse();
    ASSERT_EQ(u.course_list.size(), 2u);
    EXPECT_FALSE(u.course_list[0].ifOpen);
    EXPECT_TRUE(u.course_list[1].ifOpen);  // two anchors read as none
}

TEST(CourseRecord, CpiFromTheLinkAndTheTextForm) {
    EXPECT_EQ(Course("1", "2", "https://h/p?courseid=1&cpi=77&x=2", "n", "a").cpi, "77");
    EXPECT_EQ(Course("1", "2", "https://h/p?cpi=&cpi=%E4%B8%AD+1#cpi=9", "n", "a").cpi, "中 1");
    EXPECT_EQ(Course("1", "2", "https://h/p?cpi=77", "n", "a", "given").cpi, "given");
    EXPECT_THROW(Course("1", "2", "https://h/p?x=1#cpi=3", "n", "a"), std::runtime_error);
    EXPECT_EQ(Course("1", "2", "https://h/?cpi=3", "名", "师").str(),
              "CourseName: 名\nAuthor: 师\nUrl: https://h/?cpi=3\nCourseId: 1\nClazzId: 2\nCpi: 3");
}

class Chapters : public Account {
protected:
    Course first_course() {
        User u = demo();
        u.getCourse();
        return u.course_list.front();
    }
};

TEST_F(Chapters, TreeOfTheDemoCourse) {
    Course c = first_course();
    EXPECT_EQ(c.mission_fn, MissionCount(0));  // the number until a page is read
    c.get_chapter();
    EXPECT_EQ(c.mission_fn, MissionCount(std::string("3")));
    EXPECT_EQ(c.mission_all, 0);
    ASSERT_EQ(c.chapter_list.size(), 2u);
    EXPECT_EQ(c.chapter_list[0].catalog_name, "第一章 绪论");
    const std::vector<ChapterItem> unit1 = {
        {"1.1 课程介绍", 0, "k20111", 2, true},
        {"1.2 基本概念", 0, "k20112", 3, true},
        {"1.2.1 定义", 1, "k201121", 1, true},
        {"🔒 1.2.2 例题", 1, "", 0, false},
    };
    EXPECT_EQ(c.chapter_list[0].child_chapter, unit1);
    EXPECT_EQ(c.chapter_list[1].child_chapter.size(), 2u);  // nothing of the first unit
    EXPECT_EQ(c.chapter_list[1].child_chapter[1].name, "🔒 2.2 综合练习");
    EXPECT_THAT(log_.sink->all(), HasSubstr("mission_finished/mission_all: 3/0"));
    const auto t = server().requests().back().query("t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 10u);
}

TEST_F(Chapters, BrokenPageFailsAndTheNextCallStartsClean) {
    Course c = first_course();
    local::CourseData good = local::test_catalogue().accounts[0].courses[0];
    std::string page = local::chapter_page(good, "chapterBlock");
    std::string broken = page;
    broken.replace(broken.find("value=\"1\""), 9, "value=\"x1\"");  // the task count of 1.2.1
    const std::string path = "/mooc2-ans/mycourse/studentcourse";
    server().on(hosts().course(), path, Answer::html(broken));
    EXPECT_THROW(c.get_chapter(), std::runtime_error);
    EXPECT_TRUE(c.chapter_list.empty());
    EXPECT_TRUE(c.child_chapter_list.empty());

    server().on(hosts().course(), path, Answer::html(page));
    c.get_chapter();
    Course fresh = first_course();
    server().on(hosts().course(), path, Answer::html(page));
    fresh.get_chapter();
    EXPECT_EQ(c.chapter_list, fresh.chapter_list);
}

TEST_F(Chapters, PageShapesThatFail) {
    Course c = first_course();
    const std::string path = "/mooc2-ans/mycourse/studentcourse";
    local::CourseData d = local::test_catalogue().accounts[0].courses[0];
    std::string quotes = local::chapter_page(d, "chapterBlock");
    quotes.replace(quotes.find("toOld('100', 'k20111', '200')"), 29, "toOld(100, 'k20111)");
    for (const std::string& page : {std::string("<html><body>no block</body></html>"), quotes}) {
        server().on(hosts().course(), path, Answer::html(page));
        EXPECT_THROW(c.get_chapter(), std::runtime_error);
    }
}

TEST_F(Chapters, StatisticsOfTheDemoCourse) {
    Course c = first_course();
    const std::string link = c.get_url_log();
    EXPECT_THAT(link, ::testing::StartsWith("https://" + platform().hosts.study_log + "/log/setlog?personid=10001"));
    EXPECT_EQ(c.get_url_log(), link);
    EXPECT_EQ(requests_to("/mooc2-ans/mycourse/studentcourse"), 1u);
    EXPECT_THAT(c.str(),
                HasSubstr("Url: https://" + platform().hosts.course +
                          "/mooc2-ans/mycourse/studentcourse?courseid=201&clazzid=9201&cpi=7201&ut=s&t=1678608658539"));

    EXPECT_EQ(c.get_count_log(), 128);
    const auto count = server().requests().back();
    EXPECT_EQ(count.body, "clazzid=9201&courseid=201&cpi=7201&ut=s&year=2023&month=03");
    EXPECT_EQ(count.header("Content-Length"), std::to_string(count.body.size()));

    EXPECT_EQ(c.get_time_log(), (std::pair<double, double>{95.5, 300.0}));
    EXPECT_EQ(c.get_progress_data().size(), 2u);
    EXPECT_EQ(requests_to("/study-data/index"), 1u);
    EXPECT_EQ(c.jobEnc(), "enc201");
}

TEST_F(Chapters, StatisticsPagesOfTheWrongShape) {
    Course c = first_course();
    const auto stat = hosts().statistics();
    server().on(stat, "/study-data/index", Answer::html("no token here"));
    EXPECT_THROW(c.get_time_log(), std::runtime_error);
    EXPECT_EQ(requests_to("/stat2/task/s/index"), 0u);  // failed before its own request

    server().on(stat, "/study-data/index", Answer::html("var jobEnc = '';\n"));
    EXPECT_EQ(c.jobEnc(), "");  // an empty token found is kept
    server().on(stat, "/stat2/task/s/index", Answer::html("<div class='fl min'><span>12.5</span></div> no total"));
    EXPECT_THROW(c.get_time_log(), std::runtime_error);
    server().on(stat, "/stat2/task/s/index", Answer::html("<div class='fl min'><span>abc</span></div>总时长 300"));
    EXPECT_THROW(c.get_time_log(), std::runtime_error);
    server().on(stat, "/stat2/task/s/progress/detail", Answer::json("{\"data\":{}}"));
    EXPECT_TRUE(c.get_progress_data().is_null());
    server().on(stat, "/stat2/task/s/progress/detail", Answer::json("{}"));
    EXPECT_THROW(c.get_progress_data(), std::runtime_error);
    server().on(stat, "/stat2/study-pv/chart", Answer::json("not json"));
    EXPECT_THROW(c.get_count_log(), std::runtime_error);
    server().on(stat, "/stat2/study-pv/chart", Answer::json("{\"list\":[]}"));
    EXPECT_TRUE(c.get_count_log().is_null());
}

TEST_F(Chapters, StudyLinkIsGreedyWithinOneLine) {
    Course c = first_course();
    const std::string base = "https://" + platform().hosts.study_log + "/log/setlog";
    server().on(hosts().course(), "/mooc2-ans/mycourse/studentcourse",
                Answer::html("<script src=\"" + base + "?a=1\"></script><script src=\"x\"></script>\n" + base +
                             "?b\"></script>"));
    EXPECT_EQ(c.get_url_log(), base + "?a=1\"></script><script src=\"x");
}

std::string error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(Chapters, EmptyPagesAreAnEmptyCourseListAndTheReadersOwnErrors) {
    Course c = first_course();
    User u = demo();
    server().on(hosts().course(), "/mooc2-ans/visit/courses/list", Answer::html(""));
    u.getCourse();
    EXPECT_TRUE(u.course_list.empty());
    server().on(hosts().course(), "/mooc2-ans/mycourse/studentcourse", Answer::html(" \r\n"));
    EXPECT_EQ(error_of([&] { c.get_chapter(); }),
              "课程 高等数学（上） 的章节页中没有唯一的章节区块 (class=\"chapterBlock\")");
    server().on(hosts().statistics(), "/stat2/task/s/index", Answer::html(""));
    EXPECT_EQ(error_of([&] { c.get_time_log(); }), "课程 高等数学（上） 的学习时长页中没有唯一的累计时长");
}

struct BadNumber {
    const char* name;
    std::string accumulated;
    std::string total;
    std::string expected;
    friend void PrintTo(const BadNumber& b, std::ostream* os) { *os << b.name; }
};

class StatisticsNumber : public Chapters, public ::testing::WithParamInterface<BadNumber> {};

// A number that cannot be read is named, with the value, in the user's language; the reader's
// own word for it (stod, stoll) never reaches the user.
TEST_P(StatisticsNumber, FailsWithAMessageThatNamesTheValue) {
    Course c = first_course();
    server().on(hosts().statistics(), "/stat2/task/s/index",
                Answer::html("<div class='fl min'><span>" + GetParam().accumulated + "</span></div>总时长 " +
                             GetParam().total));
    const std::string error = error_of([&] { c.get_time_log(); });
    EXPECT_EQ(error, GetParam().expected);
    EXPECT_THAT(error, Not(::testing::ContainsRegex("sto[a-z]")));
}

const std::string four_hundred_nines(400, '9');

INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsNumber,
    ::testing::Values(BadNumber{"AccumulatedTooLarge", "1e400", "300", "累计时长 超出范围: \"1e400\""},
                      BadNumber{"AccumulatedTooSmall", "-1e-400", "300", "累计时长 超出范围: \"-1e-400\""},
                      BadNumber{"TotalTooLarge", "12.5", four_hundred_nines,
                                "总时长 超出范围: \"" + four_hundred_nines + "\""},
                      BadNumber{"NotANumber", "十二", "300", "累计时长 不是数字: \"十二\""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Chapters, TaskCountOutOfRangeIsNamed) {
    Course c = first_course();
    server().on(hosts().course(), "/mooc2-ans/mycourse/studentcourse",
                Answer::html("<div class='chapterBlock'><div><h2><span>1</span></h2></div><div><div "
                             "class='chapter_td'><div class='chapter_unit'><div><div><div class='catalog_name "
                             "newCatalog_name'><a><span>一</span></a></div></div></div><div><ul><li><div><div><div "
                             "class='catalog_task'><input value='99999999999999999999'/></div></div></div></li></ul>"
                             "</div></div></div></div></div>"));
    EXPECT_THAT(error_of([&] { c.get_chapter(); }), HasSubstr("章节任务数 超出范围: \"99999999999999999999\""));
}

std::size_t chapters_in(const std::vector<local::Chapter>& chapters) {
    std::size_t n = chapters.size();
    for (const auto& c : chapters) n += chapters_in(c.children);
    return n;
}

// The catalogue of a chosen size that the benchmarks compare whole sessions on: every course reads
// whole, with what the generator put in it, and the same size gives the same pages.
TEST_F(Account, AGeneratedCatalogueReadsWholeCourseByCourse) {
    const auto catalogue = local::generated_catalogue(12);
    local::install_pages(server(), catalogue);
    User u = demo();
    u.getCourse();
    const auto& courses = catalogue.accounts.at(0).courses;
    ASSERT_EQ(u.course_list.size(), courses.size());
    std::set<std::string> names;
    bool locked = false, nested = false, closed = false;
    for (std::size_t i = 0; i < courses.size(); ++i) {
        Course& c = u.course_list[i];
        const local::CourseData& want = courses[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(c.course_name, want.name);
        EXPECT_EQ(c.course_author, want.teacher);
        EXPECT_EQ(c.ifOpen, want.open);
        names.insert(c.course_name);
        closed |= !c.ifOpen;
        c.get_chapter();
        ASSERT_EQ(c.chapter_list.size(), want.units.size());
        for (std::size_t k = 0; k < want.units.size(); ++k) {
            EXPECT_EQ(c.chapter_list[k].child_chapter.size(), chapters_in(want.units[k].chapters));
            for (const auto& item : c.chapter_list[k].child_chapter) {
                locked |= !item.available;
                nested |= item.depth == 2;
            }
        }
        EXPECT_EQ(c.mission_fn, MissionCount(std::to_string(want.finished)));
        EXPECT_EQ(c.get_count_log(), want.visits);
        EXPECT_EQ(c.get_time_log(), (std::pair<double, double>{want.accumulated, want.total_minutes}));
        EXPECT_EQ(c.get_progress_data(), nlohmann::json::parse(want.progress_json));
    }
    EXPECT_EQ(names.size(), courses.size());
    EXPECT_TRUE(locked && nested && closed);

    const auto again = local::generated_catalogue(12);
    for (std::size_t i = 0; i < courses.size(); ++i)
        EXPECT_EQ(local::chapter_page(again.accounts[0].courses[i], "chapterBlock"),
                  local::chapter_page(courses[i], "chapterBlock"));
    EXPECT_TRUE(local::generated_catalogue(0).accounts.at(0).courses.empty());
    EXPECT_THROW(local::generated_catalogue(-1), std::invalid_argument);
    EXPECT_THROW(local::generated_catalogue(100001), std::invalid_argument);
}

}  // namespace
}  // namespace coursekit
