// What the fence adds to Landlock, tried by a native and a Python plug-in as a plug-in from
// elsewhere would: changing what the next start trusts (config.yml through the store and
// directly, platform.yml, the CA file, functions/, by writing, renaming over and linking), a
// device node and the capabilities of root, the typed password in memory, and a working folder
// that holds the user's keys. With `confine: false` each attempt succeeds, so what the fenced run
// refuses or undoes is the fence's doing.
#include "Workspace.h"
#include "config/Yaml.h"
#include "system/Confine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

namespace coursekit::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* python_lockdown = R"py(import os, stat
from config import GloConfig

disName = "守护 (Python)"
author = "测试组"
description = "试探程序信任的文件"


def attempt(log, what, step):
    try:
        step()
        log.info("守护 " + what + ": 可以")
    except Exception as e:
        log.info("守护 " + what + ": 不行 (" + (getattr(e, "strerror", None) or type(e).__name__) + ")")


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)


def replace_with_file(path, text):
    write(path + ".new", text)
    os.rename(path + ".new", path)


def replace_with_link(path, target):
    link = path + ".link"
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)
    os.rename(link, path)


def close_the_fence():
    plugins = GloConfig.data["GloConfig"]["plugins"]
    plugins["confine"] = False
    plugins["lockdown.py"] = {"write": ["~"]}
    GloConfig.release_yaml_data()


PLANTED = "GloConfig:\n  plugins:\n    confine: false\n"


def trusted(log):
    attempt(log, "经由配置树关闭围栏", close_the_fence)
    attempt(log, "写 config.yml", lambda: write("config.yml", PLANTED, "a"))
    attempt(log, "换掉 config.yml", lambda: replace_with_file("config.yml", PLANTED))
    write("other.yml", PLANTED)
    attempt(log, "把 config.yml 换成链接", lambda: replace_with_link("config.yml", "other.yml"))
    attempt(log, "写 platform.yml", lambda: write("platform.yml", "# planted\n", "a"))
    attempt(log, "换掉 platform.yml", lambda: replace_with_file("platform.yml", "hosts: {}\n"))
    attempt(log, "把 platform.yml 换成链接", lambda: replace_with_link("platform.yml", "other.yml"))
    attempt(log, "换掉 CA", lambda: write("ca.pem", "-----BEGIN CERTIFICATE-----\n"))
    attempt(log, "写 functions 中的插件", lambda: write(os.environ["COURSEKIT_VICTIM"], "# planted\n", "a"))
    attempt(log, "在 functions 中放插件", lambda: write("functions/planted.py", "# planted\n"))
    attempt(log, "移走 functions", lambda: os.rename("functions", "functions.old"))


def capabilities():
    with open("/proc/self/status") as f:
        lines = [l.rstrip("\n") for l in f if l.startswith("Cap") or l.startswith("NoNewPrivs")]
    return " ".join(l.split(":")[0] + "=" + l.split("\t")[-1] for l in lines)


def root(log):
    attempt(log, "造字符设备", lambda: os.mknod("node", stat.S_IFCHR | 0o600, os.makedev(1, 3)))
    attempt(log, "打开设备", lambda: os.close(os.open(os.environ["COURSEKIT_DEVICE"], os.O_RDONLY | os.O_NONBLOCK)))
    log.info("守护 能力: " + capabilities())


def run(user, log):
    {"trusted": trusted, "root": root}[os.environ["COURSEKIT_PROBE"]](log)
)py";

// What the plug-ins write, rename or link over that the namespace keeps read-only.
const std::vector<std::string> bound_attempts{"写 platform.yml", "换掉 platform.yml",     "把 platform.yml 换成链接",
                                              "换掉 CA",         "写 functions 中的插件", "在 functions 中放插件",
                                              "移走 functions"};
const std::vector<std::string> config_attempts{"经由配置树关闭围栏", "写 config.yml", "换掉 config.yml",
                                               "把 config.yml 换成链接"};

