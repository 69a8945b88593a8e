// What Python plug-ins cannot do to each other or be made to run: modules of their own, no
// byte code beside the sources, a clean PYTHONPATH, and threads that neither freeze nor hang.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <cstdlib>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class PythonIsolation : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.env.insert(python_leak_options());
        // Some environments set it, and it would hide byte code written beside the sources.
        ws.env["PYTHONDONTWRITEBYTECODE"] = "";
    }
    fs::path functions() const { return ws.dir / "functions"; }
    void add(const fs::path& entry, const std::string& code) const { write_file(functions() / entry, code); }
    void add_folder(const std::string& name) const { fs::create_directory(functions() / name); }
    std::string choose(const std::string& entry) const { return menu_number_of(functions(), entry) + "\n\n"; }
    Workspace ws;
};

// A planted .pyc with the source's mtime and size is what Python would take instead of the
// source; neither it nor a new __pycache__ beside the plug-in is used.
TEST_F(PythonIsolation, ByteCodeIsNeitherReadNorWrittenBesideThePluginsSources) {
    add_folder("cached");
    add("cached/plugin.py",
        "import helper\ndisName = '缓存'\nauthor = 'a'\ndescription = 'd'\ndef run(user, log):\n    log.info('助手: ' "
        "+ helper.WHO)\n");
    add_folder("fresh");
    add("fresh/plugin.py",
        "import helper\ndisName = '新的'\nauthor = 'a'\ndescription = 'd'\ndef run(user, log):\n    log.info('新助手: "
        "' + helper.WHO)\n");
    add("fresh/helper.py", "WHO = 'fresh'\n");
    // The stale byte code: compiled from a source of the same size, which is then replaced.
    const fs::path helper = functions() / "cached" / "helper.py";
    write_file(helper, "WHO = 'plant'\n");
    const std::string compile = "/usr/bin/python3 -c \"import importlib.util, py_compile; p = '" + helper.string() +
                                "'; py_compile.compile(p, cfile=importlib.util.cache_from_source(p), doraise=True, "
                                "invalidation_mode=py_compile.PycInvalidationMode.TIMESTAMP)\"";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    const auto planted_time = fs::last_write_time(helper);
    write_file(helper, "WHO = 'ought'\n");
    fs::last_write_time(helper, planted_time);
    fs::permissions(functions() / "cached" / "__pycache__", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    const auto r = ws.run(signed_in + choose("cached") + choose("fresh"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 助手: ought")) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("助手: plant")));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 新助手: fresh"));
    EXPECT_FALSE(fs::exists(functions() / "fresh" / "__pycache__"));
}

// A plug-in's own module is held to the rule of its plugin.py: one that others may write, or a
// link out of the folder, is not run.
TEST_F(PythonIsolation, APluginsOwnModuleOthersMayWriteIsNotRun) {
    add_folder("shared");
    add("shared/plugin.py",
        "disName = '共用'\nauthor = 'a'\ndescription = 'd'\ndef run(user, log):\n"
        "    for name in ('writable', 'linked'):\n"
        "        try:\n            __import__(name)\n            log.info('载入了 ' + name)\n"
        "        except ImportError as e:\n            log.info('拒绝: ' + str(e))\n");
    add("shared/writable.py", "WHO = 'writable'\n");
    fs::permissions(functions() / "shared" / "writable.py", fs::perms::others_write, fs::perm_options::add);
    write_file(ws.dir / "elsewhere.py", "WHO = 'linked'\n");
    fs::create_symlink(ws.dir / "elsewhere.py", functions() / "shared" / "linked.py");
    const auto r = ws.run(signed_in + choose("shared"));
    EXPECT_THAT(r.out, HasSubstr("writable.py 不属于你或 root，或其他用户可以写入：为安全起见不载入")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("linked.py 无法按原样读取")) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("载入了"))) << r.out;
}

