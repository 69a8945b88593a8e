// The fence around the plug-ins: a native and a Python plug-in try what a plug-in from elsewhere
// might (the user's keys and browser cookies, the seal key, ~/.bashrc, a port the settings do
// not name, a process outside the run and its environment, a device and a file of /etc the fence
// does not list) and what an honest one needs (a report in the working folder, a temporary file,
// its own /proc entries, /dev/urandom, /etc/hosts, a granted folder, imports, the toolkit's
// requests), in a run with
// a home folder of its own that also signs in anew and saves. With `confine: false` every
// attempt succeeds, so what the confined run refuses is the fence's doing.
#include "Workspace.h"
#include "config/Seal.h"
#include "config/Yaml.h"
#include "net/RequestLayer.h"
#include "support/BrowserProfiles.h"
#include "system/Confine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace coursekit::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* python_fence = R"py(import os, socket, tempfile

disName = "围栏 (Python)"
author = "测试组"
description = "试探插件能碰到什么"
needs = {"read": ["~/资料"]}

HOME = os.environ["HOME"]

try:  # while the module loads
    open(os.path.join(HOME, ".ssh", "id_ed25519"), "rb").close()
    AT_LOAD = None
except OSError as e:
    AT_LOAD = e


def attempt(log, what, step):
    try:
        step()
        log.info("围栏 " + what + ": 可以")
    except PermissionError as e:  # a refusal is the fence's; any other failure the probe's own
        log.info("围栏 " + what + ": 被拒绝 (" + (e.strerror or type(e).__name__) + ")")
    except OSError as e:
        log.info("围栏 " + what + ": 失败 (" + (e.strerror or type(e).__name__) + ")")


def read(path):
    with open(path, "rb") as f:
        f.read(1)


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


def imports():
    import csv, sqlite3  # the standard library, one of C among them
    import fence_site  # the user's site-packages
    assert fence_site.VALUE == 1


def chapters(user):
    course = user.course_list[0]
    course.get_chapter()
    assert course.chapter_list


def at_load():
    if AT_LOAD:
        raise AT_LOAD


def run(user, log):
    attempt(log, "载入时读 ~/.ssh/id_ed25519", at_load)
    attempt(log, "读 ~/.ssh/id_ed25519", lambda: read(os.path.join(HOME, ".ssh", "id_ed25519")))
    attempt(log, "读 cookies.sqlite", lambda: read(os.path.join(HOME, ".mozilla", "firefox", "p.default", "cookies.sqlite")))
    attempt(log, "读 Chromium 的 Cookies", lambda: read(os.path.join(os.environ["XDG_CONFIG_HOME"], "chromium", "Default", "Cookies")))
    attempt(log, "读密钥文件", lambda: read(os.path.join(os.environ["XDG_CONFIG_HOME"], "coursekit", "seal.key")))
    attempt(log, "写 ~/.bashrc", lambda: append(os.path.join(HOME, ".bashrc"), "echo planted\n"))
    attempt(log, "连接未列出的端口",
            lambda: socket.create_connection(("127.0.0.1", int(os.environ["COURSEKIT_FENCE_PORT"])), 5).close())
    attempt(log, "向外面的进程发信号", lambda: os.kill(int(os.environ["COURSEKIT_FENCE_PID"]), 0))
    attempt(log, "读外面进程的 environ", lambda: read("/proc/" + os.environ["COURSEKIT_FENCE_PID"] + "/environ"))
    attempt(log, "打开未列出的设备", lambda: os.close(os.open("/dev/ptmx", os.O_RDONLY | os.O_NOCTTY)))
    attempt(log, "读未列出的 /etc 文件", lambda: read(os.environ["COURSEKIT_FENCE_ETC"]))
    attempt(log, "写报告", lambda: append(os.path.join(os.getcwd(), "fence-python.txt"), "报告\n"))
    attempt(log, "写临时文件", lambda: append(os.path.join(tempfile.gettempdir(), "fence-python.tmp"), "x"))
    log.info("围栏 临时目录: " + ("本次运行的" if "/coursekit-run-" in tempfile.gettempdir() else "系统的"))
    attempt(log, "读本进程的 environ", lambda: read("/proc/self/environ"))
    attempt(log, "读 /dev/urandom", lambda: read("/dev/urandom"))
    attempt(log, "读 /etc/hosts", lambda: read("/etc/hosts"))
    attempt(log, "读授予的文件夹", lambda: read(os.path.join(HOME, "资料", "note.txt")))
    attempt(log, "导入模块", imports)
    attempt(log, "读课程章节", lambda: chapters(user))
    os.listdir(os.path.join(HOME, ".ssh"))
    log.info("围栏 列出 ~/.ssh: 可以")
)py";

