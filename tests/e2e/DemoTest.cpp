// The demo path as a newcomer takes it: the demo script, the local platform with the demo data,
// the real program and the sample plug-ins.
#include "Workspace.h"
#include "support/Process.h"
#include "support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class Demo : public ::testing::Test {
protected:
    std::map<std::string, std::string> demo_env(const fs::path& folder) const {
        return {{"COURSEKIT_DEMO_DIR", folder.string()},
                {"COURSEKIT_BUILD_DIR", build_dir().string()},
                {"XDG_CONFIG_HOME", (scratch / "xdg").string()},
                python_leak_options()};
    }
    // The demo started from `cwd`, its folder named `folder` there.
    RunResult run_demo(const std::string& input, const fs::path& cwd, const fs::path& folder) const {
        return run_program("/bin/bash", {.cwd = cwd,
                                         .input = input,
                                         .env = demo_env(folder),
                                         .limit = std::chrono::seconds(60),
                                         .args = {(source_dir() / "scripts" / "demo").string()}});
    }
    RunResult run_demo(const std::string& input) const { return run_demo(input, source_dir(), demo); }

    std::string number_of(const std::string& file) const { return menu_number_of(demo / "functions", file); }

    // Whether a process of this demo (its platform) is still running.
    bool demo_process_left() const {
        for (const auto& p : fs::directory_iterator("/proc")) {
            std::ifstream in(p.path() / "cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (cmdline.find(demo.string()) != std::string::npos) return true;
        }
        return false;
    }

    TempDir scratch;
    fs::path demo = scratch / "demo";
};

