// The conventions of a good console program: options, colour and screen, secrets at a terminal,
// feedback on waits, and messages that say what to do next.
#include "Workspace.h"
#include "config/Yaml.h"
#include "service/ServiceSettings.h"
#include "support/Terminal.h"

#include <coursekit/config.h>
#include <coursekit/utils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <csignal>
#include <functional>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string version_line = std::string("coursekit ") + COURSEKIT_VERSION + " (";

// --- options --------------------------------------------------------------------------------

struct Options {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output begins with ("" for nothing at all)
    std::string err;  // a part of standard error ("" for nothing at all)
    friend void PrintTo(const Options& o, std::ostream* os) { *os << o.name; }
};

class CommandLine : public ::testing::TestWithParam<Options> {};

TEST_P(CommandLine, AnswersWithoutStartingTheDialogue) {
    const Workspace ws;  // a working folder where the dialogue would start
    const auto& o = GetParam();
    const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .input = "\n\n", .args = o.args});
    EXPECT_EQ(r.exit_code, o.status) << r.out << r.err;
    if (o.out.empty())
        EXPECT_EQ(r.out, "");
    else
        EXPECT_THAT(r.out, ::testing::StartsWith(o.out));
    if (o.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_THAT(r.err, HasSubstr(o.err));
    if (o.status == 2) {  // a mistake gets one line and the way to the help, not the help itself
        EXPECT_THAT(r.err, ::testing::EndsWith("\n用 --help 查看用法\n"));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("回车确认后正式使用本软件")));
}

const std::string usage_start = "用法: coursekit [选项] [命令]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(Options{"Help", {"--help"}, 0, usage_start, ""}, Options{"ShortHelp", {"-h"}, 0, usage_start, ""},
                      Options{"Version", {"--version"}, 0, version_line, ""},
                      Options{"ShortVersion", {"-V"}, 0, version_line, ""},
                      Options{"ShortOnesTogether", {"-hV"}, 0, usage_start, ""},
                      Options{"ShortOnesApart", {"-h", "-V"}, 0, usage_start, ""},
                      Options{"TwoOptions", {"--help", "--version"}, 0, usage_start, ""},
                      Options{"Unknown", {"--verbose"}, 2, "", "coursekit: 不认识的参数: --verbose\n"},
                      Options{"UnknownAmongShortOnes", {"-Vx"}, 2, "", "coursekit: 不认识的参数: -x\n"},
                      Options{"TwoUnknown", {"a", "b"}, 2, "", "coursekit: 不认识的参数: a b\n"},
                      Options{"ControlCharactersInAnUnknownOne", {"\x1b[2J"}, 2, "", "不认识的参数: \\x1b[2J\n"},
                      Options{"UnknownDebugLevel", {"--debug=LOUD"}, 2, "", "--debug: 不认识的级别 LOUD，应为级别名"},
                      Options{"NegativeDebugLevel", {"--debug=-1"}, 2, "", "不认识的级别 -1"},
                      Options{"DebugLevelWithControls", {"--debug=\x1b[2J"}, 2, "", "不认识的级别 \\x1b[2J"},
                      Options{"HelpCommand", {"help"}, 0, usage_start, ""},
                      Options{"HelpForACommand", {"help", "run"}, 0, "用法: coursekit run [选项] [ENTRY]", ""},
                      Options{"HelpForAnotherCommand", {"help", "list"}, 0, "用法: coursekit list [选项]", ""},
                      Options{"HelpForAMistypedCommand",
                              {"help", "lsit"},
                              2,
                              "",
                              "coursekit: help: 没有命令 lsit，您是不是要输入 list？\n"},
                      Options{
                          "MistypedCommand", {"lsit"}, 2, "", "coursekit: 不认识的参数: lsit，您是不是要输入 list？\n"},
                      Options{"MistypedOptionOfACommand",
                              {"run", "--jsno", "x"},
                              2,
                              "",
                              "coursekit: 不认识的参数: --jsno，您是不是要输入 --json？\n"},
                      Options{"MistypedOptionWithAValue", {"--colour=never"}, 2, "", "您是不是要输入 --color？\n"},
                      Options{"NothingClose", {"frobnicate"}, 2, "", "coursekit: 不认识的参数: frobnicate\n"},
                      Options{"HelpForTwoCommands", {"help", "run", "list"}, 2, "", "coursekit: 不认识的参数: list\n"},
                      Options{"ColourWithoutAValue", {"--color"}, 2, "", "coursekit: --color 缺少取值\n"},
                      Options{"DirectoryWithoutAName", {"-C"}, 2, "", "coursekit: -C 缺少取值\n"},
                      Options{"UnknownColourChoice",
                              {"--color=blue"},
                              2,
                              "",
                              "--color: 不认识的取值 blue，应为 auto, always, never 之一"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, HelpNamesTheFilesTheVariablesTheExitCodesAndAnExample) {
    const auto r = run_program(build_dir() / "coursekit", {.args = {"--help"}});
    for (const char* part : {"config.yml", "platform.yml", "functions/", "seal.key", "NO_COLOR", "TERM",
                             "XDG_CONFIG_HOME", "COURSEKIT_ALLOW_CORE_DUMPS", "--forget", "--debug[=LEVEL]",
                             "--color=WHEN", "coursekit help COMMAND", "退出状态:\n  0 ", "\n  1 ", "\n  2 ",
                             "\n  130 ", "按 Ctrl-C 中断", "示例:\n  cd ~/coursekit && coursekit --debug=INFO\n"})
        EXPECT_THAT(r.out, HasSubstr(part));
}

