// `coursekit run`, `coursekit list` and -C: the program for scripts and cron, against the local
// platform, each exit status as the help and docs/usage.md give it.
#include "Workspace.h"
#include "support/LibcurlList.h"

#include <coursekit/console.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <csignal>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* comment_line = "# coursekit 的设置";  // gone once the program rewrote the file

std::string config_with_cookie(const std::string& value, bool auto_sign = true) {
    std::string c = test_config("");
    c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + value + "\"");
    if (!auto_sign) c.replace(c.find("auto-sign: true"), 15, "auto-sign: false");
    return c;
}

// A workspace whose config.yml holds a live session of `account`, sealed as a save leaves it.
struct SignedInWorkspace : Workspace {
    explicit SignedInWorkspace(const TestAccount& account = demo_account) {
        write_file(dir / "config.yml", config_with_cookie(seal(session_cookie(account))));
        env.insert(python_leak_options());
    }
    void add_sample(const std::string& file) const { fs::copy_file(sample_path(file), dir / "functions" / file); }
    static fs::path sample_path(const std::string& file) {
        return file.ends_with(".py") ? source_dir() / "plugins" / file : build_dir() / "plugins" / file;
    }
    RunResult command(std::vector<std::string> args, const std::string& input = "",
                      std::optional<fs::path> cwd = std::nullopt) const {
        auto environment = env;
        environment["XDG_CONFIG_HOME"] = xdg().string();
        return run_program(build_dir() / "coursekit",
                           {.cwd = cwd.value_or(path()), .input = input, .env = environment, .args = std::move(args)});
    }
};

class Unattended : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_F(Unattended, RunSignsInWithTheSavedCookieRunsThePluginAndSaves) {
    SignedInWorkspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    const auto r = ws.command({"run", "probe"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 10001 有 4 门课程"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 " + (ws.dir / "config.yml").string()));
    // Nobody is there: no instructions to confirm, no menu, no question.
    EXPECT_THAT(r.out, Not(HasSubstr("回车确认后正式使用本软件")));
    EXPECT_THAT(r.out, Not(HasSubstr("菜单")));
    EXPECT_THAT(r.out, Not(HasSubstr("请输入")));
    const std::string saved = ws.config();
    EXPECT_THAT(saved, Not(HasSubstr(comment_line)));
    EXPECT_THAT(saved, HasSubstr("cookie: sealed:v1:"));
    // The saved session still signs in: the next run needs nobody either.
    EXPECT_EQ(ws.command({"run", "probe.so"}).exit_code, 0);
}

