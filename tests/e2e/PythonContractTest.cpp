// Python plug-ins written against the toolkit's source layout (utils, config, classis.*), in the
// real program against the local platform.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// One JSON line after `mark` in the output.
nlohmann::json reported(const std::string& out, const std::string& mark) {
    const auto at = out.find(mark + " ");
    if (at == std::string::npos) return nullptr;
    const auto start = at + mark.size() + 1;
    return nlohmann::json::parse(out.substr(start, out.find('\n', start) - start));
}

class PythonContract : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.env.insert(python_leak_options());
    }
    void add(const fs::path& entry, const std::string& code) const { write_file(ws.dir / "functions" / entry, code); }
    Workspace ws;
};

// Imports from the layout's modules only, as such a plug-in does: jobEnc as a property in a URL,
// units and items read by key, a header added through the account, a setting of its own.
constexpr const char* layout_plugin = R"py(
import json
import coursekit
from utils import doGet, doPost, xpath_first, direct_url, encrypt_des
from config import GloConfig
from classis.User import User
from classis.Course import Course
from classis.SelfException import LoginException, RequestException
from classis.UserLogger import UserLogger
import utils, classis

disName = "按源码布局"
author = "测试组"
description = "只用 utils、config 与 classis"

def run(user, log):
    course = user.course_list[0]
    before = [course.mission_fn, course.mission_all]
    course.get_chapter()
    unit = course.chapter_list[0]
    item = unit["child_chapter"][1]
    user.headers["X-Plugin-Mark"] = "layout"
    progress = doGet("https://" + course.url.split("/")[2].replace("course.", "stat.")
                     + "/stat2/task/s/progress/detail?clazzid=" + course.class_id + "&courseid=" + course.course_id
                     + "&cpi=" + course.cpi + "&ut=s&pEnc=" + course.jobEnc + "&page=1&pageSize=16&status=0")
    settings = GloConfig.data.setdefault("layout_plugin", {"runs": 0})
    settings["runs"] += 1
    try:
        User(cookieStr="a=1\nb=2")
        refused = None
    except LoginException as e:
        refused = e.msg
    mine = UserLogger()
    mine.log_self.info("自己的用户日志")
    report = {
        "same": [utils.doGet is coursekit.doGet, User is coursekit.User, Course is coursekit.Course,
                 LoginException is coursekit.LoginException, UserLogger is coursekit.UserLogger,
                 GloConfig is coursekit.GloConfig, xpath_first is coursekit.xpath_first],
        "before": before,
        "before_types": [type(v).__name__ for v in before],
        "after": [course.mission_fn, course.mission_all],
        "unit": [unit["catalog_name"], unit.catalog_name, item["name"], item["depth"], item.depth,
                 item["knowledge_id"], item["job_count"], item["available"]],
        "jobEnc": type(Course.__dict__.get("jobEnc")).__name__,
        "progress": progress is not None,
        "token": course.jobEnc,
        "headers": [user.headers["x-plugin-mark"], course.headers.get("X-Plugin-Mark")],
        "msg": [LoginException("口令错误").msg, refused],
        "runs": GloConfig.data["layout_plugin"]["runs"],
        "classis": classis.__name__,
    }
    print("LAYOUT " + json.dumps(report, ensure_ascii=False), flush=True)
)py";