TEST_F(Demo, SignsInRunsEachSamplePlugInSavesAndSignsInAgainByItself) {
    // A first start sets the folder up; input ends at the instructions.
    const auto setup = run_demo("");
    ASSERT_EQ(setup.exit_code, 1) << setup.out << setup.err;
    EXPECT_THAT(setup.out, HasSubstr("演示账号: 13800138000    密码: demo1234"));
    EXPECT_FALSE(demo_process_left());

    const std::string courses = number_of("course_list.so"), chapters = number_of("chapter_tree.so"),
                      statistics = number_of("study_statistics.so"), in_python = number_of("course_list.py"),
                      layout = number_of("chapter_tasks.py"),
                      save = std::to_string(
                          std::distance(fs::directory_iterator(demo / "functions"), fs::directory_iterator()) + 2);
    const auto r =
        run_demo("\n\n13800138000\ndemo1234\n" + courses + "\n\n" + chapters + "\n\n1\n" + statistics + "\n\n4\n" +
                 chapters + "\n\n9\n\n" + in_python + "\n\n" + layout + "\n\n2\n" + layout + "\n\n\n" + save + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 演示同学,登录成功"));
    EXPECT_THAT(r.out, HasSubstr(".📚 课程列表\n"));

    // The course table, aligned by display width.
    EXPECT_THAT(r.out, HasSubstr("序号  课程名称             教师    状态\n"
                                 "1     高等数学（上）       王建国  开放\n"));
    EXPECT_THAT(r.out, HasSubstr("3     中国近现代史纲要     张伟    未开放\n"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 共 8 门课程，其中 6 门开放"));
    // The Python sample shows the same table.
    EXPECT_THAT(r.out, HasSubstr(".🐍 课程列表 (Python)\n"));
    EXPECT_EQ(count(r.out, "序号  课程名称             教师    状态\n1     高等数学（上）       王建国  开放\n"), 2u);
    EXPECT_EQ(count(r.out, "| SUCCESS | 共 8 门课程，其中 6 门开放"), 2u);

    // The sample written to the source layout, twice: the second time Enter takes the course
    // chosen the first time, which is saved with the settings.
    EXPECT_THAT(r.out, HasSubstr(".🧩 章节任务 (Python)\n"));
    EXPECT_THAT(r.out, HasSubstr("请输入课程序号(直接回车返回主菜单):"));
    EXPECT_THAT(r.out, HasSubstr("请输入课程序号(直接回车选上次的《大学英语（二）》):"));
    EXPECT_EQ(count(r.out, "| INFO | 《大学英语（二）》可学习的章节\n"), 2u);
    EXPECT_THAT(read_file(demo / "config.yml"), HasSubstr("chapter_tasks:\n  last_course: 大学英语（二）\n"));

    // The chapter tree of the first course.
    EXPECT_THAT(r.out, HasSubstr("《高等数学（上）》的章节\n第一章 函数与极限\n  1.1 映射与函数  [任务点 2]\n"));
    EXPECT_THAT(r.out, HasSubstr("\n    🔒 1.2.2 收敛数列的性质  [任务点 1]\n"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 已完成任务点: 7 / 共 19 个"));

    // The statistics of the fourth.
    EXPECT_THAT(r.out,
                HasSubstr("《程序设计基础（C++）》的学习统计\n访问次数: 210\n累计学习时长: 420 分钟\n总时长: 600 分钟\n"
                          "学习进度: [██████████████░░░░░░] 70.0%\n任务进度（第一页）:\n  1.1 第一个程序 — 已完成\n"));

    // A course number that names none: a clear line and the question again; an empty answer goes
    // back to the menu.
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 没有序号为 \"9\" 的课程，请输入 1 到 8 "
                                 "之间的序号\n\n请输入课程序号(直接回车返回主菜单):菜单\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("功能调用失败")));
    EXPECT_FALSE(demo_process_left());

    const auto again = run_demo("\n" + save + "\n");
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("| INFO | 您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录..."));
    EXPECT_THAT(again.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(again.out, Not(HasSubstr("请输入序号")));
    EXPECT_FALSE(demo_process_left());
}

// The banner's cookie is one to try the cookie sign-in with, as a browser would give it.
TEST_F(Demo, PrintsACookieThatSignsIn) {
    const auto setup = run_demo("");
    const auto at = setup.out.find("试用 Cookie 登录（方式 2）: ");
    ASSERT_NE(at, std::string::npos) << setup.out;
    const auto start = setup.out.find(": ", at) + 2;
    const std::string cookie = setup.out.substr(start, setup.out.find('\n', start) - start);
    EXPECT_THAT(cookie, ::testing::MatchesRegex("fid=314; vc3=[a-z0-9]+; _uid=10001"));

    const auto r = run_demo("\n2\n" + cookie + "\n");
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功"));
}

// A log left by an earlier run is never taken for this run's start: the banner names the
// platform that runs now, and platform.log is this run's once it ends.
TEST_F(Demo, ReadsOnlyThisRunsPlatformLog) {
    fs::create_directories(demo);
    std::ofstream(demo / "platform.log") << "port 1\naccount 19900000000 stale\ncookie stale=1\n";
    const auto r = run_demo("");
    EXPECT_THAT(r.out, HasSubstr("演示账号: 13800138000    密码: demo1234")) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("stale")));
    const std::string log = read_file(demo / "platform.log");
    EXPECT_THAT(log, HasSubstr("account 13800138000 demo1234"));
    EXPECT_THAT(log, Not(HasSubstr("stale")));
    EXPECT_THAT(r.out, HasSubstr("端口启动"));
    EXPECT_THAT(r.out, HasSubstr(log.substr(5, log.find('\n') - 5) + " 端口启动"));
}

// A demo folder named relative to where the demo starts: the platform.yml the platform writes
// names its CA file by an absolute path, which still holds in the folder the program runs in.
TEST_F(Demo, RunsInAFolderNamedRelatively) {
    const auto setup = run_demo("", scratch.path(), "relative-demo");
    ASSERT_EQ(setup.exit_code, 1) << setup.out << setup.err;
    const std::string yml = read_file(scratch / "relative-demo" / "platform.yml");
    EXPECT_THAT(yml, HasSubstr("ca_file: \"" + (scratch / "relative-demo" / "certs").string()));
    const auto at = setup.out.find("试用 Cookie 登录（方式 2）: ");
    ASSERT_NE(at, std::string::npos) << setup.out;
    const auto start = setup.out.find(": ", at) + 2;
    const auto r = run_demo("\n2\n" + setup.out.substr(start, setup.out.find('\n', start) - start) + "\n",
                            scratch.path(), "relative-demo");
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功")) << r.err;
}

// At a terminal the banner (password and cookie) stays until Enter: only then does the program
// start and clear the screen.
TEST_F(Demo, KeepsItsBannerOnTheScreenUntilEnter) {
    auto env = demo_env(demo);
    env["TERM"] = "xterm";
    TerminalSession t("/bin/bash", source_dir(), env, {(source_dir() / "scripts" / "demo").string()});
    ASSERT_TRUE(t.expect("演示账号: 13800138000    密码: demo1234")) << t.output();
    ASSERT_TRUE(t.expect("按回车键开始")) << t.output();
    EXPECT_THAT(t.output(), Not(HasSubstr("\x1b[2J")));
    t.type("\n");
    EXPECT_TRUE(t.expect("回车确认后正式使用本软件")) << t.output();
    t.type("\x04");  // end of input: the program ends, and the platform with it
    t.wait();
    EXPECT_FALSE(demo_process_left());
}

TEST(LocalPlatform, HelpIsAnAnswerNotAMistake) {
    const auto r = run_program(build_dir() / "coursekit-platform", {.args = {"--help"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("usage: coursekit-platform --certs DIR"));
    EXPECT_EQ(run_program(build_dir() / "coursekit-platform", {.args = {"--bogus"}}).exit_code, 2);
}

}  // namespace
}  // namespace coursekit