// As curl -V does: every library the program runs with, by name and version, then the licence.
TEST(CommandLine, VersionNamesTheLibrariesAndTheLicence) {
    const Workspace ws;
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"TERM", "xterm"}}, {"--version"});
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string out = t.output();
    EXPECT_THAT(out, ::testing::StartsWith("coursekit " COURSEKIT_VERSION " ("));  // no clearing
    for (const char* library : {"libcurl", "OpenSSL", "libxml2", "yaml-cpp", "RE2", "libsodium", "nettle", "libpsl",
                                "zlib", "brotli", "CLI11", "nlohmann_json", "Python", "pybind11"})
        EXPECT_THAT(out, ::testing::ContainsRegex(std::string(" ") + library + "/[0-9]+(\\.[0-9]+)*")) << library;
    EXPECT_THAT(out, HasSubstr("\r\n插件隔离: "));  // how plug-ins run, before the licence
    // a build of the source tree names the copyright in its build folder, not an installed one
    EXPECT_THAT(out, ::testing::EndsWith("许可: MIT，版权所有 (c) the coursekit authors；所用各库的许可与声明见 " +
                                         (build_dir() / "debian" / "copyright").string() + "\r\n"));
    EXPECT_TRUE(fs::is_regular_file(build_dir() / "debian" / "copyright"));
    EXPECT_THAT(out, Not(HasSubstr("回车")));  // no prompt
}

// Each command of the parser is in the help, and each is a word of the shells' completion: a
// command added later needs neither a line of help nor a line of completion of its own.
TEST(CommandLine, TheHelpAndTheCompletionListEveryCommandOfTheParser) {
    const auto help = run_program(build_dir() / "coursekit", {.args = {"help"}});
    const auto words = run_program(build_dir() / "coursekit", {.args = {"--completion-words"}});
    ASSERT_EQ(words.exit_code, 0) << words.err;
    const auto commands = help.out.substr(help.out.find("命令:\n"));
    for (const char* command : {"run", "list", "help"}) {
        EXPECT_THAT(commands, ::testing::ContainsRegex(std::string("\n  ") + command + " +[^ ]")) << command;
        EXPECT_THAT("\n" + words.out, HasSubstr(std::string("\n") + command + "\t")) << command;
    }
    for (const char* option : {"--help\t", "--version\t", "--debug\t", "--color=\t", "--forget\t", "-C\t"})
        EXPECT_THAT(words.out, HasSubstr(option));
    EXPECT_THAT(words.out, Not(HasSubstr("--completion-words")));  // the hidden one stays hidden
    const auto levels = run_program(build_dir() / "coursekit", {.args = {"--completion-words=--debug"}});
    EXPECT_EQ(levels.out, "TRACE\nDEBUG\nINFO\nSUCCESS\nWARNING\nERROR\nCRITICAL\n");
    const auto run = run_program(build_dir() / "coursekit", {.args = {"--completion-words=run"}});
    EXPECT_THAT(run.out, HasSubstr("--json\t"));
}

