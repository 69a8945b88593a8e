// Python plug-ins in the real program, against the local platform.
#include "Workspace.h"

#include <coursekit/classis/User.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <csignal>
#include <fstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// What the plug-in below reports, one JSON line after this mark.
constexpr const char* toolkit_mark = "TOOLKIT ";

// Reads what a plug-in may read and prints it as JSON, for comparison with the C++ toolkit's
// reading of the same platform.
constexpr const char* reader_plugin = R"py(
import json
import coursekit

disName = "Python 读取"
author = "测试组"
description = "读课程、章节与统计"

def chapters(course):
    return [[u.catalog_name, [[i.name, i.depth, i.knowledge_id, i.job_count, i.available]
                              for i in u.child_chapter]] for u in course.chapter_list]

def run(user, log):
    first = user.course_list[0]
    first.get_chapter()
    report = {
        "name": user.name,
        "courses": [[c.course_id, c.class_id, c.cpi, c.course_name, c.course_author, c.url, c.ifOpen]
                    for c in user.course_list],
        "chapters": chapters(user.course_list[0]),
        "count": first.get_count_log(),
        "time": list(first.get_time_log()),
        "progress": first.get_progress_data(),
    }
    print("TOOLKIT " + json.dumps(report, ensure_ascii=False), flush=True)
    log.success("读取完成")
)py";

nlohmann::json chapters_of(const Course& course) {
    auto units = nlohmann::json::array();
    for (const auto& u : course.chapter_list) {
        auto items = nlohmann::json::array();
        for (const auto& i : u.child_chapter)
            items.push_back({i.name, i.depth, i.knowledge_id, i.job_count, i.available});
        units.push_back({u.catalog_name, items});
    }
    return units;
}

// The same reading through the C++ toolkit, in this process.
nlohmann::json toolkit_reading() {
    init_layer();
    User user(demo_account.username, demo_account.password);
    user.getCourse();
    auto courses = nlohmann::json::array();
    for (const auto& c : user.course_list)
        courses.push_back({c.course_id, c.class_id, c.cpi, c.course_name, c.course_author, c.url, c.ifOpen});
    Course& first = user.course_list.at(0);
    first.get_chapter();
    const auto [accumulated, total] = first.get_time_log();
    return {{"name", user.name},
            {"courses", courses},
            {"chapters", chapters_of(first)},
            {"count", first.get_count_log()},
            {"time", {accumulated, total}},
            {"progress", first.get_progress_data()}};
}

nlohmann::json reported(const std::string& out) {
    const auto at = out.find(toolkit_mark);
    if (at == std::string::npos) return nullptr;
    const auto start = at + std::string(toolkit_mark).size();
    return nlohmann::json::parse(out.substr(start, out.find('\n', start) - start));
}

const std::pair<std::string, std::string> leak_options = python_leak_options();

class PythonPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.env.insert(leak_options);
    }
    void add(const std::string& entry, const std::string& code) const {
        write_file(ws.dir / "functions" / entry, code);
    }
    // The code block of a document that opens with "# functions/<entry>", as it stands there.
    static std::string example(const std::string& document, const std::string& entry) {
        const std::string text = read_file(source_dir() / document);
        const std::string fence = "```python\n";
        const auto start = text.find(fence + "# functions/" + entry + "\n");
        if (start == std::string::npos) return {};
        const auto code = start + fence.size();
        return text.substr(code, text.find("```", code) - code);
    }
    Workspace ws;
};

TEST_F(PythonPlugins, ReadTheCoursesChaptersAndStatisticsAsTheToolkitDoes) {
    add("reader.py", reader_plugin);
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.Python 读取\n"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 读取完成"));
    const nlohmann::json got = reported(r.out);
    ASSERT_FALSE(got.is_null()) << r.out;
    const nlohmann::json expected = toolkit_reading();
    EXPECT_EQ(got, expected);
    // and that is what the platform holds
    std::vector<std::string> names;
    for (const auto& c : got["courses"]) names.push_back(c[3]);
    EXPECT_THAT(names, ::testing::ElementsAre("高等数学（上）", "大学英语", "中国近现代史纲要", "程序设计基础"));
    EXPECT_EQ(got["count"], 128);
    EXPECT_EQ(got["chapters"].size(), 2u);
}

