// Two sessions in one process, each against a local platform of its own.
#include "Pages.h"
#include "Platform.h"
#include "classis/AccountRequests.h"
#include "config/Paths.h"
#include "config/Settings.h"
#include "config/Store.h"
#include "config/Yaml.h"
#include "net/Waiting.h"
#include "service/ServiceSettings.h"
#include "session/Session.h"
#include "support/Capture.h"
#include "support/PlatformEnv.h"

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/report.h>
#include <coursekit/utils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

PlatformSettings settings_of(const local::Server& server) {
    TempDir dir;
    write_file(dir / "platform.yml", server.platform_yml());
    return load_service_settings(dir / "platform.yml");
}

// One session with its settings, its platform and a capture of both its logs. Both platforms
// serve the same host names, so a cookie store shared between the sessions would mix their
// cookies: cookies do not tell ports apart.
struct Side {
    Side(local::Server& platform, const std::string& name) : server(platform), name(name) {
        const Session::Current current(session);
        GloConfig::data =
            parse_yaml("GloConfig:\n  headers:\n    User-Agent: agent-" + name + "\n  timeout: 5\nmark: " + name + "\n",
                       "config.yml");
        session.start_requests(RequestLayer::make(settings::request(GloConfig::reader()), settings_of(server)));
        session.log().remove_all();
        dev::add_console_destination(logging::Level::TRACE, log);
        const UserLogger user_log(log);
        server.on(server.hosts().course(), "/set", [name](const local::Request&) {
            local::Answer a = local::Answer::html("set");
            a.set_cookies.push_back("who=" + name + "; Path=/; Secure");
            return a;
        });
        server.on(server.hosts().course(), "/echo", local::Answer::html("echo"));
    }
    std::string url(const std::string& path) const { return server.url(server.hosts().course(), path); }
    std::string port() const { return ":" + std::to_string(server.port()) + "/"; }
    // The one request for `path` that this side's platform received.
    local::Request received(const std::string& path) const {
        std::vector<local::Request> found;
        for (const auto& r : server.requests())
            if (r.path == path) found.push_back(r);
        EXPECT_EQ(found.size(), 1u) << path;
        return found.empty() ? local::Request{} : found.front();
    }

    local::Server& server;
    std::string name;
    Session session;
    std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
    friend void PrintTo(const Side& c, std::ostream* os) { *os << c.name; }
};

class TwoSessions : public ::testing::Test {
protected:
    TempDir certs_a, certs_b;
    local::Server platform_a{certs_a.path()};
    local::Server platform_b{certs_b.path()};
    Side a{platform_a, "a"};
    Side b{platform_b, "b"};
};

// Each turn makes one side current and does what a plug-in would: a request, a line on each log.
void take_turn(Side& side, const std::string& path) {
    const Session::Current current(side.session);
    EXPECT_TRUE(doGet(side.url(path), std::nullopt)) << side.name;
    UserLogger().info("用户日志 " + side.name);
    dev::info("developer log " + side.name);
    ASSERT_NE(GloConfig::data.find("mark"), nullptr);
    EXPECT_EQ(GloConfig::data.find("mark")->scalar(), side.name);
    EXPECT_EQ(GloConfig::reader().text({"GloConfig", "headers", "User-Agent"}, ""), "agent-" + side.name);
}

TEST_F(TwoSessions, NeitherSeesTheOthersCookiesSettingsOrLogLines) {
    take_turn(a, "/set");
    take_turn(b, "/set");  // a store shared with a would now hold who=b
    take_turn(a, "/echo");
    take_turn(b, "/echo");
    for (const Side* side : {&a, &b}) {
        const Side& other = side == &a ? b : a;
        const auto echo = side->received("/echo");
        EXPECT_EQ(echo.header("Cookie"), "who=" + side->name) << side->name;
        EXPECT_EQ(echo.header("User-Agent"), "agent-" + side->name);
        const std::string lines = side->log->all();
        EXPECT_THAT(lines, HasSubstr("| INFO | 用户日志 " + side->name + "\n"));
        EXPECT_THAT(lines, HasSubstr("developer log " + side->name + "\n"));
        EXPECT_THAT(lines, HasSubstr("Do Get to Url " + side->url("/echo")));
        EXPECT_THAT(lines, Not(HasSubstr("用户日志 " + other.name)));
        EXPECT_THAT(lines, Not(HasSubstr("developer log " + other.name)));
        EXPECT_THAT(lines, Not(HasSubstr(other.port())));
    }
    EXPECT_EQ(GloConfig::data.find("mark"), nullptr);  // the process's own tree, outside both
}