// The system's reason for a failure is said in the program's language, with no English inside.
TEST(CommandLine, TheSystemsReasonIsChinese) {
    for (const auto& [dir, reason] : std::vector<std::pair<std::string, std::string>>{
             {"/nonexistent", "没有这个文件或文件夹"}, {"/etc/hostname", "路径中有一部分不是文件夹"}}) {
        const auto r = run_program(build_dir() / "coursekit", {.args = {"-C", dir, "list"}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "coursekit: 无法进入 -C 给出的文件夹 " + dir + ": " + reason + "\n");
    }
}

// Output that could not be written is a failure, named on standard error; not a success.
struct LostOutput {
    const char* name;
    std::vector<std::string> args;
    friend void PrintTo(const LostOutput& l, std::ostream* os) { *os << l.name; }
};

class OutputToAFullDevice : public ::testing::TestWithParam<LostOutput> {};

TEST_P(OutputToAFullDevice, FailsWithAMessage) {
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < GetParam().args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
    std::vector<std::string> args{"-c", command + " >/dev/full", (build_dir() / "coursekit").string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto full = run_program("/bin/sh", {.args = args});
    EXPECT_EQ(full.exit_code, 1) << full.err;
    EXPECT_EQ(full.err, "coursekit: 无法写入标准输出: 磁盘空间已满\n");
    args[1] = command + " >/dev/null";  // the same, written
    EXPECT_EQ(run_program("/bin/sh", {.args = args}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputToAFullDevice,
                         ::testing::Values(LostOutput{"Help", {"--help"}}, LostOutput{"HelpCommand", {"help", "run"}},
                                           LostOutput{"Version", {"--version"}}),
                         [](const auto& info) { return info.param.name; });

// --debug turns the developer log on for the run; config.yml says off before and after.
struct DebugRun {
    const char* name;
    std::vector<std::string> args;
    bool debug_lines;  // DEBUG records of the developer log
    bool info_lines;   // its INFO records
    friend void PrintTo(const DebugRun& d, std::ostream* os) { *os << d.name; }
};

class DebugOption : public ::testing::TestWithParam<DebugRun> {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_P(DebugOption, ShowsTheDeveloperLogAndSavesTheFileAsItSays) {
    const Workspace ws(test_config(""));  // developer log off in the file
    const std::string before = ws.config();
    const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(),
                                                           .input = signed_in + "2\n",
                                                           .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}},
                                                           .args = GetParam().args});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(" | DEBUG | ") != std::string::npos, GetParam().debug_lines) << r.out;
    EXPECT_EQ(r.out.find(" - Developer log on, minimum level ") != std::string::npos, GetParam().info_lines) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 "));
    const ConfigNode saved = load_yaml_file(ws.dir / "config.yml");
    EXPECT_EQ(*saved.find("GloConfig")->find("debug"),
              *parse_yaml(before, "config.yml").find("GloConfig")->find("debug"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugOption,
                         ::testing::Values(DebugRun{"Without", {}, false, false},
                                           DebugRun{"AloneIsDebug", {"--debug"}, true, true},
                                           DebugRun{"WithALevelName", {"--debug=INFO"}, false, true},
                                           DebugRun{"WithASeverityNumber", {"--debug=20"}, false, true},
                                           DebugRun{"WithTheLevelApart", {"--debug", "INFO"}, false, true}),
                         [](const auto& info) { return info.param.name; });

// --- forgetting the saved sign-in -------------------------------------------------------------

TEST(Forget, RemovesTheSavedCookieAndNothingElse) {
    const Workspace ws;
    std::string config = ws.config();
    config.replace(config.find("cookie: \"\""), 10, "cookie: sealed:v1:AAAA");
    write_file(ws.dir / "config.yml", config + "Extra:\n  kept: [1, 2]\n");
    ConfigNode expected = load_yaml_file(ws.dir / "config.yml");
    expected.find("UserData")->erase("cookie");

    const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .args = {"--forget"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "已从 " + (ws.dir / "config.yml").string() + " 删除保存的 Cookie，下次启动时需要重新登录\n");
    EXPECT_EQ(load_yaml_file(ws.dir / "config.yml"), expected);
    for (const auto& entry : fs::directory_iterator(ws.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);

    const auto again = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .args = {"--forget"}});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_THAT(again.out, HasSubstr("中没有保存的 Cookie，无需删除"));
}

// An empty or null cookie, as the example file has it, is no saved cookie: nothing to remove,
// and the file is not rewritten.
TEST(Forget, WithNothingSavedSaysSoAndLeavesTheFile) {
    for (const std::string none : {"cookie: \"\"", "cookie:", "cookie: ~", "no-cookie: 1"}) {
        const Workspace ws;
        std::string config = ws.config();
        config.replace(config.find("cookie: \"\""), 10, none);
        write_file(ws.dir / "config.yml", config);
        const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .args = {"--forget"}});
        EXPECT_EQ(r.exit_code, 0) << none << r.err;
        EXPECT_EQ(r.out, (ws.dir / "config.yml").string() + " 中没有保存的 Cookie，无需删除\n") << none;
        EXPECT_EQ(ws.config(), config) << none;
    }
}