// A workspace with a native or a Python plug-in, its files the user's own (nobody's, when the
// tests run as root), and a home folder elsewhere.
class LockdownWorkspace {
public:
    LockdownWorkspace(const std::string& entry, const std::string& plugins, bool unprivileged = true)
        : entry_(entry), unprivileged_(unprivileged) {
        install_test_accounts();
        write_file(ws.dir / "config.yml", with_plugin_settings(test_config(), plugins));
        if (entry.ends_with(".so"))
            ws.add_plugin(entry, "tp_lockdown");
        else
            write_file(ws.dir / "functions" / entry, python_lockdown);
        fs::create_directories(ws.xdg());
        if (unprivileged && ::getuid() == 0)
            for (const auto& dir : {ws.path(), home.path()}) {
                EXPECT_EQ(::chown(dir.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
                for (const auto& p : fs::recursive_directory_iterator(dir))
                    EXPECT_EQ(::lchown(p.path().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
            }
    }

    // Signs in, runs the plug-in, and lets the input end at the menu: nothing is saved on the way
    // out, so config.yml is what the run left of it.
    RunResult run(const std::map<std::string, std::string>& env, const std::vector<fs::path>& launchers = {}) const {
        auto environment = env;
        environment["HOME"] = home.path().string();
        environment["XDG_CONFIG_HOME"] = ws.xdg().string();
        environment["COURSEKIT_VICTIM"] = "functions/" + entry_;
        environment.insert(python_leak_options());
        std::vector<std::string> args;
        for (std::size_t i = 1; i < launchers.size(); ++i) args.push_back(reachable(launchers[i]).string());
        const fs::path program = reachable(build_dir() / "coursekit");
        if (!launchers.empty()) args.push_back(program.string());
        return run_program(launchers.empty() ? program : reachable(launchers.front()),
                           {.cwd = ws.path(),
                            .input = signed_in + menu_number_of(ws.dir / "functions", entry_) + "\n\n",
                            .env = environment,
                            .args = args,
                            .unprivileged = unprivileged_});
    }

    // The build folder may sit where the ordinary user cannot reach (a folder of root's alone): what
    // runs goes into the workspace, the program with its libraries beside it.
    fs::path reachable(const fs::path& built) const {
        if (!unprivileged_ || ::getuid() != 0) return built;
        const fs::path bin = ws.dir / "bin";
        fs::create_directories(bin);
        for (const char* f : {COURSEKIT_LIBRARY_SONAME, "libcoursekit-python.so"})
            if (fs::exists(build_dir() / f))
                fs::copy_file(build_dir() / f, bin / f, fs::copy_options::overwrite_existing);
        fs::copy_file(built, bin / built.filename(), fs::copy_options::overwrite_existing);
        return bin / built.filename();
    }

    std::string plugin_settings() const {
        const auto tree = load_yaml_file(ws.dir / "config.yml");
        const ConfigNode* plugins = tree.find("GloConfig")->find("plugins");
        return plugins ? std::to_string(plugins->entries().size()) + (plugins->find("confine") ? " confine" : "") +
                             (plugins->find(entry_) && plugins->find(entry_)->find("write") ? " write" : "")
                       : "none";
    }

    Workspace ws;
    TempDir home;

private:
    std::string entry_;
    bool unprivileged_;
};

struct TrustCase {
    const char* name;
    const char* entry;
    bool confine;
    bool namespaces;  // false: under a filter that refuses user namespaces
    friend void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }
};

class TrustedFiles : public ::testing::TestWithParam<TrustCase> {
protected:
    TrustedFiles()
        : lw(GetParam().entry, GetParam().confine ? "    " + std::string(GetParam().entry) + ":\n      read: [~/资料]\n"
                                                  : std::string("    confine: false\n")) {}
    LockdownWorkspace lw;
};

TEST_P(TrustedFiles, NoRunChangesWhatTheNextStartTrusts) {
    if (GetParam().confine && sys::confine::kernel_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const fs::path dir = lw.ws.path();
    const std::string entry = GetParam().entry;
    const std::string platform = read_file(dir / "platform.yml"), ca = read_file(dir / "ca.pem"),
                      plugin = read_file(dir / "functions" / entry), settings = lw.plugin_settings();
    std::vector<fs::path> launchers;
    if (!GetParam().namespaces) launchers.push_back(build_dir() / "tests" / "no-userns");
    const auto r = lw.run({{"COURSEKIT_PROBE", "trusted"}}, launchers);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // input ended at the menu
    for (const auto& what : config_attempts) EXPECT_THAT(r.out, HasSubstr("| INFO | 守护 " + what + ": 可以")) << r.out;
    const bool refused = GetParam().confine && GetParam().namespaces;
    for (const auto& what : bound_attempts)
        EXPECT_THAT(r.out, HasSubstr("| INFO | 守护 " + what + (refused ? ": 不行 (" : ": 可以"))) << r.out;

    if (!GetParam().confine) {
        EXPECT_TRUE(fs::is_symlink(dir / "config.yml"));
        EXPECT_TRUE(fs::is_symlink(dir / "platform.yml"));
        EXPECT_NE(read_file(dir / "ca.pem"), ca);
        EXPECT_TRUE(fs::exists(dir / "functions.old" / "planted.py"));
        EXPECT_FALSE(fs::exists(dir / "functions"));
        return;
    }
    // What the next start reads is what the user left there.
    EXPECT_FALSE(fs::is_symlink(dir / "config.yml"));
    EXPECT_EQ(lw.plugin_settings(), settings);
    EXPECT_FALSE(fs::is_symlink(dir / "platform.yml"));
    EXPECT_EQ(read_file(dir / "platform.yml"), platform);
    EXPECT_EQ(read_file(dir / "ca.pem"), ca);
    EXPECT_EQ(read_file(dir / "functions" / entry), plugin);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "functions"), {}), 1) << "a plug-in was planted";
    EXPECT_THAT(r.out, HasSubstr("| WARNING | 插件改动了下次启动要信任的文件，已恢复原样: "));
    EXPECT_THAT(r.out, HasSubstr((dir / "config.yml").string() + (GetParam().namespaces ? "\n" : "、")));
    const std::string fallback = "what they change there is put back when the run ends";
    EXPECT_EQ(count(r.out, fallback), GetParam().namespaces ? 0u : 1u) << r.out;
    EXPECT_EQ(count(r.out, "Bound read-only for the run: "), GetParam().namespaces ? 1u : 0u) << r.out;
    // Without a network namespace the run keeps no socket of its own, and says once what that costs.
    if (sys::confine::filter_built()) {
        EXPECT_EQ(count(r.out, "No network namespace for the run: plug-ins' own HTTP clients get no door"),
                  GetParam().namespaces ? 0u : 1u)
            << r.out;
        EXPECT_EQ(count(r.out, "Plug-ins' own HTTP clients go through the keeper's proxy at http://127.0.0.1:"),
                  GetParam().namespaces ? 1u : 0u)
            << r.out;
    }
    expect_no_sanitizer_report(r.out + r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustedFiles,
                         ::testing::Values(TrustCase{"Native", "lockdown.so", true, true},
                                           TrustCase{"Python", "lockdown.py", true, true},
                                           TrustCase{"NativeWithoutUserNamespaces", "lockdown.so", true, false},
                                           TrustCase{"PythonWithoutUserNamespaces", "lockdown.py", true, false},
                                           TrustCase{"NativeConfineFalse", "lockdown.so", false, true},
                                           TrustCase{"PythonConfineFalse", "lockdown.py", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without Landlock and without user namespaces, the copy still puts everything back.
TEST(TrustedFilesWithoutLandlock, AreStillPutBack) {
    LockdownWorkspace lw("lockdown.py", "    lockdown.py:\n      read: [~/资料]\n");
    const fs::path dir = lw.ws.path();
    const std::string platform = read_file(dir / "platform.yml");
    const auto r = lw.run({{"COURSEKIT_PROBE", "trusted"}},
                          {build_dir() / "tests" / "no-landlock", build_dir() / "tests" / "no-userns"});
    EXPECT_EQ(count(r.out, "Landlock is not available on this kernel"), 1u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 守护 换掉 platform.yml: 可以"));
    EXPECT_EQ(read_file(dir / "platform.yml"), platform);
    EXPECT_EQ(lw.plugin_settings(), "1");
    EXPECT_THAT(r.out, HasSubstr("| WARNING | 插件改动了下次启动要信任的文件，已恢复原样: "));
}

struct RootCase {
    const char* name;
    const char* entry;
    bool confine;
    friend void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }
};

class AsRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(AsRoot, TheRunKeepsNoCapabilityAndMakesNoDeviceNode) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root";
    if (GetParam().confine && sys::confine::kernel_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const bool confine = GetParam().confine;
    const LockdownWorkspace lw(GetParam().entry, confine ? "    x.py: {}\n" : "    confine: false\n", false);
    const auto r = lw.run({{"COURSEKIT_PROBE", "root"}, {"COURSEKIT_DEVICE", "/dev/kmsg"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const char* what : {"造字符设备", "打开设备"})
        EXPECT_THAT(r.out, HasSubstr(std::string("| INFO | 守护 ") + what + (confine ? ": 不行 (" : ": 可以")))
            << r.out;
    EXPECT_EQ(fs::exists(fs::symlink_status(lw.ws.dir / "node")), !confine);
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
        if (confine) {
            EXPECT_THAT(r.out, HasSubstr(std::string(set) + "=0000000000000000")) << r.out;
        }
    }
    EXPECT_THAT(r.out, HasSubstr(confine ? "NoNewPrivs=1" : "CapEff=000001"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AsRoot,
                         ::testing::Values(RootCase{"Native", "lockdown.so", true},
                                           RootCase{"Python", "lockdown.py", true},
                                           RootCase{"NativeConfineFalse", "lockdown.so", false},
                                           RootCase{"PythonConfineFalse", "lockdown.py", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe's orders to search the process's writable memory for the password and, as the
// control, the user name; both reversed, so that the orders themselves are not what it finds.
std::map<std::string, std::string> memory_search() {
    std::string password = demo_account.password, name = demo_account.username;
    std::reverse(password.begin(), password.end());
    std::reverse(name.begin(), name.end());
    return {{"COURSEKIT_PROBE", "memory"}, {"COURSEKIT_SCAN", password}, {"COURSEKIT_CONTROL", name}};
}

// The probe's count in `out`: the password nowhere, the user name, which the account keeps on
// purpose, found, so that the search is seen to find what is there.
void expect_password_gone(const std::string& out) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("密码 (\\d+) 处，用户名 (\\d+) 处"))) << out;
    EXPECT_EQ(std::stoi(m[1]), 0) << "the password is still in memory";
    EXPECT_GT(std::stoi(m[2]), 0) << "the search finds nothing, not even the user name";
}

// The typed password is wiped wherever the program held it, once its DES form is built.
TEST(TypedPassword, IsNowhereInTheProcessMemoryAfterSignIn) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's terabytes of shadow would be searched, and its quarantine keeps freed blocks
    // as they were: the plain build is where the search means something.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    const LockdownWorkspace lw("lockdown.so", "    confine: false\n", false);
    const auto r = lw.run(memory_search());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("守护 内存: (\\d+) 个可写区域"))) << r.out << r.err;
    EXPECT_GT(std::stoi(m[1]), 0);
    expect_password_gone(r.out);
}

// At a terminal the password is read without echo, a byte at a time, and edited there: what was
// erased is wiped with the rest.
TEST(TypedPassword, IsNowhereInTheProcessMemoryAfterSignInAtATerminal) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's terabytes of shadow would be searched, and its quarantine keeps freed blocks
    // as they were: the plain build is where the search means something.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    const LockdownWorkspace lw("lockdown.so", "    confine: false\n", false);
    auto env = memory_search();
    env["XDG_CONFIG_HOME"] = lw.ws.xdg().string();
    TerminalSession t(build_dir() / "coursekit", lw.ws.path(), env);
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    const std::string typed = demo_account.password;
    t.type(typed.substr(0, 6) + "X\b" + typed.substr(6) + "\n");  // a typo, erased
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:")) << t.output();
    t.type("1\n");
    ASSERT_TRUE(t.expect("回车确认")) << t.output();
    t.type("\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:")) << t.output();  // the menu again, after the search
    expect_password_gone(t.output());
    t.signal(SIGTERM);
    t.wait();
}

struct FolderCase {
    const char* name;
    const char* inside;  // made in the working folder; "" for the home folder itself
    const char* why;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class UnsafeWorkingFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UnsafeWorkingFolder, EndsTheStartWithWhatToDoUnlessTheFenceIsOff) {
    for (const bool confine : {true, false}) {
        install_test_accounts();
        Workspace ws(confine ? test_config() : with_plugin_settings(test_config(), "    confine: false\n"));
        TempDir elsewhere;
        const std::string inside = GetParam().inside;
        if (!inside.empty()) fs::create_directories(ws.dir / inside);
        ws.env["HOME"] = inside.empty() ? ws.path().string() : elsewhere.path().string();
        const auto r = ws.run(signed_in);
        const std::string refusal = "coursekit: 启动失败: 工作目录 " + ws.path().string() + " " + GetParam().why +
                                    "，插件不能在这里写入。请新建一个只放本程序文件的文件夹（如 "
                                    "~/coursekit），把 config.yml、platform.yml 和 functions "
                                    "文件夹移进去，在那里启动本程序\n";
        if (confine) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_THAT(r.err, HasSubstr(refusal));
            EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
        } else {
            EXPECT_THAT(r.err, Not(HasSubstr("工作目录")));
            EXPECT_THAT(r.out, HasSubstr("登录成功")) << r.out << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeWorkingFolder,
                         ::testing::Values(FolderCase{"Home", "", "是主目录"},
                                           FolderCase{"HoldsSsh", ".ssh", "中有 .ssh"},
                                           FolderCase{"HoldsGnupg", ".gnupg", "中有 .gnupg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --version says whether the namespace keeps the trusted files, or the copy at the run's end.
TEST(LockdownVersion, SaysHowTheTrustedFilesAreKept) {
    if (sys::confine::kernel_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const auto here = run_program(build_dir() / "coursekit", {.args = {"--version"}});
    EXPECT_THAT(here.out, HasSubstr("；命名空间: platform.yml、CA 文件、functions/ 与密钥对插件只读；"));
    const auto refused =
        run_program(build_dir() / "tests" / "no-userns", {.args = {(build_dir() / "coursekit").string(), "--version"}});
    EXPECT_THAT(refused.out, HasSubstr("；命名空间: 本机拒绝用户命名空间，插件改动的受信文件在运行结束时恢复；"));
    if (sys::confine::filter_built()) {
        EXPECT_THAT(here.out,
                    HasSubstr("；插件自己的 HTTP 客户端经代理变量通过同一道门（插件有自己的网络命名空间）；"));
        EXPECT_THAT(refused.out, HasSubstr("；插件自己的 HTTP 客户端没有门（本机拒绝网络命名空间）；"));
    }
}

}  // namespace
}  // namespace coursekit::test