// The saved cookie goes from a session's tree to its platform through the layer it is handed,
// while another session is current: a lookup anywhere on the way would reach b's platform.
TEST_F(TwoSessions, TheSavedCookieTravelsFromTheTreeToTheWireThroughTheLayerGiven) {
    local::install_pages(platform_a, local::test_catalogue());
    std::string cookie;
    {
        const Session::Current current(a.session);
        cookie = User("13800138000", "demo1234").cookieStr;
        a.session.requests().sign_out_account(std::nullopt);  // from here on the string alone signs in
    }
    a.session.config().set("UserData", ConfigNode::map()).set("cookie", ConfigNode::text(cookie));
    const auto asked_before = platform_a.requests().size();

    const Session::Current current(b.session);
    RequestLayer& layer = a.session.requests();
    User user =
        AccountRequests::sign_in(layer, a.session.config_reader(), "", "", store::saved_cookie(a.session.config()));
    AccountRequests::read_courses(layer, user);

    EXPECT_FALSE(user.course_list.empty());
    EXPECT_EQ(user.uid, "10001");
    const auto& asked = platform_a.requests();
    ASSERT_EQ(asked.size(), asked_before + 2);  // the session check, then the course list
    EXPECT_EQ(asked[asked_before].path, "/base/settings");
    for (auto r = asked.begin() + static_cast<std::ptrdiff_t>(asked_before); r != asked.end(); ++r)
        EXPECT_EQ(r->header("Cookie"), cookie) << r->path;
    EXPECT_TRUE(platform_b.requests().empty());
}

TEST_F(TwoSessions, ASessionWithoutItsLayerRequestsNothing) {
    Session fresh;
    const Session::Current current(fresh);
    const DeveloperLog log;
    EXPECT_FALSE(doGet(a.url("/echo"), std::nullopt));
    EXPECT_TRUE(platform_a.requests().empty());
    EXPECT_THAT(log.sink->all(), HasSubstr("the request layer is used before its initialisation"));
}

TEST_F(TwoSessions, OneSessionIsCurrentAtATime) {
    const Session::Current current(a.session);
    const Session::Current again(a.session);  // the same one: nothing changes
    EXPECT_EQ(&Session::current(), &a.session);
    EXPECT_THROW(Session::Current{b.session}, std::logic_error);
    EXPECT_EQ(&logging::Facility::instance(), &a.session.log());
    EXPECT_EQ(&Console::instance(), &a.session.console());
}

// The files and the report's form are the run's, as the tree and the log are: a second session,
// or the process's own, sees none of the first one's.
TEST_F(TwoSessions, FilesAndReportAreTheCurrentSessions) {
    a.session.set_report_request(ReportFormat::json, {"--all"});
    const auto elsewhere = std::filesystem::temp_directory_path();
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere);
    a.session.resolve_files();
    std::filesystem::current_path(before);
    {
        const Session::Current current(a.session);
        EXPECT_EQ(report_format(), ReportFormat::json);
        EXPECT_EQ(plugin_arguments(), std::vector<std::string>{"--all"});
        EXPECT_EQ(paths::config_file(), elsewhere / "config.yml");
        EXPECT_EQ(paths::functions_dir(), elsewhere / "functions");
    }
    for (Session* other : {&b.session, &Session::process()}) {
        const Session::Current current(*other);
        EXPECT_EQ(report_format(), ReportFormat::text);
        EXPECT_TRUE(plugin_arguments().empty());
        EXPECT_EQ(paths::config_file(), "config.yml");
    }
}

// A layer's waits, the fresh client's of the session check included, are told to the session
// that owns the layer, whichever is current: the console of b must not draw a's waits.
TEST_F(TwoSessions, ALayersWaitsGoToItsOwnSessionsReporter) {
    std::map<std::string, int> ended;
    for (Side* side : {&a, &b})
        side->session.set_wait_reporter([&ended, name = side->name](Wait, bool done) { ended[name] += done; });
    const Session::Current current(b.session);
    EXPECT_TRUE(doGet(a.session.requests(), a.url("/echo"), std::nullopt, Wanted::ok_answer));
    (void)fresh_get(a.session.requests(), a.url("/echo"), Headers{});
    EXPECT_EQ(ended["a"], 2);
    EXPECT_EQ(ended["b"], 0);
}

}  // namespace
}  // namespace coursekit