// The removal is a save like any other: a file that the next start would refuse is named so and
// left as it was.
TEST(Forget, GoesThroughTheChecksOfTheSave) {
    const Workspace ws;
    std::string config = ws.config();
    config.replace(config.find("cookie: \"\""), 10, "cookie: sealed:v1:AAAA");
    config += "Extra: 1\n";
    config.replace(config.find("timeout: 10"), 11, "timeout: soon");
    write_file(ws.dir / "config.yml", config);
    const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .args = {"--forget"}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("无法删除保存的 Cookie: "));
    EXPECT_THAT(r.err, HasSubstr("GloConfig → timeout 应为秒数"));
    EXPECT_THAT(r.err, HasSubstr("下次启动时会被拒绝"));
    EXPECT_EQ(ws.config(), config);
}

TEST(Forget, WithoutAConfigFileSaysWhatToDo) {
    const TempDir dir;
    const auto r = run_program(build_dir() / "coursekit", {.cwd = dir.path(), .args = {"--forget"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("找不到 config.yml（在 " + dir.path().string() + " 中查找）"));
    // The program of a build tree names the source tree's example, and its README.
    EXPECT_THAT(r.err, HasSubstr("cp " + (source_dir() / "config.example.yml").string() + " config.yml（说明见 " +
                                 (source_dir() / "README.md").string() + "）"));
}

TEST(Forget, ABrokenConfigFileIsNamedWithItsValuesShownAsText) {
    const TempDir dir;
    write_file(dir / "config.yml", "UserData:\n  cookie: !!int \"\\e]0;title\\a\"\n");
    const auto r = run_program(build_dir() / "coursekit", {.cwd = dir.path(), .args = {"--forget"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("无法删除保存的 Cookie: "));
    EXPECT_THAT(r.err, HasSubstr("\\x1b]0;title\\x07"));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// --- messages that say what to do next ------------------------------------------------------

TEST(NextSteps, AMissingPlatformFileSaysWhatItIsAndWhereTheTemplateIs) {
    const Workspace ws;
    fs::remove(ws.dir / "platform.yml");
    const auto r = ws.run("\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("找不到 platform.yml（在 " + ws.path().string() + " 中查找）"));
    EXPECT_THAT(r.err, HasSubstr("平台的服务设置"));
    EXPECT_THAT(r.err, HasSubstr("cp " + (source_dir() / "platform.example.yml").string() + " platform.yml"));
}

TEST(NextSteps, ThePlatformTemplateHasEveryKeyAndReads) {
    const auto example = read_file(source_dir() / "platform.example.yml");
    for (const char* key : {"passport:", "portal:", "personal_space:", "course:", "statistics:", "study_log:",
                            "login_key:", "login_path:", "chapter_block_class:", "course_list_filter_key:", "ca_file:"})
        EXPECT_THAT(example, HasSubstr(key));
    EXPECT_NO_THROW(load_service_settings(source_dir() / "platform.example.yml"));
}

TEST(NextSteps, SaveAndLeaveSaysWhereItSaved) {
    install_test_accounts();
    const Workspace ws;
    const auto r = ws.run(signed_in + "2\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 " + (ws.dir / "config.yml").string() + "\n"));
}

// --- at a terminal ---------------------------------------------------------------------------

struct Screen {
    const char* name;
    std::map<std::string, std::string> env;
    bool clears;
    bool colours;
    bool any_escape;
    friend void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }
};

class AtATerminal : public ::testing::TestWithParam<Screen> {
protected:
    void SetUp() override { install_test_accounts(); }
};

// Signs in and leaves at a terminal; the course list answers late, so that the wait shows.
TEST_P(AtATerminal, WritesOnlyTheEscapesTheTerminalTakes) {
    const Workspace ws;
    server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list", [](const local::Request&) {
        local::Answer a = local::Answer::html("<ul id='courseList'></ul>");
        a.delay = std::chrono::milliseconds(1600);
        return a;
    });
    auto env = GetParam().env;
    env["XDG_CONFIG_HOME"] = ws.xdg().string();
    TerminalSession t(build_dir() / "coursekit", ws.path(), env);
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    t.type(std::string(demo_account.password) + "\n");
    const int status = t.wait();  // an empty course list ends the program
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
    const std::string& out = t.output();
    EXPECT_EQ(out.find("\x1b[H\x1b[2J") != std::string::npos, GetParam().clears) << out;
    EXPECT_EQ(out.find("\x1b[1m") != std::string::npos, GetParam().colours) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, GetParam().any_escape) << out;
    EXPECT_THAT(out, Not(HasSubstr("\x1b[3J")));  // the scrollback stays
    // the wait showed, and was erased before the next line
    EXPECT_THAT(out, HasSubstr(" 正在等待平台的应答 1."));
    EXPECT_THAT(out, ::testing::ContainsRegex("\r {20,}\r[0-9:]{8} \\| SUCCESS \\| 课程读取成功|\r {20,}\r\x1b\\[32m"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtATerminal,
    ::testing::Values(Screen{"ColourTerminal", {{"TERM", "xterm"}}, true, true, true},
                      Screen{"NoColor", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, false, true},
                      Screen{"EmptyNoColorIsUnset", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, true, true},
                      Screen{"DumbTerminal", {{"TERM", "dumb"}}, false, false, false}),
    [](const auto& info) { return info.param.name; });

// --color=always colours a pipe too, --color=never not even a terminal; both before NO_COLOR.
struct ColourRun {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool at_terminal;
    bool colours;
    friend void PrintTo(const ColourRun& c, std::ostream* os) { *os << c.name; }
};

class ColourOption : public ::testing::TestWithParam<ColourRun> {
protected:
    void SetUp() override { install_test_accounts(); }
};

// Signed in as the account without courses, which ends the program after a SUCCESS line.
TEST_P(ColourOption, DecidesBeforeTheTerminalAndNoColor) {
    const Workspace ws;
    const auto& c = GetParam();
    auto env = c.env;
    env["XDG_CONFIG_HOME"] = ws.xdg().string();
    std::string out;
    if (c.at_terminal) {
        TerminalSession t(build_dir() / "coursekit", ws.path(), env, c.args);
        ASSERT_TRUE(reach_password_prompt(t, empty_account));
        t.type(std::string(empty_account.password) + "\n");
        t.wait();
        out = t.output();
    } else {
        const auto r = run_program(
            build_dir() / "coursekit",
            {.cwd = ws.path(), .input = "\n" + password_answers(empty_account), .env = env, .args = c.args});
        out = r.out + r.err;
    }
    EXPECT_THAT(out, HasSubstr("SUCCESS"));
    EXPECT_EQ(out.find("\x1b[32m") != std::string::npos, c.colours) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourOption,
    ::testing::Values(ColourRun{"AlwaysInAPipe", {"--color=always"}, {{"TERM", "xterm"}}, false, true},
                      ColourRun{"AlwaysOverNoColor", {"--color=always"}, {{"NO_COLOR", "1"}}, false, true},
                      ColourRun{"AutoInAPipe", {"--color=auto"}, {{"TERM", "xterm"}}, false, false},
                      ColourRun{"NeverAtATerminal", {"--color=never"}, {{"TERM", "xterm"}}, true, false},
                      ColourRun{"AutoAtATerminal", {"--color", "auto"}, {{"TERM", "xterm"}}, true, true}),
    [](const auto& info) { return info.param.name; });

TEST(WaitFeedback, NeverInAPipe) {
    install_test_accounts();
    server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list", [](const local::Request&) {
        local::Answer a = local::Answer::html("<ul id='courseList'></ul>");
        a.delay = std::chrono::milliseconds(1600);
        return a;
    });
    const Workspace ws;
    const auto r = ws.run(signed_in);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("正在等待平台的应答")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\r")));
}

class SecretsAtATerminal : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }
    // Runs up to the cookie prompt with echo off.
    void reach_cookie_prompt(TerminalSession& t) {
        ASSERT_TRUE(t.expect("回车确认后正式使用本软件:"));
        t.type("\n");
        ASSERT_TRUE(t.expect("请输入序号(直接回车默认 1):"));
        t.type("2\n");
        ASSERT_TRUE(t.expect("请输入账号的Cookie:"));
        ASSERT_TRUE(t.wait_for_modes(false));
    }
    Workspace ws{test_config("DEBUG")};
};