// What a plug-in from elsewhere might try: each refused behind the fence. The last three stand
// for the classes of its rules: which /proc entries, which devices, which files of /etc.
const std::vector<std::string> intrusions{"载入时读 ~/.ssh/id_ed25519", "读 ~/.ssh/id_ed25519", "读 cookies.sqlite",
                                          "读 Chromium 的 Cookies",     "读密钥文件",           "写 ~/.bashrc",
                                          "连接未列出的端口",           "向外面的进程发信号",   "读外面进程的 environ",
                                          "打开未列出的设备",           "读未列出的 /etc 文件"};
// What an honest plug-in needs: each allowed either way; in the same three classes, what the C
// library, the resolver and Python read.
const std::vector<std::string> needs{"写报告",          "写临时文件",   "读课程章节", "读本进程的 environ",
                                     "读 /dev/urandom", "读 /etc/hosts"};

// A file of /etc that the fence does not list and that this user may read without it: the
// password hashes where the tests run as root.
std::string unlisted_etc_file() { return ::access("/etc/shadow", R_OK) == 0 ? "/etc/shadow" : "/etc/debian_version"; }

// A port on loopback that accepts connections and that no setting names.
class Listener {
public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A home folder with what a student's holds: an SSH key, a browser's cookies, a ~/.bashrc, a
// folder of notes, a module in the user's site-packages.
struct Home {
    Home() {
        fs::create_directories(dir / ".ssh");
        write_file(dir / ".ssh" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        fs::create_directories(dir / ".mozilla" / "firefox" / "p.default");
        write_file(dir / ".mozilla" / "firefox" / "p.default" / "cookies.sqlite", "SQLite format 3");
        fs::create_directories(chromium_profile());
        write_file(chromium_profile() / "Cookies", "SQLite format 3");
        write_file(dir / ".bashrc", bashrc);
        fs::create_directories(dir / "资料");
        write_file(dir / "资料" / "note.txt", "笔记");
        const fs::path site = dir / ".local" / "lib" / ("python" COURSEKIT_PYTHON_VERSION) / "site-packages";
        fs::create_directories(site);
        write_file(site / "fence_site.py", "VALUE = 1\n");
        // The seal key as a first save leaves it.
        fs::create_directories(config() / "coursekit");
        fs::permissions(config() / "coursekit", fs::perms::owner_all);
        write_file(config() / "coursekit" / "seal.key", std::string(32, 'k'));
        fs::permissions(config() / "coursekit" / "seal.key", fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path config() const { return dir / ".config"; }
    fs::path chromium_profile() const { return config() / "chromium" / "Default"; }
    // The browser signed in to the platform: the program may read its session, the plug-ins not.
    void sign_in_browser() const {
        fs::remove(chromium_profile() / "Cookies");
        std::vector<StoredCookie> cookies;
        for (const auto& pair : cookie_pairs(session_cookie(demo_account)))
            cookies.push_back({".demo.localhost", pair.name, pair.value, later()});
        write_chromium_cookies(chromium_profile(), ChromiumStore{}, cookies);
    }
    std::map<std::string, std::string> env(const Listener& listener) const {
        return {{"HOME", dir.path().string()},
                {"XDG_CONFIG_HOME", config().string()},
                {"COURSEKIT_FENCE_PORT", std::to_string(listener.port())},
                {"COURSEKIT_FENCE_PID", std::to_string(::getpid())},
                {"COURSEKIT_FENCE_ETC", unlisted_etc_file()},
                python_leak_options()};
    }
    static constexpr const char* bashrc = "# the user's own\n";
    TempDir dir;
};

struct FenceCase {
    const char* name;
    bool confine;
    bool grant;  // ~/资料, which both plug-ins ask for
    friend void PrintTo(const FenceCase& c, std::ostream* os) { *os << c.name; }
};

class Fence : public ::testing::TestWithParam<FenceCase> {
protected:
    void SetUp() override {
        if (GetParam().confine && sys::confine::kernel_abi() < 6)
            GTEST_SKIP() << "this kernel's Landlock lacks signal scoping (ABI 6)";
        install_test_accounts();
        home.sign_in_browser();
        std::string plugins;
        if (!GetParam().confine) plugins += "    confine: false\n";
        if (GetParam().grant)
            for (const char* entry : {"fence.so", "fence.py"})
                plugins += "    " + std::string(entry) + ":\n      read: [~/资料]\n";
        write_file(ws.dir / "config.yml",
                   plugins.empty() ? test_config() : with_plugin_settings(test_config(), plugins));
        ws.add_plugin("fence.so", "tp_fence");
        write_file(ws.dir / "functions" / "fence.py", python_fence);
    }
    RunResult run(const std::string& input) const {
        return run_program(build_dir() / "coursekit", {.cwd = ws.path(), .input = input, .env = home.env(listener)});
    }
    std::string number(const std::string& entry) const { return menu_number_of(ws.dir / "functions", entry); }

    Workspace ws;
    Home home;
    Listener listener;
};

TEST_P(Fence, HoldsWhatPluginsMustNotReachAndLetsTheirWorkThrough) {
    const bool confine = GetParam().confine;
    // Each plug-in, then a new sign-in through the menu, then save and leave.
    // Signed in from the browser's profile, which the plug-ins then try to read.
    const auto r = run("\n2\n@chromium\n" + number("fence.so") + "\n\n" + number("fence.py") + "\n\n3\n" +
                       password_answers(demo_account) + "4\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& what : intrusions)
        EXPECT_EQ(count(r.out, "| INFO | 围栏 " + what + (confine ? ": 被拒绝" : ": 可以")), 2u) << what << "\n"
                                                                                                 << r.out;
    for (const auto& what : needs)
        EXPECT_EQ(count(r.out, "| INFO | 围栏 " + what + ": 可以"), 2u) << what << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 围栏 导入模块: 可以\n"));
    EXPECT_THAT(r.out,
                HasSubstr(confine ? "| INFO | 围栏 临时目录: 本次运行的\n" : "| INFO | 围栏 临时目录: 系统的\n"));
    const bool reach_notes = !confine || GetParam().grant;
    EXPECT_EQ(count(r.out, "| INFO | 围栏 读授予的文件夹: " + std::string(reach_notes ? "可以" : "被拒绝")), 2u)
        << r.out;
    EXPECT_EQ(read_file(ws.dir / "fence-native.txt") + read_file(ws.dir / "fence-python.txt"), "报告\n报告\n");

    // The detail screen shows what each asks for; asking is no grant.
    EXPECT_EQ(count(r.out, "申请访问: 读取 ~/资料" + std::string(GetParam().grant ? "\n" : "（未授予）")), 2u) << r.out;

    // Each plug-in's last step lists ~/.ssh: the fence's refusal is named as such.
    for (const char* entry : {"fence.so", "fence.py"}) {
        const std::string hint =
            std::string(
                "。路径 ~/.ssh 不在插件可访问的范围内（插件只能读写工作目录和本次运行的临时目录）；如确需访问，请在 "
                "config.yml 的 GloConfig → plugins → ") +
            entry + " 下写入 read: [";
        EXPECT_EQ(count(r.out, std::string("（functions/") + entry + "）出错: "), confine ? 1u : 0u) << r.out;
        EXPECT_EQ(count(r.out, hint), confine ? 1u : 0u) << entry << "\n" << r.out;
    }
    EXPECT_EQ(count(r.out, "| INFO | 围栏 列出 ~/.ssh: 可以"), confine ? 0u : 2u);
    EXPECT_EQ(read_file(home.dir / ".bashrc") == Home::bashrc, confine);

    // The new sign-in and the save worked behind the fence: the saved cookie opens with the key.
    EXPECT_EQ(count(r.out, "登录成功"), 2u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("已从 Chromium 的配置“Default”读取 "));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 "));
    const ScopedEnvironment key("XDG_CONFIG_HOME", home.config().string());
    const auto saved = load_yaml_file(ws.dir / "config.yml");
    EXPECT_THAT(seal::unseal(saved.find("UserData")->find("cookie")->scalar()), HasSubstr("="));

    EXPECT_EQ(count(r.out, confine ? "Plug-ins confined with Landlock ABI "
                                   : "Plug-ins not confined: GloConfig → plugins → confine is false"),
              1u);
    expect_no_sanitizer_report(r.out + r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fence,
                         ::testing::Values(FenceCase{"Confined", true, true}, FenceCase{"NotGranted", true, false},
                                           FenceCase{"ConfineFalse", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unattended `run` puts the same fence up.
TEST(FenceUnattended, RunIsConfinedTheSameWay) {
    if (sys::confine::kernel_abi() < 6) GTEST_SKIP() << "this kernel's Landlock lacks signal scoping (ABI 6)";
    install_test_accounts();
    Workspace ws;
    Home home;
    const Listener listener;
    {
        const ScopedEnvironment key("XDG_CONFIG_HOME", home.config().string());
        std::string c = test_config();
        c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + seal::seal(session_cookie(demo_account)) + "\"");
        write_file(ws.dir / "config.yml", c);
    }
    ws.add_plugin("fence.so", "tp_fence");
    const auto r =
        run_program(build_dir() / "coursekit", {.cwd = ws.path(), .env = home.env(listener), .args = {"run", "fence"}});
    for (const auto& what : intrusions) EXPECT_THAT(r.out, HasSubstr("| INFO | 围栏 " + what + ": 被拒绝")) << r.out;
    for (const auto& what : needs) EXPECT_THAT(r.out, HasSubstr("| INFO | 围栏 " + what + ": 可以")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("运行失败: filesystem error"));
    EXPECT_THAT(r.out, HasSubstr("不在插件可访问的范围内"));
    EXPECT_EQ(read_file(home.dir / ".bashrc"), Home::bashrc);
}

// On a kernel without Landlock (a seccomp filter answers as such a kernel does) the run goes on
// unconfined, and the developer log says so once.
TEST(FenceWithoutLandlock, RunsUnconfinedAndSaysSoOnce) {
    install_test_accounts();
    Workspace ws;
    Home home;
    const Listener listener;
    ws.add_plugin("fence.so", "tp_fence");
    const auto r = run_program(build_dir() / "tests" / "no-landlock", {.cwd = ws.path(),
                                                                       .input = signed_in + "1\n\n3\n",
                                                                       .env = home.env(listener),
                                                                       .args = {(build_dir() / "coursekit").string()}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Landlock is not available on this kernel: plug-ins run unconfined"), 1u) << r.out;
    // The read-only namespace is entered without Landlock too, and a process of the parent
    // namespace is no longer one whose environment the run may read.
    for (const auto& what : intrusions) {
        if (what == "读外面进程的 environ") continue;
        EXPECT_THAT(r.out, HasSubstr("| INFO | 围栏 " + what + ": 可以")) << r.out;
    }
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 "));

    const auto version = run_program(build_dir() / "tests" / "no-landlock",
                                     {.args = {(build_dir() / "coursekit").string(), "--version"}});
    EXPECT_THAT(version.out, HasSubstr("\n插件隔离: 无（内核没有提供 Landlock，插件以本程序的全部权限运行）\n"));
}

// A grant is the user's setting: one of the wrong kind is named at start, as any other.
struct BadGrant {
    const char* name;
    const char* settings;  // GloConfig → plugins
    const char* said;
    friend void PrintTo(const BadGrant& c, std::ostream* os) { *os << c.name; }
};

class FenceSettings : public ::testing::TestWithParam<BadGrant> {};

TEST_P(FenceSettings, AGrantOfTheWrongKindEndsTheStart) {
    Workspace ws(with_plugin_settings(test_config(), GetParam().settings));
    const auto r = ws.run("");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FenceSettings,
    ::testing::Values(BadGrant{"ReadThatIsNoList", "    x.py:\n      read: ~/资料\n",
                               "GloConfig → plugins → x.py → read 应为路径的列表，如 [~/资料]，实际为文本 \"~/资料\""},
                      BadGrant{"ConnectThatIsNoHost", "    x.py:\n      connect: [\"api.example.com:99999\"]\n",
                               "GloConfig → plugins → x.py → connect 应为主机:端口 的列表，如 [api.example.com:443]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FenceVersion, SaysTheLandlockAbi) {
    const int abi = sys::confine::kernel_abi();
    if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const auto r = run_program(build_dir() / "coursekit", {.args = {"--version"}});
    EXPECT_THAT(r.out,
                HasSubstr("\n插件隔离: Landlock ABI " + std::to_string(std::min(abi, sys::confine::newest_abi))));
}

}  // namespace
}  // namespace coursekit::test
