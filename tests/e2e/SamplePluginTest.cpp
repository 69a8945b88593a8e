// The sample plug-ins when a course's pages cannot be read.
#include "Workspace.h"

#include <coursekit/console.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

TEST(SamplePlugIns, AFailingCourseGivesOneClearLineAndTheMenu) {
    install_test_accounts();
    server().on(server().hosts().course(), "/mooc2-ans/mycourse/studentcourse", local::Answer::html("busy", 500));
    server().on(server().hosts().statistics(), "/study-data/index", local::Answer::html("<html>no token</html>"));
    Workspace ws;
    const fs::path functions = ws.dir / "functions";
    for (const char* p : {"chapter_tree.so", "study_statistics.so"})
        fs::copy_file(build_dir() / "plugins" / p, functions / p);

    const auto r = ws.run(signed_in + menu_number_of(functions, "chapter_tree.so") + "\n\n1\n" +
                          menu_number_of(functions, "study_statistics.so") + "\n\n1\n");
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 读取《高等数学（上）》的章节失败: "));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 读取《高等数学（上）》的学习统计失败: "));
    EXPECT_THAT(r.out, Not(HasSubstr("功能调用失败")));
    EXPECT_EQ(count(r.out, "\n菜单\n"), 3u);
}

// --- every course at once ----------------------------------------------------------------------

struct Overview {
    const char* name;
    const char* entry;  // the sample, native or Python
    bool at_terminal;
    std::map<std::string, std::string> env;
    bool colours;
    friend void PrintTo(const Overview& o, std::ostream* os) { *os << o.name; }
};

class ProgressOverview : public ::testing::TestWithParam<Overview> {
protected:
    void SetUp() override {
        install_test_accounts();
        fs::copy_file((GetParam().entry == std::string("progress_overview.py") ? source_dir() : build_dir()) /
                          "plugins" / GetParam().entry,
                      ws.dir / "functions" / GetParam().entry);
    }

    // Everything the program wrote, at a terminal or through a pipe, with "\r\n" as "\n".
    std::string output_of(const std::string& input) {
        if (!GetParam().at_terminal) return ws.run(input).out;
        auto env = GetParam().env;
        env["XDG_CONFIG_HOME"] = ws.xdg().string();
        TerminalSession t(build_dir() / "coursekit", ws.path(), env);
        t.type(input);
        EXPECT_TRUE(t.expect("共 4 门课程")) << t.output();
        std::string out = t.output();
        for (auto at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) out.erase(at, 1);
        return out;
    }

    Workspace ws;
};

std::string without_colour(const std::string& out) {
    return std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
}

// The chart's lines, colour codes taken out: from its title to the first log line after it.
std::vector<std::string> chart_lines(const std::string& out) {
    const std::string plain = without_colour(out);
    const auto start = plain.find("各课程学习进度（已学 / 应学）");
    std::vector<std::string> lines;
    if (start == std::string::npos) return lines;
    std::istringstream in(plain.substr(start));
    for (std::string line; std::getline(in, line) && line.find(" | ") == std::string::npos;) lines.push_back(line);
    return lines;
}

TEST_P(ProgressOverview, DrawsEveryCourseWithinFortyColumns) {
    const std::string out = output_of(signed_in + "1\n\n");
    const auto lines = chart_lines(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "各课程学习进度（已学 / 应学）", "1. 高等数学（上）", "   ██████░░░░░░░░░░░░░░  32%",
                           "   95.5 / 300 分钟  ✓ 1  ◐ 0  ✗ 1", "2. 大学英语", "   ███░░░░░░░░░░░░░░░░░  12%",
                           "   30 / 240 分钟  ✓ 1  ◐ 0  ✗ 1", "3. 中国近现代史纲要", "   未开放", "4. 程序设计基础",
                           "   ██████████████░░░░░░  70%", "   420 / 600 分钟  ✓ 1  ◐ 0  ✗ 1"))
        << out;
    for (const auto& line : lines) EXPECT_LE(display_width(line), 40u) << line;
    EXPECT_THAT(without_colour(out), HasSubstr("| SUCCESS | 共 4 门课程，已学 545.5 / 应学 1140 分钟"));
    EXPECT_EQ(out.find("\x1b[32m✓\x1b[0m") != std::string::npos, GetParam().colours) << out;
    EXPECT_EQ(out.find("\x1b[31m✗\x1b[0m") != std::string::npos, GetParam().colours) << out;
}

TEST_P(ProgressOverview, ACourseWhoseStatisticsFailIsMarkedAndTheRestDrawn) {
    server().on(server().hosts().statistics(), "/study-data/index", local::Answer::html("busy", 500));
    const std::string out = output_of(signed_in + "1\n\n");
    const auto lines = chart_lines(out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "   ✗ 统计读取失败（原因见下方）"), 3) << out;
    EXPECT_EQ(count(out, "的学习统计读取失败: "), 3u) << out;
    EXPECT_THAT(without_colour(out), HasSubstr("| SUCCESS | 共 4 门课程"));
    EXPECT_THAT(out, Not(HasSubstr("功能调用失败")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressOverview,
    ::testing::Values(
        Overview{"NativeThroughAPipe", "progress_overview.so", false, {}, false},
        Overview{"NativeAtATerminal", "progress_overview.so", true, {{"TERM", "xterm"}}, true},
        Overview{"NativeWithNoColor", "progress_overview.so", true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
        Overview{"NativeAtADumbTerminal", "progress_overview.so", true, {{"TERM", "dumb"}}, false},
        Overview{"PythonThroughAPipe", "progress_overview.py", false, {}, false},
        Overview{"PythonAtATerminal", "progress_overview.py", true, {{"TERM", "xterm"}}, true},
        Overview{"PythonWithNoColor", "progress_overview.py", true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
