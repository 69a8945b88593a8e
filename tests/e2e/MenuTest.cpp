// The menu and the plug-ins of the real program, against the local platform.
#include "Workspace.h"
#include "config/Yaml.h"

#include <coursekit/plugin.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* probe_ran = "| INFO | 探针运行第 ";
constexpr const char* menu_prompt = "\n请输入您要使用功能的序号:";

class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.add_plugin("probe.so", "tp_probe");
    }
    Workspace ws;
};

TEST_F(Menu, ListsThePlugInsAndRunsTheChosenOneAfterConfirmation) {
    const auto r = ws.run(signed_in + "1\n\n1\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.探针\n2. 🔃 退出当前已登录账号\n3. 💾 保存设置并退出本程序\n"));
    EXPECT_THAT(
        r.out,
        HasSubstr(
            "功能名称: 探针\n作者: 测试组\n使用须知: 显示账号与课程数\n\n回车确认使用本功能，其他输入则会退回主菜单:"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 4 门课程\n菜单\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 2 次: "));  // the library stayed loaded
    EXPECT_THAT(r.out, HasSubstr("| DEBUG | main.Plugins:load_plugins:"));
    EXPECT_THAT(r.out, HasSubstr(" - Loading function probe.so\n"));
    EXPECT_THAT(r.out, HasSubstr(" - Loaded probe.so successfully\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

struct Choice {
    const char* name;
    std::string line;       // typed at the menu prompt
    bool runs_probe;        // the choice is plug-in 1 (confirmed with an empty line)
    const char* failure;    // the developer log's text for a refused choice; nullptr: accepted
    const char* user_line;  // the user log's line after the failure line, naming the range
    friend void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }
};

class MenuChoice : public Menu, public ::testing::WithParamInterface<Choice> {};

TEST_P(MenuChoice, ReadsTheNumberAsAWholeNumber) {
    const auto& c = GetParam();
    const auto r = ws.run(signed_in + c.line + "\n" + (c.runs_probe ? "\n" : ""));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.out, probe_ran), c.runs_probe ? 1u : 0u) << r.out;
    if (c.failure) {
        EXPECT_THAT(r.out, HasSubstr(std::string(failure_line) + "\n"));
        EXPECT_THAT(r.out, HasSubstr(std::string("| ERROR | ") + c.user_line));
        EXPECT_THAT(r.out, HasSubstr(std::string("| ERROR | main.Menu:report:")));
        EXPECT_THAT(r.out, HasSubstr(c.failure));
        EXPECT_EQ(count(r.out, "菜单\n1.探针"), 2u);  // and the menu again
    } else {
        EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuChoice,
    ::testing::Values(
        Choice{"One", "1", true, nullptr, nullptr}, Choice{"BlanksAround", "  1\t", true, nullptr, nullptr},
        Choice{"FullWidthWithIdeographicSpaces", "\u3000\uff11\u3000", true, nullptr, nullptr},
        Choice{"OtherScriptDigit", "\u0967", true, nullptr, nullptr},  // Devanagari one
        Choice{"PlusSign", "+1", true, nullptr, nullptr}, Choice{"LeadingZeros", "001", true, nullptr, nullptr},
        Choice{"UnderscoreBetweenDigits", "0_1", true, nullptr, nullptr},
        Choice{"Letters", "abc", false, "invalid whole number: \"abc\"", "“abc”不是序号，请输入 1 到 3 之间的序号"},
        Choice{"Empty", "", false, "invalid whole number: \"\"", "没有输入序号，请输入 1 到 3 之间的序号"},
        Choice{"BlankBetweenSignAndDigit", "+ 1", false, "invalid whole number",
               "“+ 1”不是序号，请输入 1 到 3 之间的序号"},
        Choice{"DoubleUnderscore", "0__1", false, "invalid whole number", "“0__1”不是序号，"},
        Choice{"TrailingUnderscore", "1_", false, "invalid whole number", "“1_”不是序号，"},
        Choice{"Fraction", "1.0", false, "invalid whole number", "“1.0”不是序号，"},
        Choice{"ControlCharacters", "\x1b[2J", false, "invalid whole number", "“\\x1b[2J”不是序号，"},
        Choice{"Zero", "0", false, "number 0 is outside the menu (1 to 3)",
               "菜单中没有序号 0，请输入 1 到 3 之间的序号"},
        Choice{"MinusOne", "-1", false, "number -1 is outside the menu (1 to 3)", "菜单中没有序号 -1，"},
        Choice{"NPlusThree", "4", false, "number 4 is outside the menu (1 to 3)", "菜单中没有序号 4，"},
        Choice{"UnderscoreMakesTen", "1_0", false, "number 10 is outside the menu", "菜单中没有序号 10，"},
        Choice{"Huge", "123456789012345678901234567890", false,
               "number 123456789012345678901234567890 is outside the menu",
               "菜单中没有序号 123456789012345678901234567890，请输入 1 到 3 之间的序号"}),
    [](const auto& info) { return info.param.name; });

struct Confirmation {
    const char* name;
    std::string line;
    bool runs;
    friend void PrintTo(const Confirmation& c, std::ostream* os) { *os << c.name; }
};

class DetailScreen : public Menu, public ::testing::WithParamInterface<Confirmation> {};

TEST_P(DetailScreen, RunsOnlyOnAnEmptyLine) {
    const auto r = ws.run(signed_in + "1\n" + GetParam().line + "\n");
    EXPECT_EQ(count(r.out, probe_ran), GetParam().runs ? 1u : 0u);
    EXPECT_EQ(count(r.out, "菜单\n1.探针"), 2u);
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailScreen,
                         ::testing::Values(Confirmation{"Empty", "", true}, Confirmation{"OneBlank", " ", false},
                                           Confirmation{"Tab", "\t", false}, Confirmation{"Text", "no", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Menu, EmptyFunctionsFolderLeavesOnlyTheTwoFixedLines) {
    fs::remove(ws.dir / "functions" / "probe.so");
    const auto r = ws.run(signed_in);
    EXPECT_THAT(r.out, HasSubstr("菜单\n1. 🔃 退出当前已登录账号\n2. 💾 保存设置并退出本程序\n"));
}

TEST_F(Menu, MissingFunctionsFolderIsReportedAndTheMenuStillRuns) {
    fs::remove_all(ws.dir / "functions");
    const auto r = ws.run(signed_in);
    EXPECT_THAT(r.out,
                HasSubstr("| WARNING | 未找到功能目录 " + (ws.dir / "functions").string() + "，菜单中没有可用的功能"));
    EXPECT_THAT(r.out, HasSubstr("菜单\n1. 🔃 退出当前已登录账号\n"));
}

TEST_F(Menu, BrokenEntriesAreNamedAndSkippedAndTheRestLoads) {
    ws.add_plugin("folder-form", "tp_probe", true);
    ws.add_plugin("old.so", "tp_old_abi");
    ws.add_plugin("plain.so", "not_a_plugin");
    ws.add_plugin("nameless.so", "tp_no_name");
    write_file(ws.dir / "functions" / "notes.txt", "not a library");
    fs::create_directory(ws.dir / "functions" / "empty-folder");
    const auto r = ws.run(signed_in);
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 old.so 无法加载: 插件接口版本为 0，本程序的版本为 " +
                                 std::to_string(PLUGIN_ABI)));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 plain.so 无法加载: "));
    EXPECT_THAT(r.out, HasSubstr("不是 coursekit 插件 (没有 coursekit_plugin)"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 nameless.so 无法加载: 插件没有名称 (disName)"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 notes.txt 无法加载: "));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 empty-folder 无法加载: "));
    EXPECT_THAT(r.out, HasSubstr("empty-folder 中既没有 plugin.so 也没有 plugin.py"));
    EXPECT_EQ(count(r.out, " - Loading function "), 7u);
    EXPECT_EQ(count(r.out, " successfully\n"), 2u);
    EXPECT_EQ(count(r.out, ".探针\n"), 2u);  // both forms of entry, in listing order
    EXPECT_THAT(r.out, HasSubstr("\n3. 🔃 退出当前已登录账号\n4. 💾 保存设置并退出本程序\n"));
}

struct Faulty {
    const char* name;
    const char* variant;
    std::string after_choice;  // typed after choosing plug-in 1
    const char* failure;       // the developer log's text
    const char* shown;         // what the user log says after the plug-in's names
    friend void PrintTo(const Faulty& c, std::ostream* os) { *os << c.name; }
};

class FaultyPlugIn : public Menu, public ::testing::WithParamInterface<Faulty> {};

// The menu's line, then one that names the plug-in and its failure and says where to see more.
TEST_P(FaultyPlugIn, IsNamedWithItsFailureAndTheMenuGoesOn) {
    ws.add_plugin("faulty.so", GetParam().variant);
    const fs::path functions = ws.dir / "functions";
    const auto r = ws.run(signed_in + menu_number_of(functions, "faulty.so") + "\n" + GetParam().after_choice +
                          menu_number_of(functions, "probe.so") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr(std::string(failure_line) + "\n"));
    EXPECT_THAT(r.out, HasSubstr(GetParam().failure));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\\| ERROR \\| 功能“.+”（functions/faulty.so）出错: " +
                                                std::string(GetParam().shown) + "（详情见开发者日志）\n"));
    EXPECT_EQ(count(r.out, probe_ran), 1u) << r.out;  // the next choice still works
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyPlugIn,
    ::testing::Values(Faulty{"Throws", "tp_fail", "\n", "probe failure inside run", "probe failure inside run"},
                      Faulty{"ReachesPastTheCourseList", "tp_fail_at", "\n", "vector", "vector::_M_range_check: .*"},
                      Faulty{"ThrowsANonError", "tp_fail_oddly", "\n",
                             "the function threw a value that is not an error object", "抛出的不是错误对象"},
                      Faulty{"NoRun", "tp_no_run", "\n", "function faulty.so has no run", "没有 run"},
                      Faulty{"NoAuthor", "tp_no_author", "", "function faulty.so has no author",
                             "没有作者 \\(author\\)"}),
    [](const auto& info) { return info.param.name; });

