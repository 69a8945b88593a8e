// Faults on the platform's side, end to end: each ends in the menu's clear error, the menu comes
// back, and leaving still saves.
#include "Workspace.h"

#include "Pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace coursekit {
namespace {
using namespace test;
using local::Answer;
using ::testing::HasSubstr;

const std::string chapters_path = "/mooc2-ans/mycourse/studentcourse";

std::string gzip(const std::string& text) {
    TempDir dir;
    write_file(dir / "plain", text);
    std::string out;
    FILE* pipe = ::popen(("gzip -c -n " + (dir / "plain").string()).c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string demo_chapter_page() {
    return local::chapter_page(local::test_catalogue().accounts[0].courses[0], "chapterBlock");
}

// The demo course with a chapter of the first unit nested past libxml2's 256 levels; the
// second unit follows it.
std::string deep_chapter_page() {
    local::CourseData course = local::test_catalogue().accounts[0].courses[0];
    local::Chapter deep{"深", "k9", 1, {}};
    for (int i = 0; i < 200; ++i) deep = local::Chapter{"深", "k9", 1, {deep}};
    course.units[0].chapters.push_back(deep);
    return local::chapter_page(course, "chapterBlock");
}

// A JSON array nested 100,000 levels deep: 200 KB.
std::string deep_json() { return std::string(100'000, '[') + std::string(100'000, ']'); }

struct Fault {
    const char* name;
    const char* plugin;  // tp_chapters or tp_statistics
    std::function<void()> inject;
    const char* developer_text;  // what the developer log says failed
    std::string host = "";       // replaces the statistics host in platform.yml when set
    friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

class PlatformFault : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_P(PlatformFault, EndsInTheMenusErrorAndLosesNothing) {
    const Fault& f = GetParam();
    std::string config = test_config();
    config.replace(config.find("timeout: 10"), 11, "timeout: 2");
    Workspace ws(config);
    if (!f.host.empty()) {
        std::string p = read_file(ws.dir / "platform.yml");
        const std::string stat = server().hosts().statistics();
        p.replace(p.find(stat), stat.size(), f.host);
        write_file(ws.dir / "platform.yml", p);
    }
    ws.add_plugin("fault.so", f.plugin);
    f.inject();

    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能调用失败，请检查输入的功能序号\n"));
    EXPECT_THAT(r.out, HasSubstr(f.developer_text));
    EXPECT_EQ(count(r.out, "\n菜单\n"), 2u);                    // the menu came back
    EXPECT_THAT(ws.config(), HasSubstr("cookie: sealed:v1:"));  // and saving still works
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformFault,
    ::testing::Values(
        Fault{"ResetInTheMiddleOfTheBody", "tp_chapters",
              [] {
                  Answer a = Answer::html(demo_chapter_page());
                  a.drop_after = a.body.size() / 2;
                  server().on(server().hosts().course(), chapters_path, a);
              },
              "课程 高等数学（上） 的章节页: 请求失败"},
        Fault{"StallPastTheTimeOut", "tp_chapters",
              [] {
                  Answer a = Answer::html(demo_chapter_page());
                  a.delay = std::chrono::milliseconds(3500);  // past the 2 s time-out
                  server().on(server().hosts().course(), chapters_path, a);
              },
              "课程 高等数学（上） 的章节页: 请求失败"},
        Fault{"TwentyMegabyteBody", "tp_chapters",
              [] { server().on(server().hosts().course(), chapters_path, Answer::html(std::string(20 << 20, 'x'))); },
              "课程 高等数学（上） 的章节页: 页面没能完整解析"},
        Fault{"ChapterNestedPastTheParsersBound", "tp_chapters",
              [] { server().on(server().hosts().course(), chapters_path, Answer::html(deep_chapter_page())); },
              "课程 高等数学（上） 的章节页: 页面没能完整解析"},
        Fault{"RedirectLoop", "tp_chapters",
              [] {
                  server().on(server().hosts().course(), chapters_path,
                              Answer::redirect(server().url(server().hosts().course(), chapters_path)));
              },
              "课程 高等数学（上） 的章节页: 请求失败"},
        Fault{"TruncatedGzip", "tp_chapters",
              [] {
                  const std::string packed = gzip(demo_chapter_page());
                  Answer a = Answer::html(packed.substr(0, packed.size() / 2));
                  a.headers.emplace_back("Content-Encoding", "gzip");
                  server().on(server().hosts().course(), chapters_path, a);
              },
              "课程 高等数学（上） 的章节页: 请求失败"},
        Fault{"JsonCutShort", "tp_statistics",
              [] {
                  server().on(server().hosts().statistics(), "/stat2/study-pv/chart",
                              Answer::json("{\"total\": 12, \"li"));
              },
              "学习次数 的应答不是 JSON"},
        Fault{"DeepVisitCount", "tp_statistics",
              [] {
                  server().on(server().hosts().statistics(), "/stat2/study-pv/chart",
                              Answer::json("{\"total\":" + deep_json() + "}"));
              },
              "学习次数 的应答嵌套超过 64 层"},
        Fault{"DeepProgress", "tp_statistics",
              [] {
                  server().on(server().hosts().statistics(), "/stat2/task/s/progress/detail",
                              Answer::json("{\"data\":{\"results\":" + deep_json() + "}}"));
              },
              "任务进度 的应答嵌套超过 64 层"},
        Fault{"CertificateForAnotherHost", "tp_statistics", [] {}, "SSL peer certificate or SSH remote key was not OK",
              "stat2.demo.localhost"}),
    [](const auto& info) { return info.param.name; });

// Hostile answers before the menu: the program says what happened and goes on or ends as it
// would for a plain refusal or an empty account.
struct StartFault {
    const char* name;
    std::function<void()> inject;
    int exit_code;
    const char* text;  // a line of the user log
    friend void PrintTo(const StartFault& f, std::ostream* os) { *os << f.name; }
};

class StartupFault : public ::testing::TestWithParam<StartFault> {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_P(StartupFault, EndsAsForAnOrdinaryAnswer) {
    GetParam().inject();
    Workspace ws;
    const auto r = ws.run(signed_in);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFault,
    ::testing::Values(
        // refused like a wrong password: asked again, then input ends
        StartFault{"DeepLoginName",
                   [] {
                       server().on(server().hosts().passport(), "/login",
                                   Answer::json("{\"status\":true,\"name\":" + deep_json() + "}"));
                   },
                   1, "| ERROR | 登录应答嵌套超过 64 层，不予读取\n"},
        StartFault{"EmptyCourseListBody",
                   [] { server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list", Answer::html("")); }, 0,
                   "| INFO | 读取到您没有可执行的课程"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