// The three names every plug-in of these tests has, before its own code.
std::string described(const std::string& name, const std::string& body) {
    return "import coursekit\ndisName = \"" + name + "\"\nauthor = \"测试组\"\ndescription = \"测试\"\n" + body;
}

struct Failure {
    const char* name;
    const char* entry;
    std::string code;
    std::string choices;                // typed after the sign-in
    std::vector<std::string> expected;  // each in the output; "{file}" stands for the entry's path
    friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }
};

class PythonFailure : public PythonPlugins, public ::testing::WithParamInterface<Failure> {};

TEST_P(PythonFailure, IsNamedAndTheProgramGoesOn) {
    const auto& f = GetParam();
    add(f.entry, f.code);
    const std::string file = (fs::canonical(ws.path()) / "functions" / f.entry).string();
    const auto r = ws.run(signed_in + f.choices);
    for (std::string e : f.expected) {
        if (const auto at = e.find("{file}"); at != std::string::npos) e.replace(at, 6, file);
        EXPECT_THAT(r.out, HasSubstr(e)) << r.out << "\nSTDERR:" << r.err << r.exit_code;
    }
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 输入已结束，程序退出"));
}

const std::string raising = described("会出错", R"py(
def helper():
    raise ValueError("炸了")

def run(user, log):
    helper()
)py");