TEST_F(PythonContract, APluginWrittenToTheLayoutRunsUnchanged) {
    add("layout.py", layout_plugin);
    server().clear_requests();
    const auto r = ws.run(signed_in + "1\n\n3\n");
    const auto got = reported(r.out, "LAYOUT");
    ASSERT_FALSE(got.is_null()) << r.out;
    EXPECT_EQ(got["same"], nlohmann::json::array({true, true, true, true, true, true, true}));
    EXPECT_EQ(got["before"], nlohmann::json::array({0, 0}));
    EXPECT_EQ(got["before_types"], nlohmann::json::array({"int", "int"}));
    EXPECT_EQ(got["after"], nlohmann::json::array({"3", 0}));
    EXPECT_EQ(got["unit"],
              nlohmann::json::array({"第一章 绪论", "第一章 绪论", "1.2 基本概念", 0, 0, "k20112", 3, true}));
    EXPECT_EQ(got["jobEnc"], "property");
    EXPECT_EQ(got["progress"], true) << r.out;
    EXPECT_EQ(got["headers"], nlohmann::json::array({"layout", "layout"}));
    EXPECT_EQ(got["msg"], nlohmann::json::array({"口令错误", "Cookie 中含有换行或其他控制字符，请重新复制后输入"}));
    EXPECT_EQ(got["runs"], 1);
    EXPECT_THAT(r.out, HasSubstr("| INFO | 自己的用户日志"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    // The header added to the account went out with the course's own requests (the token's).
    // The token went into the URL as a text.
    bool marked_token_request = false;
    std::optional<std::string> token_sent;
    for (const auto& request : server().requests()) {
        if (request.target.starts_with("/study-data/index"))
            marked_token_request = request.header("X-Plugin-Mark") == std::optional<std::string>("layout");
        if (request.target.starts_with("/stat2/task/s/progress/detail")) token_sent = request.query("pEnc");
    }
    EXPECT_TRUE(marked_token_request);
    EXPECT_EQ(token_sent, got["token"].get<std::string>());
    // The setting was saved with the rest, and the next run counts on from it.
    EXPECT_THAT(ws.config(), HasSubstr("layout_plugin:\n  runs: 1\n"));
    const auto next = ws.run("\n1\n\n3\n");  // signed in by the saved cookie
    const auto again = reported(next.out, "LAYOUT");
    ASSERT_FALSE(again.is_null()) << next.out;
    EXPECT_EQ(again["runs"], 2);
}

// The layout's module names never hide a module of the same name that is a plug-in's own or
// installed, and such a module hides the toolkit's for nobody else.
TEST_F(PythonContract, TheLayoutsNamesGiveWayToAPluginsOwnAndToInstalledModules) {
    const TempDir home;  // not below the working folder, which may not be an ancestor of it
    const fs::path site = home.path() / ".local" / "lib" / "python3.11" / "site-packages";
    fs::create_directories(site);
    write_file(site / "config.py", "WHOSE = '安装的 config'\n");
    ws.env["HOME"] = home.path().string();
    fs::create_directory(ws.dir / "functions" / "own");
    add("own/utils.py", "WHOSE = '插件自带的 utils'\n");
    add("own/plugin.py", R"py(
import utils, config
disName = "自带 utils"
author = "测试组"
description = "测试"
def run(user, log):
    log.info("自带: %s / %s" % (utils.WHOSE, config.WHOSE))
)py");
    add("plain.py", R"py(
import coursekit, utils, config
from classis.User import User
disName = "工具包的 utils"
author = "测试组"
description = "测试"
def run(user, log):
    log.info("其他: %s / %s / %s" % (utils.doGet is coursekit.doGet, getattr(config, "WHOSE", "?"),
                                    User is coursekit.User))
)py");
    const fs::path functions = ws.dir / "functions";
    const auto r =
        ws.run(signed_in + menu_number_of(functions, "own") + "\n\n" + menu_number_of(functions, "plain.py") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 自带: 插件自带的 utils / 安装的 config")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 其他: True / 安装的 config / True"));
}

// What config.yml can hold goes in and comes back with its type; anything else is refused at
// the assignment, with the place named, and the file stays whole.
constexpr const char* settings_plugin = R"py(
import json
from config import GloConfig

disName = "设置"
author = "测试组"
description = "写自己的设置"

def run(user, log):
    data = GloConfig.data
    if "mine" not in data:
        data["mine"] = {"count": 3, "ratio": 0.5, "big": 1e20, "huge": 12345678901234567890, "on": True,
                        "none": None, "texts": ["true", "1", "0x1F", "", "是"], "nested": {"x": [1, {"y": "z"}]}}
        data["mine"]["texts"].append("~")
        refused = []
        deep = "底"
        for _ in range(70):
            deep = {"d": deep}
        for value in (b"bytes", {1: "a"}, object(), {"deep": {"set": {1, 2}}}, "a\0b", {"k\0": 1}, deep):
            try:
                data["mine"]["bad"] = value
            except (TypeError, ValueError) as e:
                refused.append(str(e))
        log.info("拒绝: " + " | ".join(refused))
    print("SETTINGS " + json.dumps(data["mine"].copy(), ensure_ascii=False), flush=True)
)py";