// Without the developer log the reason reaches the user all the same, with the way to see more.
TEST_F(Menu, AFailingPlugInIsNamedWithTheDeveloperLogOff) {
    const Workspace quiet(test_config(""));
    quiet.add_plugin("faulty.so", "tp_fail");
    const auto r = quiet.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr(std::string(failure_line) + "\n"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能“故障”（functions/faulty.so）出错: probe failure inside run"
                                 "（用 --debug 启动可看到详情）\n"));
}

TEST_F(Menu, SignInAnewOntoABrokenCourseListKeepsTheNewAccount) {
    const auto r = ws.run(signed_in + "2\n" + password_answers(broken_account) + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr(std::string("| SUCCESS | 恭喜你 ") + broken_account.name + ",登录成功"));
    EXPECT_THAT(r.out, HasSubstr(failure_line));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | net.Request"));  // the 500 answer, on the developer log
    EXPECT_THAT(r.out, HasSubstr("课程列表: 请求失败"));
    EXPECT_THAT(r.out, HasSubstr(std::string("探针运行第 1 次: ") + broken_account.name + " 有 0 门课程"));
    EXPECT_EQ(count(r.out, "菜单\n1.探针\n2. 🔃"), 3u);  // the same menu each time
}

// Signed in by password, then anew from the menu by cookie with one pair: the new account's
// requests carry that pair alone, none of the first account's.
TEST_F(Menu, SignInAnewByCookieLeavesNoneOfTheFirstAccountsCookies) {
    const std::string full = session_cookie(demo_account);
    const auto at = full.find("vc3=");
    const std::string vc3 = full.substr(at, full.find(';', at) - at);
    server().clear_requests();
    const auto r = ws.run(signed_in + "2\n2\n" + vc3 + "\n");
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 ,登录成功")) << r.out;  // no _uid in the string
    std::vector<std::string> sent;
    for (const auto& seen : server().requests())
        if (seen.path == "/mooc2-ans/visit/courses/list") sent.push_back(seen.header("Cookie").value_or("(none)"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_THAT(sent[0], HasSubstr("_uid=10001"));
    EXPECT_EQ(sent[1], vc3);
}

TEST_F(Menu, SignInAnewAsksTheModeEvenWithASavedCookie) {
    ASSERT_EQ(ws.run(signed_in + "3\n").exit_code, 0);  // saves a sealed cookie
    const auto r = ws.run("\n2\n" + password_answers(demo_account));
    EXPECT_EQ(count(r.out, "您已开启自动登录模式"), 1u);  // at start only
    EXPECT_EQ(count(r.out, "请输入序号(直接回车默认 1):"), 1u);
    EXPECT_EQ(count(r.out, "登录成功"), 2u);
}

TEST_F(Menu, SignInAnewOntoAnAccountWithoutCoursesEndsWithZero) {
    const std::string before = ws.config();
    const auto r = ws.run(signed_in + "2\n" + password_answers(empty_account));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("读取到您没有可执行的课程"));
    EXPECT_EQ(ws.config(), before);
}

TEST_F(Menu, SaveAndLeaveSealsTheCookieAndTheNextStartSignsIn) {
    const auto first = ws.run(signed_in + "3\n");
    ASSERT_EQ(first.exit_code, 0) << first.out;
    const std::string saved = ws.config();
    EXPECT_THAT(saved, HasSubstr("cookie: sealed:v1:"));
    EXPECT_THAT(saved, HasSubstr("  instructions: |\n    欢迎使用 coursekit！\n"));
    EXPECT_THAT(saved, Not(HasSubstr("vc3=")));

    const auto second = ws.run("\n1\n\n");
    EXPECT_THAT(second.out, HasSubstr("| INFO | 您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录..."));
    EXPECT_THAT(second.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(second.out, Not(HasSubstr("请输入序号")));
    EXPECT_THAT(second.out, HasSubstr("探针运行第 1 次: 10001 有 4 门课程"));
}

TEST_F(Menu, SaveWithAutoSignOffKeepsTheSavedCookie) {
    std::string c = test_config();
    c.replace(c.find("auto-sign: true"), 15, "auto-sign: false");
    c.replace(c.find("cookie: \"\""), 10, "cookie: keep-me");
    write_file(ws.dir / "config.yml", c);
    const auto r = ws.run(signed_in + "3\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(ws.config(), HasSubstr("cookie: keep-me\n"));
}

TEST_F(Menu, FailedSaveIsReportedAndLosesNothing) {
    const std::string before = ws.config();
    fs::permissions(ws.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(ws.xdg());
    ASSERT_EQ(::chown(ws.xdg().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    ASSERT_EQ(::chmod(ws.path().c_str(), 0555), 0);  // nothing new can be made in the folder

    const auto r = ws.run(signed_in + "3\n3\n", true);
    ::chmod(ws.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // both saves failed; input ended at the menu
    EXPECT_EQ(count(r.out, "| ERROR | 设置无法保存到 " + (ws.dir / "config.yml").string() + ": "), 2u) << r.out;
    EXPECT_EQ(count(r.out, "。该文件保持原样，没有改动\n"), 2u);
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    EXPECT_EQ(ws.config(), before);
}

// A plug-in that makes a user logger of its own leaves one user destination: no line twice.
TEST(MenuPlugins, ASecondUserLoggerWritesEachLineOnce) {
    install_test_accounts();
    Workspace ws;
    ws.add_plugin("logger.so", "tp_second_logger");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_EQ(count(r.out, "| INFO | 插件自己的日志器写的一行\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "| INFO | 程序给的日志器写的一行\n"), 1u);
    EXPECT_EQ(count(r.out, "| ERROR | 输入已结束"), 1u);  // the program's own lines after it too
}

// The settings are saved to the file that was read, wherever a plug-in moved the process.
TEST(MenuPlugins, SaveGoesWhereTheFileWasReadAfterAPlugInChangedFolder) {
    install_test_accounts();
    Workspace ws;
    ws.add_plugin("chdir.so", "tp_change_folder");
    const fs::path elsewhere = ws.dir / "elsewhere";
    fs::create_directory(elsewhere);
    write_file(elsewhere / "config.yml", test_config());
    const std::string other_before = read_file(elsewhere / "config.yml");
    ws.env["COURSEKIT_TEST_CHDIR"] = elsewhere.string();
    const auto r = ws.run(signed_in + "1\n\n3\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("工作目录已改为 "));
    EXPECT_THAT(ws.config(), HasSubstr("cookie: sealed:v1:"));
    EXPECT_EQ(read_file(elsewhere / "config.yml"), other_before);
}

// A native plug-in saves and reads config.yml itself, through the store's own two operations and
// with the save's checks: what it saved is in the file even though the program then ends without
// saving.
TEST(MenuPlugins, APlugInSavesAndReadsTheSettingsThroughTheStore) {
    install_test_accounts();
    Workspace ws;
    ws.add_plugin("save.so", "tp_save_config");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // input ended at the menu: the program saved nothing
    EXPECT_THAT(r.out, HasSubstr("| INFO | 重读后: native 在，dropped 不在\n"));
    const std::string file = (ws.dir / "config.yml").string();
    EXPECT_THAT(r.out, HasSubstr("| INFO | 过大的设置未保存: 无法写入 " + file + ": 要写入的内容有 1"));
    EXPECT_THAT(r.out, HasSubstr(" KiB，大于读取时允许的 1024 KiB\n"));
    const ConfigNode saved = load_yaml_file(ws.dir / "config.yml");
    ASSERT_NE(saved.find("native"), nullptr);
    EXPECT_EQ(saved.find("native")->scalar(), "saved");
    EXPECT_EQ(saved.find("dropped"), nullptr);
    EXPECT_EQ(saved.find("huge"), nullptr);
}

}  // namespace
}  // namespace coursekit