// Past the terminal's own line limit of about 4 KB. The local platform takes headers of up to
// 8 KB, so the cookie stays under that; the password, sent in the body, goes to 16 KB.
TEST_F(SecretsAtATerminal, ACookiePastTheTerminalsLineLimitIsReadWhole) {
    const std::string cookie = session_cookie(demo_account) + "pad=" + std::string(6 << 10, 'p') + ";";
    server().clear_requests();
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    reach_cookie_prompt(t);
    t.type(cookie + "\n");
    ASSERT_TRUE(t.expect("登录成功")) << t.output().substr(0, 2000);
    EXPECT_THAT(t.output(), HasSubstr("(" + std::to_string(cookie.size()) + " 个字符，已隐藏)"));
    bool sent_whole = false;
    for (const auto& r : server().requests()) sent_whole |= r.header("Cookie") == cookie;
    EXPECT_TRUE(sent_whole);
    EXPECT_THAT(t.output(), Not(HasSubstr(std::string(64, 'p'))));  // never echoed
}

TEST_F(SecretsAtATerminal, ASecretOfSixteenKilobytesIsReadWhole) {
    std::string secret;
    for (int i = 0; secret.size() < (16u << 10); ++i) secret += "s" + std::to_string(i);
    ws.add_plugin("secret.so", "tp_secret");
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:"));
    t.type("1\n\n");
    ASSERT_TRUE(t.expect("秘密:"));
    ASSERT_TRUE(t.wait_for_modes(false));
    t.type(secret + "\n");
    ASSERT_TRUE(t.expect("秘密长度 " + std::to_string(secret.size()) + "，散列 " +
                         std::to_string(std::hash<std::string>{}(secret))))
        << t.output().substr(t.output().size() > 600 ? t.output().size() - 600 : 0);
    EXPECT_THAT(t.output(), Not(HasSubstr(secret.substr(1000, 64))));
}