TEST_F(PythonContract, SettingsOfAPluginKeepTheirTypesThroughTheFile) {
    add("settings.py", settings_plugin);
    const auto first = ws.run(signed_in + "1\n\n3\n");
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_THAT(first.out,
                HasSubstr("| INFO | 拒绝: GloConfig.data['mine']['bad']: a bytes cannot be kept in config.yml"));
    EXPECT_THAT(first.out, HasSubstr(" | GloConfig.data['mine']['bad']: config.yml keys are str, not int (1)"));
    EXPECT_THAT(first.out, HasSubstr(" | GloConfig.data['mine']['bad']: a object cannot be kept"));
    EXPECT_THAT(first.out, HasSubstr(" | GloConfig.data['mine']['bad']['deep']['set']: a set cannot be kept"));
    EXPECT_THAT(first.out, HasSubstr(" | GloConfig.data['mine']['bad']: config.yml cannot hold a text with a NUL"));
    EXPECT_THAT(first.out, HasSubstr(" | GloConfig.data['mine']['bad']['k\\x00']: config.yml cannot hold a text"));
    EXPECT_THAT(first.out, HasSubstr("['d']['d']: nested deeper than 64 levels"));
    const auto written = reported(first.out, "SETTINGS");
    ASSERT_FALSE(written.is_null()) << first.out;
    EXPECT_FALSE(written.contains("bad"));
    const auto second = ws.run("\n1\n\n3\n");  // signed in by the saved cookie
    const auto read_back = reported(second.out, "SETTINGS");
    EXPECT_EQ(read_back, written) << ws.config();
    EXPECT_EQ(read_back["texts"], nlohmann::json::array({"true", "1", "0x1F", "", "是", "~"}));
    EXPECT_EQ(read_back["big"].get<double>(), 1e20);
    EXPECT_TRUE(read_back["huge"].is_number_unsigned());
    EXPECT_TRUE(read_back["none"].is_null());
}

// A YAML 1.1 int reads in Python as the program reads it: octal, base 60, 0x and 0b.
TEST_F(PythonContract, YamlIntsReadAsTheProgramReadsThem) {
    write_file(ws.dir / "config.yml", ws.config() + "Ints: [010, -1:30, 0x1_F, 0b101, 1_000, 0]\n");
    add("ints.py", R"py(
from config import GloConfig

disName = "整数"
author = "测试组"
description = "测试"

def run(user, log):
    log.info("整数: %r" % list(GloConfig.data["Ints"]))
)py");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 整数: [8, -90, 31, 5, 1000, 0]\n")) << r.out;
}

// A Python plug-in saves and reads config.yml through the store, from wherever the process has
// moved: a cookie it put there in the clear reaches the file sealed, a value too large for the
// file is refused with the file as it was.
TEST_F(PythonContract, APlugInSavesAndReadsTheSettingsThroughTheStore) {
    add("store.py", R"py(
import os
import coursekit
from config import GloConfig

disName = "存配置"
author = "测试组"
description = "测试"

def run(user, log):
    data = GloConfig.data
    data["UserData"]["cookie"] = user.cookieStr
    data["py"] = {"runs": 1}
    os.chdir("elsewhere")
    GloConfig.release_yaml_data()
    data["dropped"] = 1
    GloConfig.init_yaml_data()
    log.info("重读后: %s %s %s" % ("py" in data, "dropped" in data, data["UserData"]["cookie"].startswith("sealed:")))
    data["huge"] = "x" * (1200 << 10)
    try:
        GloConfig.release_yaml_data()
    except coursekit.ConfigError as e:
        log.info("过大: " + str(e))
)py");
    fs::create_directory(ws.dir / "elsewhere");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // input ended at the menu: the program saved nothing
    EXPECT_THAT(r.out, HasSubstr("| INFO | 重读后: True False True\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 过大: 无法写入 " + (ws.dir / "config.yml").string() + ": 要写入的内容有 "));
    const std::string saved = ws.config();
    EXPECT_THAT(saved, HasSubstr("\npy:\n  runs: 1\n"));
    EXPECT_THAT(saved, HasSubstr("cookie: sealed:v1:"));
    EXPECT_THAT(saved, Not(HasSubstr("vc3=")));
    EXPECT_THAT(saved, Not(HasSubstr("huge")));
    EXPECT_FALSE(fs::exists(ws.dir / "elsewhere" / "config.yml"));
}