struct StatusCase {
    const char* name;
    std::string config;  // "live", "none", "off", "expired", "undecryptable", "no-platform", "no-course"
    // entry, and a test plug-in variant, a sample's file, or "py:" and a Python module's text
    std::vector<std::pair<std::string, std::string>> plugins;
    std::vector<std::string> args;
    int status;
    std::string line;  // on standard output or standard error
    bool saved;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class RunStatus : public Unattended, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RunStatus, TellsTheOutcomeApart) {
    const auto& c = GetParam();
    SignedInWorkspace ws(c.config == "no-course" ? empty_account : demo_account);
    if (c.config == "none") write_file(ws.dir / "config.yml", config_with_cookie(""));
    if (c.config == "off")
        write_file(ws.dir / "config.yml", config_with_cookie(ws.seal(session_cookie(demo_account)), false));
    if (c.config == "expired")
        write_file(ws.dir / "config.yml", config_with_cookie(ws.seal("_uid=10001; fid=314; vc3=expired")));
    if (c.config == "undecryptable")
        write_file(ws.dir / "config.yml", config_with_cookie("sealed:v1:" + std::string(68, 'A')));
    if (c.config == "no-platform") fs::remove(ws.dir / "platform.yml");
    for (const auto& [entry, source] : c.plugins) {
        if (source.starts_with("py:"))
            write_file(ws.dir / "functions" / entry, source.substr(3));
        else if (source.find('.') != std::string::npos)
            fs::copy_file(SignedInWorkspace::sample_path(source), ws.dir / "functions" / entry);
        else
            ws.add_plugin(entry, source);
    }
    const std::string before = ws.config();
    const auto r = ws.command(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.line));
    EXPECT_EQ(ws.config() != before, c.saved);
    // A password is never asked for, whatever went wrong.
    EXPECT_THAT(r.out, Not(HasSubstr("请输入您的")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunStatus,
    ::testing::Values(
        StatusCase{"Done", "live", {{"probe.so", "tp_probe"}}, {"run", "probe"}, 0, "探针运行第 1 次", true},
        StatusCase{"NoCourse",
                   "no-course",
                   {{"probe.so", "tp_probe"}},
                   {"run", "probe"},
                   0,
                   "读取到您没有可执行的课程",
                   false},
        StatusCase{"CannotStart",
                   "no-platform",
                   {{"probe.so", "tp_probe"}},
                   {"run", "probe"},
                   1,
                   "coursekit: 启动失败: ",
                   false},
        StatusCase{"UnknownEntry",
                   "live",
                   {{"probe.so", "tp_probe"}},
                   {"run", "nothing"},
                   2,
                   "中没有名为 \"nothing\" 的插件（coursekit list 列出全部插件）",
                   false},
        StatusCase{"EntryTwoShare",
                   "live",
                   {{"course_list.so", "course_list.so"}, {"course_list.py", "course_list.py"}},
                   {"run", "course_list"},
                   2,
                   "\"course_list\" 可以指 ",
                   false},
        StatusCase{"NoEntry", "live", {}, {"run"}, 2, "缺少插件名 ENTRY", false},
        StatusCase{"UnknownOption",
                   "live",
                   {{"probe.so", "tp_probe"}},
                   {"run", "--bogus", "probe"},
                   2,
                   "coursekit: 不认识的参数: --bogus\n用 --help 查看用法",
                   false},
        StatusCase{
            "NoSavedCookie",
            "none",
            {{"probe.so", "tp_probe"}},
            {"run", "probe"},
            3,
            "coursekit: 无法自动登录: config.yml 中没有保存的 Cookie，请在控制台运行 coursekit 重新登录并保存设置",
            false},
        StatusCase{"AutoSignOff",
                   "off",
                   {{"probe.so", "tp_probe"}},
                   {"run", "probe"},
                   3,
                   "无法自动登录: config.yml 中 UserData → auto-sign 未开启",
                   false},
        StatusCase{"CookieExpired",
                   "expired",
                   {{"probe.so", "tp_probe"}},
                   {"run", "probe"},
                   3,
                   "coursekit: 无法自动登录: 本地Cookie已失效，请在控制台运行 coursekit 重新登录并保存设置",
                   false},
        StatusCase{"CookieCannotBeUnsealed",
                   "undecryptable",
                   {{"probe.so", "tp_probe"}},
                   {"run", "probe"},
                   3,
                   "无法自动登录: 保存的 Cookie 无法解密",
                   false},
        StatusCase{
            "PluginRaises",
            "live",
            {{"fail.so", "tp_fail"}},
            {"run", "fail"},
            4,
            "| ERROR | 功能“故障”（functions/fail.so）运行失败: probe failure inside run（用 --debug 启动可看到详情）",
            false},
        StatusCase{"PythonPluginRaises",
                   "live",
                   {{"bad.py",
                     "py:disName = '坏'\nauthor = 't'\ndescription = 'd'\n"
                     "def run(user, log):\n    raise ValueError('坏了')\n"}},
                   {"run", "bad"},
                   4,
                   "| ERROR | 功能“坏”（functions/bad.py）运行失败: ValueError: 坏了",
                   false},
        StatusCase{"PluginThrowsOddly",
                   "live",
                   {{"odd.so", "tp_fail_oddly"}},
                   {"run", "odd"},
                   4,
                   "| ERROR | 功能“怪异故障”（functions/odd.so）运行失败: 抛出的不是错误对象",
                   false},
        StatusCase{"PluginWithoutRun",
                   "live",
                   {{"norun.so", "tp_no_run"}},
                   {"run", "norun"},
                   4,
                   "| ERROR | 功能“无运行”（functions/norun.so）运行失败: 没有 run",
                   false},
        StatusCase{"PluginDoesNotLoad",
                   "live",
                   {{"old.so", "tp_old_abi"}},
                   {"run", "old"},
                   4,
                   "| ERROR | 功能“old.so”（functions/old.so）运行失败: 无法加载（原因见上）",
                   false},
        StatusCase{"CourseNumberNamesNone",
                   "live",
                   {{"study_statistics.so", "study_statistics.so"}},
                   {"run", "study_statistics", "9"},
                   4,
                   "没有序号为 \"9\" 的课程，当前账号的课程序号为 1 到 4",
                   false},
        // The sample asks for a course when no argument names one, and input has ended.
        StatusCase{"InputEnded",
                   "live",
                   {{"chapter_tree.so", "chapter_tree.so"}},
                   {"run", "chapter_tree"},
                   5,
                   "| ERROR | 输入已结束，程序退出，未保存任何设置",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk (RLIMIT_FSIZE under the new file's size) after the plug-in ran.
TEST_F(Unattended, ASaveThatFailsAfterThePlugInRanHasAStatusOfItsOwn) {
    SignedInWorkspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    write_file(ws.dir / "config.yml", ws.config() + "Extra:\n  notes: " + std::string(256 << 10, 'x') + "\n");
    const std::string before = ws.config();
    auto environment = ws.env;
    environment["XDG_CONFIG_HOME"] = ws.xdg().string();
    const auto r =
        run_program(build_dir() / "coursekit",
                    {.cwd = ws.path(), .env = environment, .args = {"run", "probe"}, .file_size_limit = 128u << 10});
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("探针运行第 1 次"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 设置无法保存到 " + (ws.dir / "config.yml").string() + ": "));
    EXPECT_EQ(ws.config(), before);
}

// A plug-in leaves the tree in a state that the next start would refuse: the save refuses it
// instead, names why, and leaves the file that the program wrote as it was, so that the next
// start and --forget still read it.
struct Unsavable {
    const char* name;
    const char* change;  // Python, run on GloConfig.data as `data`
    std::string why;     // after "设置无法保存到 FILE: "; "…" stands for a part left unchecked
    friend void PrintTo(const Unsavable& c, std::ostream* os) { *os << c.name; }
};

class UnsavableSettings : public Unattended, public ::testing::WithParamInterface<Unsavable> {};

TEST_P(UnsavableSettings, AreRefusedAndTheFileStaysReadable) {
    SignedInWorkspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    ASSERT_EQ(ws.command({"run", "probe"}).exit_code, 0);  // config.yml as the program writes it
    write_file(ws.dir / "functions" / "change.py",
               std::string("from config import GloConfig\ndisName = '改设置'\nauthor = 'a'\ndescription = 'd'\n"
                           "def run(user, log):\n    data = GloConfig.data\n    ") +
                   GetParam().change + "\n");
    const std::string before = ws.config();
    const auto r = ws.command({"run", "change"});
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    const std::string file = (ws.dir / "config.yml").string();
    std::string why = GetParam().why;
    if (const auto at = why.find("{file}"); at != std::string::npos) why.replace(at, 6, file);
    const auto gap = why.find("…");  // what comes between depends on the session cookie's length
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 设置无法保存到 " + file + ": " + why.substr(0, gap))) << r.out;
    if (gap != std::string::npos) {
        EXPECT_THAT(r.out, HasSubstr(why.substr(gap + std::string("…").size())));
    }
    EXPECT_THAT(r.out, HasSubstr("。该文件保持原样，没有改动\n"));
    EXPECT_EQ(ws.config(), before);
    EXPECT_EQ(ws.command({"run", "probe"}).exit_code, 0);  // the next start reads it and signs in
    const auto forgotten = ws.command({"--forget"});
    EXPECT_EQ(forgotten.exit_code, 0) << forgotten.err;
    EXPECT_THAT(forgotten.out, HasSubstr(" 删除保存的 Cookie，下次启动时需要重新登录"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsavableSettings,
    ::testing::Values(Unsavable{"LargerThanReadingAllows", "data['notes'] = 'x ' * 700000",
                                "无法写入 {file}: 要写入的内容有 1…KiB，大于读取时允许的 1024 KiB。"},
                      Unsavable{"ASettingOfTheWrongType", "data['GloConfig']['timeout'] = 'soon'",
                                "config.yml: GloConfig → timeout 应为秒数，实际为文本 \"soon\"，下次启动时会被拒绝"},
                      Unsavable{"ADeveloperLogLevelThatStartRefuses",
                                "data['GloConfig']['debug'] = {'enable': True, 'level': 'LOUD'}",
                                "config.yml: GloConfig → debug → level 应为级别名"},
                      Unsavable{"AValueThatWouldReadBackChanged", "data['mine'] = {'note': 'a\\uFDDB\\nb'}",
                                "无法写入 {file}: mine → note 的值会变: 第 2 字节处的 U+FDDB 会读回为 U+FFFD"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Unattended, APlugInThatCrashesIsNamedAndTheRunEndsByTheSignal) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "UBSan ends the program at the null store, before it can crash";
#endif
    SignedInWorkspace ws;
    ws.add_plugin("null.so", "tp_null");
    const std::string before = ws.config();
    const auto r = ws.command({"run", "null"});
    EXPECT_EQ(r.signal, SIGSEGV) << r.out << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("coursekit: 功能“空指针”（functions/null.so）崩溃（SIGSEGV，非法内存访问），程序结束\n"));
    EXPECT_EQ(ws.config(), before);
}

// The Windows and portable builds are held to the same list (WineTest, clean-root).
TEST_F(Unattended, TheSystemBuildsLibcurlOffersWhatEveryBuildDoes) {
    SignedInWorkspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    const auto r = ws.command({"--debug", "run", "probe"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(libcurl_shortfall(r.out, "linux"), "") << r.out;
}

// A plug-in that handles faults on a guard page of its own, with a handler installed at load: the
// crash notice leaves the fault to it, and names only the crash that its handler passes on.
TEST_F(Unattended, APlugInsOwnFaultHandlerDoesItsWorkAndOnlyWhatItPassesOnIsNamed) {
    SignedInWorkspace ws;
    ws.add_plugin("guard.so", "tp_guard_page");
    ws.add_plugin("guard_null.so", "tp_guard_then_null");
    const auto handled = ws.command({"run", "guard"});
    EXPECT_EQ(handled.exit_code, 0) << handled.out << handled.err;
    EXPECT_THAT(handled.out, HasSubstr("保护页的访问已处理 1 次"));
    EXPECT_THAT(handled.err, Not(HasSubstr("崩溃")));

    const auto crashed = ws.command({"run", "guard_null"});
    EXPECT_THAT(crashed.out, HasSubstr("保护页的访问已处理 1 次"));
    EXPECT_EQ(crashed.signal, SIGSEGV) << crashed.out << crashed.err;
    EXPECT_THAT(
        crashed.err,
        HasSubstr("coursekit: 功能“保护页”（functions/guard_null.so）崩溃（SIGSEGV，非法内存访问），程序结束\n"));
}

TEST_F(Unattended, ThePluginReadsItsQuestionsFromStandardInputAndItsArguments) {
    SignedInWorkspace ws;
    ws.add_sample("study_statistics.so");
    ws.add_sample("chapter_tree.so");
    const auto asked = ws.command({"run", "chapter_tree"}, "2\n");
    EXPECT_EQ(asked.exit_code, 0) << asked.out << asked.err;
    EXPECT_THAT(asked.out, HasSubstr("《大学英语》的章节"));
    const auto given = ws.command({"run", "study_statistics", "4"});
    EXPECT_EQ(given.exit_code, 0) << given.out << given.err;
    EXPECT_THAT(given.out, HasSubstr("《程序设计基础》的学习统计"));
    EXPECT_THAT(given.out, Not(HasSubstr("请输入课程序号")));
}

TEST_F(Unattended, APythonPlugInSeesItsArgumentsAndTheFormatAsked) {
    SignedInWorkspace ws;
    write_file(ws.dir / "functions" / "args.py",
               "import coursekit\ndisName = '参数'\nauthor = 't'\ndescription = 'd'\n"
               "def run(user, log):\n"
               "    log.warning(f'{coursekit.report_format()} {coursekit.plugin_arguments()!r}')\n");
    const auto text = ws.command({"run", "args", "2", "--", "-x", "三"});
    EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
    EXPECT_THAT(text.out, HasSubstr("| WARNING | text ['2', '-x', '三']\n"));
    const auto json = ws.command({"run", "--json", "args"});
    EXPECT_EQ(json.exit_code, 0) << json.out << json.err;
    EXPECT_THAT(json.err, HasSubstr("| WARNING | json []\n"));
}

// What python/coursekit.pyi's record type `type` finds wrong in the JSON text (empty: nothing).
std::string shape_problems(const std::string& type, const std::string& json) {
    const TempDir dir;
    write_file(dir / "value.json", json);
    const auto r = run_program("/usr/bin/python3", {.args = {(source_dir() / "tests/support/check_shapes.py").string(),
                                                             (source_dir() / "python/coursekit.pyi").string(), type,
                                                             (dir / "value.json").string()}});
    return r.exit_code == 0 ? std::string() : r.out + r.err + "(status " + std::to_string(r.exit_code) + ")";
}

// The records a plug-in receives have the shapes the stub gives them.
TEST_F(Unattended, TheRecordsAPlugInReceivesHaveTheStubsShapes) {
    SignedInWorkspace ws;
    write_file(ws.dir / "functions" / "records.py",
               "import coursekit, json\ndisName = '记录'\nauthor = 't'\ndescription = 'd'\n"
               "def run(user, log):\n"
               "    c = user.course_list[0]\n"
               "    print(json.dumps([c.get_progress_data(), c.get_count_log()]))\n");
    const auto r = ws.command({"run", "--json", "records"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto records = nlohmann::json::parse(r.out);
    EXPECT_EQ(records[0].size(), 2u) << records;
    EXPECT_EQ(shape_problems("ProgressData", records[0].dump()), "");
    EXPECT_TRUE(records[1].is_number_integer()) << records;
    EXPECT_EQ(shape_problems("VisitCount", records[1].dump()), "");
    // and the checker tells a wrong shape apart
    EXPECT_NE(shape_problems("ProgressData", R"([{"name": 1}])"), "");
}

// Each sample's --json document, read back: standard output is the document and nothing else.
struct JsonCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    std::size_t courses;
    const char* shape;  // the stub's record type of the document
    friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
};

class JsonReport : public Unattended, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonReport, IsOneDocumentOnStandardOutput) {
    const auto& c = GetParam();
    SignedInWorkspace ws;
    ws.add_sample(c.file);
    std::vector<std::string> args{"run", "--json", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = ws.command(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto document = nlohmann::json::parse(r.out);  // throws on anything but one document
    EXPECT_EQ(shape_problems(c.shape, r.out), "");
    ASSERT_TRUE(document.contains("courses")) << r.out;
    ASSERT_EQ(document["courses"].size(), c.courses) << r.out;
    // A run that went well leaves standard error, a cron job's error log, empty.
    EXPECT_EQ(r.err, "");
    const std::string first = document["courses"][0]["name"];
    EXPECT_EQ(first, c.args.empty() ? "高等数学（上）" : "程序设计基础");
    if (std::string(c.file).starts_with("course_list")) {
        EXPECT_EQ(document["count"], 4);
        EXPECT_EQ(document["open"], 3);
        EXPECT_EQ(document["courses"][2]["open"], false);
        EXPECT_EQ(document["courses"][2]["teacher"], "张老师");
    } else if (std::string(c.file) == "chapter_tree.so") {
        const auto& course = document["courses"][0];
        EXPECT_GT(course["tasks"].get<long long>(), 0);
        EXPECT_FALSE(course["units"].empty());
    } else if (std::string(c.file).starts_with("progress_overview")) {
        EXPECT_DOUBLE_EQ(document["courses"][0]["done_minutes"].get<double>(), 95.5);
        EXPECT_DOUBLE_EQ(document["courses"][0]["due_minutes"].get<double>(), 300);
        EXPECT_EQ(document["courses"][0]["tasks"], nlohmann::json({{"done", 1}, {"going", 0}, {"open", 1}}));
        EXPECT_EQ(document["courses"][2]["open"], false);
        EXPECT_FALSE(document["courses"][2].contains("done_minutes"));
        EXPECT_DOUBLE_EQ(document["due_minutes"].get<double>(), 300 + 240 + 600);
    } else {
        const auto& course = document["courses"][0];
        EXPECT_TRUE(course.contains("accumulated_minutes")) << course;
        EXPECT_TRUE(course.contains("total_minutes")) << course;
        EXPECT_TRUE(course["progress"].is_array()) << course;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, JsonReport,
    ::testing::Values(JsonCase{"CourseList", "course_list.so", {}, 4, "CourseListReport"},
                      JsonCase{"CourseListInPython", "course_list.py", {}, 4, "CourseListReport"},
                      JsonCase{"ChapterTreeOfEveryCourse", "chapter_tree.so", {}, 4, "ChapterTreeReport"},
                      JsonCase{"ChapterTreeOfOne", "chapter_tree.so", {"4"}, 1, "ChapterTreeReport"},
                      JsonCase{"StatisticsOfEveryCourse", "study_statistics.so", {}, 4, "StatisticsReport"},
                      JsonCase{"StatisticsOfOne", "study_statistics.so", {"4"}, 1, "StatisticsReport"},
                      JsonCase{"Overview", "progress_overview.so", {}, 4, "OverviewReport"},
                      JsonCase{"OverviewInPython", "progress_overview.py", {}, 4, "OverviewReport"}),
    [](const auto& info) { return std::string(info.param.name); });

// Course names of every kind a terminal acts on or a writer gets wrong, as the platform serves them.
const std::vector<std::string> hostile_names = {
    "删\x7f除",
    "心\u2764\uFE0F",
    "旗\U0001F1E8\U0001F1F3",
    "英\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
    "行\u2028分",
    "控\u009b2J",
    "反\u202e向",
    "引\"号\\斜",
};

std::string attribute(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

void serve_hostile_names() {
    std::string items;
    for (std::size_t k = 0; k < hostile_names.size(); ++k)
        items +=
            "<li><div><input class=\"courseId\" value=\"" + std::to_string(k) +
            "\"/><input class=\"clazzId\" value=\"2\"/></div><div><h3><a href=\"https://x/c?cpi=" + std::to_string(k) +
            "\"><span title=\"" + attribute(hostile_names[k]) +
            "\">x</span></a></h3><p class=\"line2 color3\" title=\"t\">t</p></div></li>";
    server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list",
                local::Answer::html("<html><head><meta charset=\"utf-8\"></head><body><ul id=\"courseList\">" + items +
                                    "</ul></body></html>"));
}

class JsonReportOfHostileNames : public Unattended, public ::testing::WithParamInterface<const char*> {};

// The document reads back with the names the platform served, and holds nothing that a terminal
// would act on: the console's sanitiser would leave it as it is.
TEST_P(JsonReportOfHostileNames, ReadsBackAsServedAndIsSafeAtATerminal) {
    serve_hostile_names();
    SignedInWorkspace ws;
    ws.add_sample(GetParam());
    const auto r = ws.command({"run", "--json", GetParam()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto document = nlohmann::json::parse(r.out);
    std::vector<std::string> names;
    for (const auto& c : document["courses"]) names.push_back(c["name"]);
    EXPECT_EQ(names, hostile_names);
    EXPECT_EQ(printable(r.out), r.out);
}

INSTANTIATE_TEST_SUITE_P(Samples, JsonReportOfHostileNames, ::testing::Values("course_list.so", "course_list.py"),
                         [](const auto& info) { return std::string(info.param).substr(12); });

TEST_F(Unattended, PythonsReportJsonTakesPythonValuesAndRefusesOthers) {
    SignedInWorkspace ws;
    write_file(ws.dir / "functions" / "doc.py", R"py(import coursekit
disName = "文档"
author = "t"
description = "d"

def run(user, log):
    for bad in ({1: "a"}, object(), [b"x", {1}]):
        try:
            coursekit.report_json(bad)
        except TypeError as e:
            log.warning("拒绝: " + str(e))
    circle = []
    circle.append(circle)
    try:
        coursekit.report_json(circle)
    except ValueError:
        log.warning("拒绝: 循环")
    coursekit.report_json({"text": "删\x7f\U000e0067\u2028", "bytes": b"\xff", "lone": "\udcff",
                           "tuple": (1, 2.5, None, True), "big": 2 ** 70, "nested": {"k": [[]]}})
)py");
    // warnings, so that the quiet run shows them on standard error
    const auto r = ws.command({"run", "--json", "doc"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto document = nlohmann::json::parse(r.out);  // the one document, after three refusals
    EXPECT_EQ(document["text"], "删\x7f\U000E0067\u2028");
    EXPECT_EQ(document["bytes"], "\uFFFD");
    EXPECT_THAT(document["lone"].get<std::string>(), ::testing::StartsWith("\uFFFD"));
    EXPECT_EQ(document["tuple"], nlohmann::json::parse("[1, 2.5, null, true]"));
    EXPECT_DOUBLE_EQ(document["big"].get<double>(), 1180591620717411303424.0);
    EXPECT_EQ(document["nested"], nlohmann::json::parse(R"({"k": [[]]})"));
    EXPECT_EQ(printable(r.out), r.out);
    EXPECT_THAT(r.err, HasSubstr("| WARNING | 拒绝: report_json: the keys of a mapping must be str, not int"));
    EXPECT_THAT(r.err, HasSubstr("| WARNING | 拒绝: report_json: a object is not JSON"));
    EXPECT_THAT(r.err, HasSubstr("| WARNING | 拒绝: report_json: a set is not JSON"));
    EXPECT_THAT(r.err, HasSubstr("| WARNING | 拒绝: 循环"));
}

TEST_F(Unattended, JsonReportOfACourseThatCannotBeReadNamesTheError) {
    server().on(server().hosts().course(), "/mooc2-ans/mycourse/studentcourse", local::Answer::html("busy", 500));
    SignedInWorkspace ws;
    ws.add_sample("chapter_tree.so");
    const auto r = ws.command({"run", "--json", "chapter_tree", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_TRUE(document["courses"][0].contains("error")) << r.out;
    EXPECT_THAT(r.err, HasSubstr("| ERROR | 读取《高等数学（上）》的章节失败: "));
}

// The program's options after the command too; --debug brings the logs back to standard error.
TEST_F(Unattended, DebugAfterTheCommandShowsTheLogsOnStandardError) {
    SignedInWorkspace ws;
    ws.add_sample("course_list.so");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "--debug", "--json", "course_list"},
                                                 {"run", "--json", "course_list", "--debug=INFO"}}) {
        const auto r = ws.command(args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["count"], 4);
        EXPECT_THAT(r.err, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
        EXPECT_THAT(r.err, HasSubstr("| SUCCESS | 设置已保存到 "));
        EXPECT_THAT(r.err, HasSubstr("Loaded config successfully"));
    }
    const auto listed = ws.command({"list", "--debug"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "course_list\t📚 课程列表\n");
    EXPECT_THAT(listed.err, HasSubstr("Loaded config successfully"));
    const auto quiet = ws.command({"list"});
    EXPECT_EQ(quiet.out, listed.out);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Unattended, ListNamesEachPluginForRunWithoutSigningIn) {
    Workspace ws;  // no saved cookie: list needs none
    for (const char* file : {"chapter_tree.so", "course_list.so"})
        fs::copy_file(build_dir() / "plugins" / file, ws.dir / "functions" / file);
    fs::copy_file(source_dir() / "plugins" / "course_list.py", ws.dir / "functions" / "course_list.py");
    ws.add_plugin("old.so", "tp_old_abi");  // does not load: said on standard error
    const auto r = run_program(
        build_dir() / "coursekit",
        {.cwd = ws.path(), .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}, python_leak_options()}, .args = {"list"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre("chapter_tree\t🌲 章节目录", "course_list.so\t📚 课程列表",
                                                       "course_list.py\t🐍 课程列表 (Python)"));
    EXPECT_THAT(r.err, HasSubstr("old.so"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("登录")));
}

TEST_F(Unattended, ListAtATerminalAlignsTheColumns) {
    Workspace ws;
    for (const char* file : {"chapter_tree.so", "study_statistics.so"})
        fs::copy_file(build_dir() / "plugins" / file, ws.dir / "functions" / file);
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}}, {"list"});
    ASSERT_TRUE(t.expect("📊 学习统计")) << t.output();
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(t.output(), HasSubstr("chapter_tree      🌲 章节目录"));
    EXPECT_THAT(t.output(), HasSubstr("study_statistics  📊 学习统计"));
}

TEST_F(Unattended, DashCRunsAsIfStartedInTheFolder) {
    SignedInWorkspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    TempDir elsewhere;
    const auto r = ws.command({"-C", ws.path().string(), "run", "probe"}, "", elsewhere.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("探针运行第 1 次"));
    EXPECT_THAT(ws.config(), Not(HasSubstr(comment_line)));  // saved there, not here
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    const auto forgotten = ws.command({"-C", ws.path().string(), "--forget"}, "", elsewhere.path());
    EXPECT_EQ(forgotten.exit_code, 0) << forgotten.err;
    EXPECT_THAT(ws.config(), Not(HasSubstr("sealed:v1:")));

    const auto missing = ws.command({"-C", (elsewhere / "missing").string(), "list"}, "", elsewhere.path());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_THAT(missing.err, HasSubstr("coursekit: 无法进入 -C 给出的文件夹 " + (elsewhere / "missing").string()));
}

}  // namespace
}  // namespace coursekit