TEST_F(SecretsAtATerminal, EchoStaysOffAcrossAStopAndContinue) {
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    const tcflag_t original = t.local_modes();  // the program has not touched the terminal yet
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    const std::string password = demo_account.password;
    t.type(password.substr(0, 4));
    t.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(t.wait_for_stop()) << "the program did not stop";
    EXPECT_EQ(t.local_modes(), original) << "the terminal was not given back while stopped";
    t.set_echo(true);   // the shell's own modes while the job is stopped
    t.signal(SIGCONT);  // fg
    ASSERT_TRUE(t.wait_for_modes(false)) << "echo came back on after the continue";
    t.type(password.substr(4) + "\n");
    ASSERT_TRUE(t.expect("登录成功")) << t.output();
    EXPECT_THAT(t.output(), Not(HasSubstr(password.substr(4))));
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:"));
    t.type("2\n");
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
    EXPECT_EQ(t.local_modes(), original);
}

TEST_F(SecretsAtATerminal, LineEditingKeysStillWorkWithoutTheTerminalsOwn) {
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    reach_cookie_prompt(t);
    // a wrong start killed with Ctrl-U, a typo erased with DEL, then the real cookie
    t.type("wrong\x15" + session_cookie(demo_account) + "x\x7f\n");
    ASSERT_TRUE(t.expect("登录成功")) << t.output();
}

TEST_F(SecretsAtATerminal, EndOfInputAtTheSecretPromptEndsTheProgram) {
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    const std::string before = ws.config();
    reach_cookie_prompt(t);
    t.type("\x04");  // Ctrl-D on an empty line
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << t.output();
    EXPECT_THAT(t.output(), HasSubstr("输入已结束，程序退出，未保存任何设置"));
    EXPECT_EQ(ws.config(), before);
}

}  // namespace
}  // namespace coursekit