// A subclass of int, str or float (an Enum of values, say) is kept as its plain value, which is
// what config.yml gives back, and the file saves.
TEST_F(PythonContract, AnEnumValueIsKeptAsItsPlainValue) {
    add("enums.py", R"py(
import enum
from config import GloConfig

disName = "枚举"
author = "测试组"
description = "测试"

class Level(int, enum.Enum):
    HIGH = 3

class Mode(str, enum.Enum):
    FAST = "fast"

class Ratio(float, enum.Enum):
    HALF = 0.5

def run(user, log):
    GloConfig.data["enums"] = {"level": Level.HIGH, "flags": [enum.IntFlag("F", "A B").B], "mode": Mode.FAST,
                               "ratio": Ratio.HALF, Mode.FAST: "by key"}
    v = GloConfig.data["enums"]
    log.info("读回: %r %r %r %r %r" % (v["level"], v["flags"][0], v["mode"], v["ratio"], v["fast"]))
)py");
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 读回: 3 2 'fast' 0.5 'by key'\n")) << r.out;
    EXPECT_THAT(ws.config(), HasSubstr("\nenums:\n  level: 3\n  flags:\n    - 2\n  mode: fast\n  ratio: 0.5\n"));
}

// A value that would read back changed stops the save and leave; the menu names the key and says
// that the file is as it was, and comes back.
TEST_F(PythonContract, ASaveThatWouldChangeAValueNamesTheKeyAtTheMenu) {
    add("noncharacter.py", R"py(
from config import GloConfig

disName = "非字符"
author = "测试组"
description = "测试"

def run(user, log):
    GloConfig.data["mine"] = {"note": "a\uFDDB\nb"}
)py");
    const std::string before = ws.config();
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // not saved, so not left: input ended at the menu
    EXPECT_THAT(r.out,
                HasSubstr("| ERROR | 设置无法保存到 " + (ws.dir / "config.yml").string() + ": 无法写入 " +
                          (ws.dir / "config.yml").string() +
                          ": mine → note 的值会变: 第 2 字节处的 U+FDDB 会读回为 U+FFFD。该文件保持原样，没有改动\n"))
        << r.out;
    EXPECT_EQ(count(r.out, "\n请输入您要使用功能的序号:"), 3u);
    EXPECT_EQ(ws.config(), before);
}

// A value whose reading empties the very list it goes into (its keys() are the plug-in's code)
// is placed by the list as it is then: an IndexError or the list's end, never past it.
TEST_F(PythonContract, AValueThatChangesItsListWhileReadIsPlacedByTheListAsItIsThen) {
    add("shrink.py", R"py(
import collections.abc
from config import GloConfig

disName = "缩短"
author = "测试组"
description = "测试"

class Emptying(collections.abc.Mapping):
    def __init__(self, target):
        self.target = target
    def __getitem__(self, key):
        return 1
    def __len__(self):
        return 1
    def __iter__(self):
        self.target.clear()
        return iter(["k"])

def run(user, log):
    GloConfig.data["shrink"] = {"items": [1, 2, 3, 4, 5]}
    items = GloConfig.data["shrink"]["items"]
    try:
        items[4] = Emptying(items)
        log.info("缩短: set kept")
    except IndexError as e:
        log.info("缩短: set refused: " + str(e))
    items.extend([1, 2, 3, 4, 5])
    items.insert(5, Emptying(items))
    log.info("缩短: insert gave %d item(s)" % len(items))
)py");
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 缩短: set refused: ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 缩短: insert gave 1 item(s)")) << r.out;
}