INSTANTIATE_TEST_SUITE_P(
    Cases, PythonFailure,
    ::testing::Values(
        Failure{"RaisesInRun",
                "raises.py",
                raising,
                "1\n\n",
                {failure_line, "| ERROR | main.Menu:report:",
                 "功能 raises.py 出错:\n    Traceback (most recent call last):", "    File \"{file}\", line 10, in run",
                 "    ValueError: 炸了", "菜单\n1.会出错\n",
                 "| ERROR | 功能“会出错”（functions/raises.py）出错: ValueError: 炸了（详情见开发者日志）\n"}},
        Failure{"SyntaxError",
                "broken.py",
                described("坏的", "def run(user, log)\n    pass\n"),
                "",
                {"| ERROR | 功能 broken.py 无法加载: {file} 第 5 行有语法错误: expected ':'"}},
        Failure{"RaisesAtLoad",
                "loading.py",
                described("载入出错", "x = 1\ny = x / 0\n"),
                "",
                {"| ERROR | 功能 loading.py 无法加载: 运行时出错 ({file} 第 6 行): ZeroDivisionError: division by zero",
                 "Loading {file} failed:\n    Traceback (most recent call last):"}},
        Failure{"NoDisName",
                "nameless.py",
                "author = 'a'\ndescription = 'd'\ndef run(user, log):\n    pass\n",
                "",
                {"| ERROR | 功能 nameless.py 无法加载: 插件没有名称 (disName)"}},
        Failure{"DisNameNotAText",
                "number.py",
                "disName = 42\n",
                "",
                {"| ERROR | 功能 number.py 无法加载: 功能 number.py 的 disName 是 int，应为 str"}},
        Failure{"NoRun",
                "idle.py",
                described("无运行", ""),
                "1\n\n",
                {"菜单\n1.无运行\n", "功能名称: 无运行\n作者: 测试组\n", failure_line, "function idle.py has no run"}},
        Failure{"DropsItsNameWhileRunning",
                "fickle.py",
                described("善变", "def run(user, log):\n    del globals()['disName']\n"),
                "1\n\n1\n",
                {"菜单\n1.善变\n", failure_line, "功能 fickle.py 不再有名称 (disName)"}},
        Failure{"NoAuthor",
                "anonymous.py",
                "disName = '无作者'\ndescription = 'd'\ndef run(user, log):\n    pass\n",
                "1\n",
                {"菜单\n1.无作者\n", failure_line, "function anonymous.py has no author"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PythonPlugins, ToolkitErrorsAreOneFamilyOfPythonExceptions) {
    add("errors.py", described("错误", R"py(
def run(user, log):
    families = []
    try:
        coursekit.xpath_first(coursekit.HtmlDocument.parse("<p>x</p>"), "//[")
    except coursekit.Error as e:
        families.append(type(e).__name__)
    for kind in ("LoginException", "RequestException", "XPathError", "ConfigError"):
        if issubclass(getattr(coursekit, kind), coursekit.Error):
            families.append(kind)
    families.append(str(issubclass(coursekit.InputEnded, Exception)))
    log.info("家族: " + " ".join(families))
)py"));
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out,
                HasSubstr("| INFO | 家族: XPathError LoginException RequestException XPathError ConfigError False"))
        << r.out;
}

// A RequestException that a plug-in makes is the toolkit's: the record, the method, the body and
// the three lines of its text.
TEST_F(PythonPlugins, ARequestExceptionMadeByAPlugInIsTheToolkitsType) {
    add("raise.py", described("请求错误", R"py(
import json

def run(user, log):
    url = user.course_list[0].url.split("/mooc2-ans/")[0] + "/no-such-page"
    r = coursekit.doGet(url, ifFullBack=True)
    try:
        raise coursekit.RequestException(r, 1)
    except coursekit.Error as e:
        post = e
    get = coursekit.RequestException(r)
    try:
        coursekit.RequestException("not a response")
        refused = "accepted"
    except TypeError:
        refused = "TypeError"
    print("REQUEST " + json.dumps({"str": str(post), "method": post.method, "status": post.html.status_code,
                                   "same_text": post.text == r.text, "get": str(get), "get_method": get.method,
                                   "refused": refused, "url": url}), flush=True)
)py"));
    const auto r = ws.run(signed_in + "1\n\n");
    const auto at = r.out.find("REQUEST ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto got = nlohmann::json::parse(r.out.substr(at + 8, r.out.find('\n', at) - at - 8));
    const std::string url = got["url"];
    EXPECT_EQ(got["str"], "Url: " + url + "\nMethod: Post\nStatus: 404");
    EXPECT_EQ(got["method"], 1);
    EXPECT_EQ(got["status"], 404);
    EXPECT_EQ(got["same_text"], true);
    EXPECT_EQ(got["get"], "Url: " + url + "\nMethod: Get\nStatus: 404");
    EXPECT_EQ(got["get_method"], 0);
    EXPECT_EQ(got["refused"], "TypeError");
}

// The page helpers and the shared session as a plug-in uses them.
TEST_F(PythonPlugins, RequestsGoThroughTheOneSharedSession) {
    add("requests.py", described("请求", R"py(
def run(user, log):
    chapters = user.course_list[0].url.replace("/stu?", "/studentcourse?")
    answer = coursekit.doGet(chapters, user.headers, ifFullBack=True)
    body = coursekit.xpath_first(coursekit.HtmlDocument.parse(answer.text), "//body")
    missing = coursekit.doGet("https://127.0.0.1:1/nothing")
    log.info("应答 %d %s %s %s" % (answer.status_code, type(answer.headers).__name__, type(body).__name__, missing))
    config = coursekit.GloConfig.data
    try:
        config["GloConfig"]["timeout"] = 1
        changed = "可改"
    except TypeError:
        changed = "只读"
    log.info("配置 %s %s" % (changed, sorted(config.keys())[0]))
)py"));
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 应答 200 dict Node None")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 配置 可改 GloConfig"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

// Changes a Python plug-in makes to the courses stay, as a native plug-in's do, and an account
// kept past its run is still safe to use after a new sign-in.
TEST_F(PythonPlugins, WhatARunChangesStaysAndAKeptAccountStaysSafe) {
    add("keeper.py", described("保管", R"py(
kept = []

def run(user, log):
    kept.append(user)
    user.course_list[0].course_name = "改过的名字"
    first = kept[0]
    log.info("第 %d 次: %s / %s 共 %d 门" % (len(kept), first.course_list[0].course_name,
                                          user.course_list[0].course_name, len(first.course_list)))
)py"));
    ws.add_plugin("probe.so", "tp_probe");
    const auto order = menu_number_of(ws.dir / "functions", "keeper.py");
    const std::string sign_in_anew = "3\n" + password_answers(demo_account);
    const auto r = ws.run(signed_in + order + "\n\n" + sign_in_anew + order + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 第 1 次: 改过的名字 / 改过的名字 共 4 门")) << r.out;
    // the second run is given the new account, whose course list is read anew
    EXPECT_THAT(r.out, HasSubstr("| INFO | 第 2 次: 改过的名字 / 改过的名字 共 4 门"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

// A course list item as the list page shows it.
std::string list_item(const std::string& name, const std::string& cpi) {
    return "<li><div><input class='courseId' value='1'/><input class='clazzId' value='2'/></div><div><h3><a "
           "href='https://x/c?cpi=" +
           cpi + "'><span title='" + name + "'>x</span></a></h3><p class='line2 color3' title='t'>t</p></div></li>";
}

// A getCourse that fails on an item keeps those read before it, in Python at once and in the
// account once the run is over, as in C++.
TEST_F(PythonPlugins, AFailingGetCourseKeepsTheItemsReadSoFar) {
    auto served = std::make_shared<int>(0);
    server().on(server().hosts().course(), "/mooc2-ans/visit/courses/list", [served](const local::Request&) {
        const bool first = (*served)++ == 0;
        return local::Answer::html("<ul id='courseList'>" + list_item("甲", "1") + list_item("乙", "2") +
                                   list_item("丙", first ? "3" : "") + list_item("丁", "4") + "</ul>");
    });
    add("relist.py", described("重读", R"py(
def run(user, log):
    try:
        user.getCourse()
    except coursekit.Error:
        log.info("读到 %d 门: %s" % (len(user.course_list), ",".join(c.course_name for c in user.course_list)))
)py"));
    ws.add_plugin("probe.so", "tp_probe");
    const fs::path functions = ws.dir / "functions";
    const auto r = ws.run(signed_in + menu_number_of(functions, "relist.py") + "\n\n" +
                          menu_number_of(functions, "probe.so") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 读到 2 门: 甲,乙")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 2 门课程"));
}

// lxml's trees are asked with the single-match rule, and answer as the toolkit's own pages do.
TEST_F(PythonPlugins, XpathFirstTakesLxmlsTreesWithTheSingleMatchRule) {
    ws.env.insert_or_assign(leak_options.first, python_leak_options(true).second);
    add("lxml_pages.py", described("lxml", R"py(
import lxml.etree
import lxml.html

PAGE = ("<html><body><div class='a' id='x'>甲<b>乙</b></div><div class='b'>1</div><div class='b'>2</div>"
        "<p>丙</p></body></html>")
QUERIES = ["//div[@class='a']", "//div[@class='b']", "//div[@class='a']/@id", "//div[@class='a']/@none",
           "string(//div[@class='a'])", "//p/text()", "//nothing", "count(//div)", "boolean(//p)", "//body/*[1]/b"]

def shown(answer):
    if isinstance(answer, str):
        return "str:" + answer
    text = answer.text() if isinstance(answer, coursekit.Node) else "".join(answer.itertext())
    return "node:" + text

def run(user, log):
    own = coursekit.HtmlDocument.parse(PAGE)
    trees = {"fromstring": lxml.html.fromstring(PAGE), "HTML": lxml.etree.HTML(PAGE),
             "tree": lxml.etree.ElementTree(lxml.etree.HTML(PAGE))}
    for name, tree in trees.items():
        differ = []
        for q in QUERIES:
            answer = coursekit.xpath_first(tree, q)
            if type(answer) is not str and not isinstance(answer, lxml.etree._Element):
                differ.append(q + " gave a " + type(answer).__name__)
            elif shown(answer) != shown(coursekit.xpath_first(own, q)):
                differ.append(q + ": " + shown(answer) + " / " + shown(coursekit.xpath_first(own, q)))
        log.info(name + ": " + ("一致" if not differ else "; ".join(differ)))
    inner = coursekit.xpath_first(trees["fromstring"], "//div[@class='a']")
    log.info("链: %r %r %r" % (coursekit.xpath_first(inner, "./b/text()"),
                               coursekit.xpath_first(coursekit.xpath_first(inner, "./i"), "string(.)"),
                               coursekit.xpath_first(inner, "./b").tag))
    try:
        coursekit.xpath_first(trees["HTML"], "//div[")
    except coursekit.XPathError as e:
        log.info("无效: " + type(e).__name__)
)py"));
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | fromstring: 一致\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | HTML: 一致\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | tree: 一致\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 链: '乙' '' 'b'\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 无效: XPathError\n"));
}

// After a cookie sign-in the account's header set holds the cookie as typed, and direct_url with
// it reaches the platform's page as the account, not the sign-in page.
TEST_F(PythonPlugins, AfterACookieSignInTheHeadersCarryTheCookie) {
    const std::string cookie = session_cookie(demo_account);
    const std::string settings = server().url(server().hosts().personal_space(), "/base/settings?t=1");
    add("cookie.py", described("饼干", "COOKIE = " + nlohmann::json(cookie).dump() +
                                           "\nSETTINGS = " + nlohmann::json(settings).dump() + R"py(
def run(user, log):
    log.info("头: %s %s" % (sorted(user.headers.copy()), user.headers["Cookie"] == COOKIE))
    log.info("跳转: %s" % (coursekit.direct_url(SETTINGS, user.headers) == SETTINGS))
)py"));
    const auto r = ws.run("\n2\n" + cookie + "\n1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 头: ['Cookie', 'User-Agent'] True\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 跳转: True\n"));
}

TEST_F(PythonPlugins, ShareTheMenuWithNativeOnesInListingOrder) {
    ws.add_plugin("probe.so", "tp_probe");
    // One interpreter for the run: what one module leaves in sys, another one sees.
    add("hello.py", described("你好",
                              "import sys\nsys.left_by_hello = '同一个解释器'\n"
                              "def run(user, log):\n    log.info('你好, ' + user.name)\n"));
    fs::create_directory(ws.dir / "functions" / "folder");
    write_file(ws.dir / "functions" / "folder" / "helper.py", "GREETING = '来自文件夹'\n");
    write_file(ws.dir / "functions" / "folder" / "plugin.py",
               described("文件夹",
                         "import helper, sys\ndef run(user, log):\n    log.info(helper.GREETING)\n"
                         "    log.info(getattr(sys, 'left_by_hello', '另一个解释器'))\n"));
    const fs::path functions = ws.dir / "functions";
    const auto r =
        ws.run(signed_in + menu_number_of(functions, "probe.so") + "\n\n" + menu_number_of(functions, "hello.py") +
               "\n\n" + menu_number_of(functions, "folder") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 4 门课程"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 你好, 演示同学"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 来自文件夹"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 同一个解释器"));
    for (const char* entry : {"probe.so", "hello.py", "folder"}) {
        EXPECT_THAT(r.out, HasSubstr(std::string(" - Loading function ") + entry + "\n"));
        EXPECT_THAT(r.out, HasSubstr(std::string(" - Loaded ") + entry + " successfully\n"));
    }
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

// The interpreter leaves the process as the program set it up.
TEST_F(PythonPlugins, TheInterpreterKeepsToItself) {
    const TempDir home;  // not below the working folder, which may not be an ancestor of it
    const fs::path site = home.path() / ".local" / "lib" / "python3.11" / "site-packages";
    fs::create_directories(site);
    write_file(site / "users_own.py", "WHERE = 'user site'\n");
    write_file(ws.dir / "shadowing.py", "raise SystemExit('the working folder must not be importable')\n");
    ws.env["HOME"] = home.path().string();
    const fs::path exit_mark = ws.dir / "atexit-ran";
    add("hygiene.py", "EXIT_MARK = " + nlohmann::json(exit_mark.string()).dump() + "\n" + described("卫生", R"py(
import json, os, signal, sys, threading, importlib.util
import decimal, brotli, requests  # extension modules of the standard library and of Debian
import users_own
import atexit
atexit.register(lambda: open(EXIT_MARK, "w", encoding="utf-8").write("退出时运行"))

def run(user, log):
    answer = input("问题:")
    facts = {
        "argv": sys.argv,
        "sigint": signal.getsignal(signal.SIGINT) is signal.SIG_DFL,
        "threads": [threading.active_count(), len(os.listdir("/proc/self/task"))],
        "user_site": users_own.WHERE,
        "shadowing": importlib.util.find_spec("shadowing") is None,
        "encoding": sys.stdout.encoding,
        "answer": answer,
    }
    print("FACTS " + json.dumps(facts, ensure_ascii=False), flush=True)
)py"));
    // The menu's save choice comes after the plug-in's answer: a read-ahead would swallow it.
    const auto r = ws.run(signed_in + "1\n\n回答\n3\n");
    const auto at = r.out.find("FACTS ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto facts = nlohmann::json::parse(r.out.substr(at + 6, r.out.find('\n', at) - at - 6));
    EXPECT_EQ(facts["argv"], nlohmann::json::array({(build_dir() / "coursekit").string()}));
    EXPECT_EQ(facts["sigint"], true);
    EXPECT_EQ(facts["threads"], nlohmann::json::array({1, 1}));
    EXPECT_EQ(facts["user_site"], "user site");
    EXPECT_EQ(facts["shadowing"], true);
    EXPECT_EQ(facts["encoding"], "utf-8");
    EXPECT_EQ(facts["answer"], "回答");
    EXPECT_THAT(r.out, HasSubstr("问题:"));
    EXPECT_EQ(r.exit_code, 0) << r.out;  // saved and left through the menu
    // The interpreter was finalised at the end: the plug-in's atexit handler ran.
    EXPECT_EQ(read_file(exit_mark), "退出时运行");
}

// The Python entry's file passes the same trust checks as a library before any of it runs.
TEST_F(PythonPlugins, AFileOthersMayWriteIsRefusedBeforeItRuns) {
    const fs::path mark = ws.dir / "ran";
    const std::string code = described("可疑", "open(" + nlohmann::json(mark.string()).dump() + ", 'w')\n");
    add("writable.py", code);
    fs::create_directory(ws.dir / "functions" / "folder");
    write_file(ws.dir / "functions" / "folder" / "plugin.py", code);
    for (const fs::path& f : {ws.dir / "functions" / "writable.py", ws.dir / "functions" / "folder" / "plugin.py"})
        fs::permissions(f, fs::perms::group_write, fs::perm_options::add);
    const auto r = ws.run(signed_in);
    const fs::path functions = fs::canonical(ws.path()) / "functions";
    for (const auto& [entry, file] :
         {std::pair{"writable.py", functions / "writable.py"}, std::pair{"folder", functions / "folder" / "plugin.py"}})
        EXPECT_THAT(r.out, HasSubstr(std::string("| ERROR | 功能 ") + entry + " 无法加载: 文件 " + file.string() +
                                     " 可被同组或其他用户写入"))
            << r.out;
    EXPECT_FALSE(fs::exists(mark));
}

// Whether the running program has mapped a library whose name holds `part`.
bool maps_library(pid_t pid, const std::string& part) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

// The run behind the keeper: the program's one child, when it has split; the program itself otherwise.
pid_t run_of(pid_t program) {
    const std::string children =
        read_file("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
    const long child = std::strtol(children.c_str(), nullptr, 10);
    return child > 0 ? static_cast<pid_t>(child) : program;
}

struct Loading {
    const char* name;
    bool python_entry;
    friend void PrintTo(const Loading& l, std::ostream* os) { *os << l.name; }
};

class InterpreterLoading : public PythonPlugins, public ::testing::WithParamInterface<Loading> {};

TEST_P(InterpreterLoading, HappensOnlyWhenAPythonEntryIsThere) {
    ws.add_plugin("probe.so", "tp_probe");
    if (GetParam().python_entry) add("hello.py", described("你好", "def run(user, log):\n    pass\n"));
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}, leak_options});
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:")) << t.output();
    // The plug-ins and the interpreter are the run's; the keeper, outside the fence, has neither.
    const pid_t run = run_of(t.pid());
    EXPECT_EQ(maps_library(run, "libpython3"), GetParam().python_entry);
    EXPECT_EQ(maps_library(run, "libcoursekit-python"), GetParam().python_entry);
    EXPECT_TRUE(maps_library(run, "probe.so") || maps_library(run, "/proc/self/fd"));
    if (run != t.pid()) {
        EXPECT_FALSE(maps_library(t.pid(), "libpython3"));
        EXPECT_FALSE(maps_library(t.pid(), "probe.so"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterpreterLoading,
                         ::testing::Values(Loading{"NativeOnly", false}, Loading{"WithOnePythonEntry", true}),
                         [](const auto& info) { return info.param.name; });

// At a terminal: the ways out of a Python prompt.
class PythonAtATerminal : public PythonPlugins {
protected:
    // Signs in and confirms plug-in 1, up to the plug-in's own prompt.
    ::testing::AssertionResult reach(TerminalSession& t, const char* prompt) {
        if (auto reached = reach_password_prompt(t, demo_account); !reached) return reached;
        t.type(std::string(demo_account.password) + "\n");
        if (!t.expect("请输入您要使用功能的序号:")) return ::testing::AssertionFailure() << "no menu:\n" << t.output();
        t.type("1\n");
        if (!t.expect("其他输入则会退回主菜单:")) return ::testing::AssertionFailure() << "no detail screen";
        t.type("\n");
        if (!t.expect(prompt)) return ::testing::AssertionFailure() << "no plug-in prompt:\n" << t.output();
        return ::testing::AssertionSuccess();
    }
    std::map<std::string, std::string> env() const { return {{"XDG_CONFIG_HOME", ws.xdg().string()}, leak_options}; }
};

TEST_F(PythonAtATerminal, EndOfInputInsideAPromptEndsTheProgramEvenPastExceptException) {
    add("asking.py", described("提问", R"py(
def run(user, log):
    while True:
        try:
            coursekit.Console.instance().prompt("再问:")
        except Exception:
            log.error("吞掉了")
)py"));
    TerminalSession t(build_dir() / "coursekit", ws.path(), env());
    ASSERT_TRUE(reach(t, "再问:"));
    t.type("\x04");  // Ctrl-D on an empty line
    EXPECT_TRUE(t.expect("输入已结束，程序退出，未保存任何设置")) << t.output();
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_THAT(t.output(), Not(HasSubstr("吞掉了")));
}

struct Interrupt {
    const char* name;
    const char* body;    // run's body
    const char* prompt;  // what shows when the plug-in is under way
    friend void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }
};

class PythonInterrupt : public PythonAtATerminal, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(PythonInterrupt, CtrlCEndsTheProgramAtOnceWithTheTerminalRestored) {
    add("busy.py", described("忙碌", std::string("import signal, asyncio\ndef run(user, log):\n") + GetParam().body));
    TerminalSession t(build_dir() / "coursekit", ws.path(), env());
    const tcflag_t before = t.local_modes();
    ASSERT_TRUE(reach(t, GetParam().prompt));
    t.type("\x03");
    const int status = t.wait(std::chrono::seconds(10));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << t.output();
    EXPECT_EQ(t.local_modes(), before);
    EXPECT_THAT(t.output(), Not(HasSubstr("KeyboardInterrupt")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PythonInterrupt,
    ::testing::Values(
        Interrupt{"InASecretPrompt", "    coursekit.Console.instance().prompt_secret('口令:')\n", "口令:"},
        Interrupt{"InAPrompt", "    input('问题:')\n", "问题:"},
        Interrupt{"InABusyLoop", "    print('转圈', flush=True)\n    while True:\n        pass\n", "转圈"}),
    [](const auto& info) { return info.param.name; });

// The stub that editors read names what the module has, with the same argument names.
constexpr const char* stub_checker = R"py(
import ast, builtins, collections.abc, inspect, re, sys
import coursekit

disName = "存根"
author = "测试组"
description = "对照存根与模块"

def stub_members(node):
    names = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            names[item.name] = [a.arg for a in item.args.args + item.args.kwonlyargs if a.arg != "self"]
        elif isinstance(item, ast.AnnAssign):
            names[item.target.id] = None
        elif isinstance(item, ast.ClassDef):
            if not any(isinstance(b, ast.Name) and b.id == "TypedDict" for b in item.bases):  # shapes only
                names[item.name] = item
    return names

def arguments(function):
    first = (function.__doc__ or "").splitlines()[0] if function.__doc__ else ""
    inside = re.match(r"\w+\((.*)\)", first)
    if not inside:
        return None
    return [a.split(":")[0].strip() for a in inside.group(1).split(",") if a.strip() and a.split(":")[0].strip() != "self"]

def public(names):
    return {n for n in names if not n.startswith("_")}

def compare(where, stub, actual_names, lookup, problems):
    for missing in sorted(public(stub) - actual_names):
        problems.append(where + missing + " is in the stub only")
    for extra in sorted(actual_names - public(stub)):
        problems.append(where + extra + " is in the module only")
    for name in sorted(public(stub) & actual_names):
        declared = stub[name]
        if isinstance(declared, list):
            got = arguments(lookup(name))
            if got is not None and got != declared:
                problems.append("%s%s takes %s, the stub says %s" % (where, name, got, declared))

def run(user, log):
    tree = ast.parse(open(STUB, encoding="utf-8").read())
    stub = stub_members(tree)
    stub = {k: v for k, v in stub.items() if k not in ("HeaderSet", "FormFields")}
    problems = []
    module_names = public(n for n in dir(coursekit) if not isinstance(getattr(coursekit, n), type(sys)))
    compare("", {k: (None if isinstance(v, ast.ClassDef) else v) for k, v in stub.items()}, module_names,
            lambda n: getattr(coursekit, n), problems)
    for name, declared in stub.items():
        if not isinstance(declared, ast.ClassDef) or not hasattr(coursekit, name):
            continue
        cls = getattr(coursekit, name)
        bases = [(b.value if isinstance(b, ast.Subscript) else b).id for b in declared.bases
                 if isinstance(b.value if isinstance(b, ast.Subscript) else b, ast.Name)]
        inherited = set(dir(object))
        for base in bases:
            expected = (getattr(coursekit, base, None) or getattr(collections.abc, base, None)
                        or getattr(builtins, base))
            if not issubclass(cls, expected):
                problems.append(name + " is not a " + base)
            if expected.__module__ != "coursekit":
                inherited |= set(dir(expected))  # what the stub's base declares already
        if issubclass(cls, BaseException):
            continue
        members = public(set(dir(cls)) - inherited) | (public(stub_members(declared)) & set(dir(cls)))
        if issubclass(cls, dict):  # a record's fields are its keys, read as attributes of one
            sample = cls()
            members |= {n for n in public(stub_members(declared)) if n in sample and hasattr(sample, n)}
        compare(name + ".", stub_members(declared), members, lambda n: getattr(cls, n), problems)
    log.info("存根: " + ("一致" if not problems else "; ".join(problems)))
)py";

TEST_F(PythonPlugins, TheStubNamesWhatTheModuleHas) {
    add("stub.py",
        "STUB = " + nlohmann::json((source_dir() / "python" / "coursekit.pyi").string()).dump() + "\n" + stub_checker);
    // The stub lies outside what plug-ins may reach: the user grants it.
    const std::string grant = nlohmann::json((source_dir() / "python").string()).dump();
    write_file(ws.dir / "config.yml", with_plugin_settings(ws.config(), "    stub.py:\n      read: [" + grant + "]\n"));
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 存根: 一致\n")) << r.out.substr(r.out.find("存根"));
}

// The Python guide's complete example, as it stands there.
TEST_F(PythonPlugins, TheGuidesExampleRunsAsWritten) {
    const std::string source = example("docs/plugins-python.md", "hello.py");
    ASSERT_FALSE(source.empty());
    add("hello.py", source);
    const auto r = ws.run(signed_in + "1\n\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.你好 (Python)\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 你好，演示同学！您共有 4 门课程:\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO |   中国近现代史纲要 (未开放)\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO |   第一章 绪论: 4 个章节\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO |   学习时长 95.5 / 300 分钟，访问 128 次\n"));
    EXPECT_THAT(r.out, HasSubstr("输入一个网址 (直接回车跳过):"));
    EXPECT_THAT(r.out, HasSubstr(" 个顶层设置项\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

// The README's plug-in in five lines, as it stands there.
TEST_F(PythonPlugins, TheReadmesFiveLinesRunAsWritten) {
    const std::string source = example("README.md", "courses.py");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), 5) << source;  // and the file's name
    add("courses.py", source);
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.我的课程\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 高等数学（上）、"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

// The guide's example written to the source layout, as it stands there.
TEST_F(PythonPlugins, TheGuidesLayoutExampleRunsAsWritten) {
    const std::string source = example("docs/plugins-python.md", "tasks.py");
    ASSERT_FALSE(source.empty());
    add("tasks.py", source);
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 第一章 绪论: 6\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 令牌 "));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    EXPECT_THAT(ws.config(), HasSubstr("tasks_plugin:\n  runs: 1\n"));
}

// The guide's example that parses with lxml, as it stands there.
TEST_F(PythonPlugins, TheGuidesLxmlExampleRunsAsWritten) {
    ws.env.insert_or_assign(leak_options.first, python_leak_options(true).second);
    const std::string source = example("docs/plugins-python.md", "chapter_names.py");
    ASSERT_FALSE(source.empty());
    add("chapter_names.py", source);
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 已完成任务点: ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO |   第一章 绪论\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
}

}  // namespace
}  // namespace coursekit