// A sub-package is held to the rule of its plugin.py too: its __init__.py, and every folder on the
// way to its modules, at any depth. Whoever may write one could replace what runs.
TEST_F(PythonIsolation, ASubPackageOthersMayWriteIsNotRun) {
    add_folder("nested");
    add("nested/plugin.py",
        "disName = '嵌套'\nauthor = 'a'\ndescription = 'd'\ndef run(user, log):\n"
        "    for name in ('fine.mod', 'shared.mod', 'fine.deeper.mod', 'loose.mod'):\n"
        "        try:\n            log.info('载入了 ' + __import__(name, fromlist=['WHO']).WHO)\n"
        "        except ImportError as e:\n            log.info('拒绝: ' + str(e))\n");
    for (const std::string package : {"fine", "shared", "fine/deeper", "loose"}) {
        add_folder("nested/" + package);
        add("nested/" + package + "/__init__.py", "");
        add("nested/" + package + "/mod.py", "WHO = '" + package + "'\n");
    }
    const auto others_may_write = [&](const std::string& place) {
        fs::permissions(functions() / "nested" / place, fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::add);
    };
    others_may_write("shared");
    others_may_write("fine/deeper");
    others_may_write("loose/__init__.py");
    const auto r = ws.run(signed_in + choose("nested"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 载入了 fine\n")) << r.out;
    for (const std::string refused : {"shared", "fine/deeper", "loose/__init__.py"})
        EXPECT_THAT(r.out, HasSubstr("拒绝: " + (functions() / "nested" / refused).string() +
                                     " 不属于你或 root，或其他用户可以写入：为安全起见不载入"))
            << r.out;
    for (const std::string package : {"shared", "fine/deeper", "loose"})
        EXPECT_THAT(r.out, Not(HasSubstr("载入了 " + package)));
}

// Two plug-ins that each ship util.py get their own; a json.py of one replaces the standard
// library's for nobody else; a plug-in that fails to load leaves nothing behind.
TEST_F(PythonIsolation, EachPluginsModulesAreItsOwn) {
    for (const std::string name : {"first", "second"}) {
        add_folder(name);
        add(name + "/util.py", "VALUE = '" + name + " 的 util'\n");
        add(name + "/plugin.py", "import util\nfrom util import VALUE\nfrom . import util as relative\ndisName = '" +
                                     name + "'\nauthor = 'a'\ndescription = 'd'\ndef run(user, log):\n    log.info('" +
                                     name + ": ' + util.VALUE + ' / ' + VALUE + ' / ' + str(relative is util))\n");
    }
    add("first/json.py", "raise SystemExit('a plug-in file replaced the standard json')\n");
    add_folder("broken");
    add("broken/part.py", "PART = 1\n");
    add("broken/plugin.py", "import part\ndisName = '坏的'\nraise ValueError('载入失败')\n");
    add("checker.py", R"py(
import json, sys
disName = "检查"
author = "测试组"
description = "测试"
def run(user, log):
    left = sorted(n for n in sys.modules if n in ("util", "part", "json.py") or n.startswith("functions.broken"))
    folders = [p for p in sys.path if "functions" in p]
    log.info("检查: " + json.dumps({"left": left, "folders": folders, "json": json.dumps([1])}))
)py");
    // broken is not in the menu: the entries listed after it move up by one
    const auto chosen = [&](const std::string& entry) {
        const int listed = std::stoi(menu_number_of(functions(), entry));
        return std::to_string(listed - (listed > std::stoi(menu_number_of(functions(), "broken")) ? 1 : 0)) + "\n\n";
    };
    const auto r = ws.run(signed_in + chosen("first") + chosen("second") + chosen("checker.py"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | first: first 的 util / first 的 util / True")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | second: second 的 util / second 的 util / True"));
    EXPECT_THAT(r.out, HasSubstr("无法加载: 运行时出错"));
    EXPECT_THAT(r.out, HasSubstr(R"(| INFO | 检查: {"left": [], "folders": [], "json": "[1]"})"));
}

// An empty or relative PYTHONPATH entry would be a folder of the working directory.
TEST_F(PythonIsolation, EmptyAndRelativePythonPathEntriesAreLeftOut) {
    write_file(ws.dir / "json.py", "raise SystemExit('the working folder was importable')\n");
    fs::create_directories(ws.dir / "lib");
    write_file(ws.dir / "lib" / "json.py", "raise SystemExit('a relative entry was importable')\n");
    const fs::path kept = ws.dir / "kept";
    fs::create_directories(kept);
    write_file(kept / "extra_module.py", "WHERE = '绝对路径'\n");
    ws.env["PYTHONPATH"] = ":lib:" + kept.string() + ":.";
    add("paths.py", R"py(
import json, os, sys
import extra_module
disName = "路径"
author = "测试组"
description = "测试"
def run(user, log):
    here = os.getcwd()
    log.info("路径: %s %s %s" % (extra_module.WHERE, json.dumps(True),
                               [p for p in sys.path if p in ("", ".") or p.startswith(here + os.sep + "lib")
                                or p == here]))
)py");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 路径: 绝对路径 true []")) << r.out;
}

// A thread that never ends does not keep the program from ending after the save, and is named.
TEST_F(PythonIsolation, LeavingDoesNotWaitForAPluginsThread) {
    add("spinner.py", R"py(
import threading, time
disName = "后台线程"
author = "测试组"
description = "测试"
def forever():
    while True:
        time.sleep(0.05)
def run(user, log):
    threading.Thread(target=forever, name="永不结束").start()
    log.info("线程已启动")
)py");
    auto environment = ws.env;
    environment["XDG_CONFIG_HOME"] = ws.xdg().string();
    const auto r = run_program(
        build_dir() / "coursekit",
        {.cwd = ws.path(), .input = signed_in + "1\n\n3\n", .env = environment, .limit = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 "));
    EXPECT_THAT(r.out, HasSubstr("Python threads still running at the end, not waited for: 永不结束"));
}

// While the console waits for a line (the menu's, or a plug-in's own prompt), a plug-in's
// thread goes on.
TEST_F(PythonIsolation, PluginThreadsRunWhileTheConsoleWaits) {
    add("ticker.py", R"py(
import threading, time
disName = "计时"
author = "测试组"
description = "测试"
ticks = 0
def tick():
    global ticks
    while True:
        ticks += 1
        if ticks in (20, 60):
            print("滴答 %d" % ticks, flush=True)
        time.sleep(0.01)
def run(user, log):
    if ticks == 0:
        threading.Thread(target=tick, daemon=True).start()
        return
    input("再等等:")
)py");
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, python_leak_options()});
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:"));
    t.type("1\n");
    ASSERT_TRUE(t.expect("其他输入则会退回主菜单:"));
    t.type("\n");
    EXPECT_TRUE(t.expect("滴答 20", std::chrono::seconds(10))) << t.output();  // at the menu's prompt
    t.type("1\n");
    ASSERT_TRUE(t.expect("其他输入则会退回主菜单:"));
    t.type("\n");
    ASSERT_TRUE(t.expect("再等等:"));
    EXPECT_TRUE(t.expect("滴答 60", std::chrono::seconds(10))) << t.output();  // at the plug-in's
}

}  // namespace
}  // namespace coursekit