// A run that changes the course list and then fails leaves the changes in the account.
TEST_F(PythonContract, AFailingRunKeepsWhatItChanged) {
    add("changer.py", R"py(
disName = "改了再出错"
author = "测试组"
description = "测试"
def run(user, log):
    del user.course_list[0]
    user.course_list[0].course_name = "改过的课程"
    raise RuntimeError("改完出错")
)py");
    ws.add_plugin("probe.so", "tp_probe");
    add("looker.py", R"py(
disName = "看课程"
author = "测试组"
description = "测试"
def run(user, log):
    log.info("现在: %d 门, 第一门 %s" % (len(user.course_list), user.course_list[0].course_name))
)py");
    const fs::path functions = ws.dir / "functions";
    const auto r =
        ws.run(signed_in + menu_number_of(functions, "changer.py") + "\n\n" + menu_number_of(functions, "probe.so") +
               "\n\n" + menu_number_of(functions, "looker.py") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("RuntimeError: 改完出错"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 3 门课程")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 现在: 3 门, 第一门 改过的课程"));
}

// A run(user) that takes one argument fails as any Python caller would see it.
TEST_F(PythonContract, ARunOfTheWrongSignatureGivesPythonsOwnTypeError) {
    add("narrow.py", "disName = '少一个参数'\nauthor = 'a'\ndescription = 'd'\ndef run(user):\n    pass\n");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("TypeError: run() takes 1 positional argument but 2 were given")) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Unable to convert call argument")));
}

// What a POST hands the platform: the data as the body, in each form Python may give it, and the
// header set as the request's headers, by keyword and by position alike.
TEST_F(PythonContract, APostSendsItsDataAsTheBodyAndItsHeadersAsHeaders) {
    add("post.py", R"py(import coursekit
from utils import doPost

disName = "投递"
author = "测试组"
description = "以各种形式发出请求体"


def run(user, log):
    base = "https://" + user.course_list[0].url.split("/")[2] + "/probe/"
    headers = {"X-Probe": "probe-1", "X-Other": "two"}
    doPost(base + "mapping", headers=headers, data={"a": "1", "b": "二"})
    doPost(base + "pairs", headers, [("a", "1"), ("a", "2 3")])
    doPost(base + "text", data="raw=文本&x", headers=headers)
    coursekit.doPost(base + "bytes", headers, b"\x01 bytes", True)
    doPost(base + "none", headers=headers)
)py");
    server().clear_requests();
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line))) << r.out;
    struct Sent {
        std::string body;
        std::optional<std::string> content_type;
    };
    const std::map<std::string, Sent> expected{
        {"/probe/mapping", {"a=1&b=%E4%BA%8C", "application/x-www-form-urlencoded"}},
        {"/probe/pairs", {"a=1&a=2+3", "application/x-www-form-urlencoded"}},
        {"/probe/text", {"raw=文本&x", std::nullopt}},
        {"/probe/bytes", {"\x01 bytes", std::nullopt}},
        {"/probe/none", {"", std::nullopt}}};
    std::set<std::string> seen;
    for (const auto& request : server().requests()) {
        const auto want = expected.find(request.target);
        if (want == expected.end()) continue;
        SCOPED_TRACE(request.target);
        seen.insert(request.target);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, want->second.body);
        EXPECT_EQ(request.header("X-Probe"), std::optional<std::string>("probe-1"));
        EXPECT_EQ(request.header("X-Other"), std::optional<std::string>("two"));
        if (want->second.content_type) {
            EXPECT_EQ(request.header("Content-Type"), want->second.content_type);
        }
    }
    EXPECT_EQ(seen.size(), expected.size()) << r.out;
}

}  // namespace
}  // namespace coursekit
