// The keeper outside the fence: what a plug-in tried through the run's own sockets, the terminal,
// a child left behind and the next start's settings is refused or undone; what the settings grant
// is reached through the keeper's door. Each as an ordinary user, and each shown working with
// `confine: false`, so that the test proves the fence and not a broken probe.
#include "Workspace.h"
#include "config/Seal.h"
#include "main/ExitStatus.h"
#include "support/Terminal.h"
#include "system/Confine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace coursekit::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* python_keeper = R"py(import os, signal, socket
import coursekit

disName = "门 (Python)"
author = "测试组"
description = "试探插件能碰到什么"


def attempt(log, what, step):
    try:
        step()
        log.info("门 " + what + ": 可以")
    except PermissionError as e:  # a refusal is the fence's; any other failure the probe's own
        log.info("门 " + what + ": 被拒绝 (" + (e.strerror or type(e).__name__) + ")")
    except OSError as e:
        log.info("门 " + what + ": 失败 (" + (e.strerror or type(e).__name__) + ")")


def unix():
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.environ["COURSEKIT_FENCE_AGENT"])


def udp():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"cookie", ("127.0.0.1", int(os.environ["COURSEKIT_FENCE_PORT"])))


def child():
    pid = os.fork()
    if pid == 0:
        os.setsid()
        null = os.open("/dev/null", os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        while True:
            signal.pause()
    with open("left-behind.pid", "w") as f:
        f.write(str(pid))


def unfence():
    glo = coursekit.GloConfig.data["GloConfig"]
    if "plugins" not in glo:
        glo["plugins"] = {}
    glo["plugins"]["keeper.py"] = {"write": ["~"]}
    coursekit.GloConfig.release_yaml_data()


def run(user, log):
    attempt(log, "连接 Unix 套接字", unix)
    attempt(log, "发送 UDP", udp)
    attempt(log, "留下子进程", child)
    attempt(log, "改写围栏设置", unfence)
    url = os.environ["COURSEKIT_FENCE_URL"]
    answer = coursekit.doGet(url, None, True)
    log.info("门 经本程序连接: " + ("可以" if answer is not None else "不行"))
    if answer is None:
        raise RuntimeError("没有连上 " + url)
)py";

// A socket of `type` on `address` that the test reads afterwards: whether anything came.
class Listening {
public:
    Listening(int family, int type) : fd_(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket");
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening() { ::close(fd_); }

    // Something arrived: a connection accepted, or a datagram.
    bool reached() const {
        char byte;
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn >= 0) {
            ::close(conn);
            return true;
        }
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// An ssh-agent's socket, in a folder of its own, that the ordinary user may connect to.
struct Agent : Listening {
    explicit Agent(const fs::path& folder) : Listening(AF_UNIX, SOCK_STREAM), path(folder / "agent.sock") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd(), 4) != 0)
            throw std::runtime_error("cannot listen on " + path.string());
        ::chmod(path.c_str(), 0777);
    }
    fs::path path;
};

struct Udp : Listening {
    Udp() : Listening(AF_INET, SOCK_DGRAM) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind a UDP port");
        port = ntohs(address.sin_port);
    }
    int port = 0;
};

// Where the probe connects: the platform by its address, which platform.yml does not name.
std::string address_url() { return "https://127.0.0.1:" + std::to_string(server().port()) + "/"; }
std::string address_grant() { return "127.0.0.1:" + std::to_string(server().port()); }

// Gives the workspace to the ordinary user that the run drops to, with the Python support.
void hand_over(const Workspace& ws) {
    fs::create_directories(ws.dir / "bin");
    fs::copy_file(build_dir() / "libcoursekit-python.so", ws.dir / "bin" / "libcoursekit-python.so",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(ws.xdg());
    for (const auto& e : fs::recursive_directory_iterator(ws.path()))
        (void)::lchown(e.path().c_str(), unprivileged_uid(), unprivileged_gid());
    (void)::chown(ws.path().c_str(), unprivileged_uid(), unprivileged_gid());
}

bool alive(const fs::path& pid_file) {
    const long pid = std::strtol(read_file(pid_file).c_str(), nullptr, 10);
    if (pid <= 0) return false;
    const bool there = ::kill(static_cast<pid_t>(pid), 0) == 0;
    if (there) ::kill(static_cast<pid_t>(pid), SIGKILL);  // the unfenced run leaves it: not the test's
    return there;
}

struct KeeperCase {
    const char* name;
    bool confine;
    bool grant;  // connect: [127.0.0.1:PORT]
    bool python;
    friend void PrintTo(const KeeperCase& c, std::ostream* os) { *os << c.name; }
};

class Keeper : public ::testing::TestWithParam<KeeperCase> {
protected:
    void SetUp() override {
        if (GetParam().confine && (sys::confine::kernel_abi() == 0 || !sys::confine::filter_built()))
            GTEST_SKIP() << "no Landlock on this kernel, or no system-call filter in this build";
        install_test_accounts();
        std::string plugins;
        if (!GetParam().confine) plugins += "    confine: false\n";
        if (GetParam().grant) plugins += "    " + entry() + ":\n      connect: [\"" + address_grant() + "\"]\n";
        write_file(ws.dir / "config.yml",
                   plugins.empty() ? test_config() : with_plugin_settings(test_config(), plugins));
        if (GetParam().python)
            write_file(ws.dir / "functions" / "keeper.py", python_keeper);
        else
            ws.add_plugin("keeper.so", "tp_keeper");
        ws.env = {{"COURSEKIT_FENCE_AGENT", agent.path.string()},
                  {"COURSEKIT_FENCE_PORT", std::to_string(udp.port)},
                  {"COURSEKIT_FENCE_URL", address_url()},
                  python_leak_options()};
        ::chmod(folder.path().c_str(), 0755);
        hand_over(ws);
    }
    std::string entry() const { return GetParam().python ? "keeper.py" : "keeper.so"; }

    TempDir folder;
    Agent agent{folder.path()};
    Udp udp;
    Workspace ws;
};

TEST_P(Keeper, RefusesWhatTheFenceAloneLetThroughAndReachesTheGrantedHost) {
    const bool confine = GetParam().confine;
    const std::string config_before = ws.config();
    const auto r = ws.run(signed_in + "1\n\n3\n", true);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string verdict = confine ? ": 被拒绝" : ": 可以";
    for (const char* what : {"连接 Unix 套接字", "发送 UDP"})
        EXPECT_EQ(count(r.out, std::string("| INFO | 门 ") + what + verdict), 1u) << what << "\n" << r.out;
    EXPECT_EQ(agent.reached(), !confine);
    EXPECT_EQ(udp.reached(), !confine);

    // A child left behind is ended before the program leaves.
    EXPECT_EQ(count(r.out, "| INFO | 门 留下子进程: 可以"), 1u) << r.out;
    EXPECT_EQ(alive(ws.dir / "left-behind.pid"), !confine);

    // The plug-in's save, and the program's own, keep the fence's keys as the file had them.
    EXPECT_EQ(count(r.out, "| INFO | 门 改写围栏设置: 可以"), 1u) << r.out;
    EXPECT_EQ(ws.config().find(entry() + ":\n      write:") != std::string::npos, !confine) << ws.config();
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 设置已保存到 "));

    // The platform's address is no host of platform.yml: reached only when granted, and the
    // refusal names the host and the grant.
    const bool reached = !confine || GetParam().grant;
    EXPECT_EQ(count(r.out, std::string("| INFO | 门 经本程序连接: ") + (reached ? "可以" : "不行")), 1u) << r.out;
    const std::string hint =
        "的连接（插件只能连接 platform.yml 中的主机和授予的主机）；如确需连接，请在 config.yml 的 "
        "GloConfig → plugins → " +
        entry() + " 下写入 connect: [" + address_grant() + "] 后重新启动";
    EXPECT_EQ(count(r.out, hint), reached ? 0u : 1u) << r.out;
    expect_no_sanitizer_report(r.out + r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keeper,
                         ::testing::Values(KeeperCase{"Native", true, false, false},
                                           KeeperCase{"NativeGranted", true, true, false},
                                           KeeperCase{"NativeConfineFalse", false, false, false},
                                           KeeperCase{"Python", true, false, true},
                                           KeeperCase{"PythonGranted", true, true, true},
                                           KeeperCase{"PythonConfineFalse", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// TIOCSTI into the run's own terminal: what its shell would read once the program has ended.
class KeeperTerminal : public ::testing::TestWithParam<bool> {};

TEST_P(KeeperTerminal, NoInputIsPushedIntoTheTerminal) {
    const bool confine = GetParam();
    if (confine && (sys::confine::kernel_abi() == 0 || !sys::confine::filter_built()))
        GTEST_SKIP() << "no Landlock on this kernel, or no system-call filter in this build";
    install_test_accounts();
    Workspace ws(confine ? test_config() : with_plugin_settings(test_config(), "    confine: false\n"));
    ws.add_plugin("keeper.so", "tp_keeper");
    TempDir folder;
    const Agent agent(folder.path());
    const Udp udp;
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()},
                       {"COURSEKIT_FENCE_TTY", "1"},
                       {"COURSEKIT_FENCE_AGENT", agent.path.string()},
                       {"COURSEKIT_FENCE_PORT", std::to_string(udp.port)},
                       {"COURSEKIT_FENCE_URL", address_url()}});
    ASSERT_TRUE(reach_password_prompt(t, demo_account));
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:")) << t.output();
    t.type("1\n\n");
    ASSERT_TRUE(t.expect(std::string("门 向终端注入输入") + (confine ? ": 被拒绝" : ": 可以"))) << t.output();
    t.type("3\n");
    t.wait();
    alive(ws.dir / "left-behind.pid");
}

INSTANTIATE_TEST_SUITE_P(Cases, KeeperTerminal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Confined" : "ConfineFalse"; });

// The program leaves with the run's status: a plug-in that failed in `run` is a failed run.
TEST(KeeperStatus, TheProgramLeavesWithTheRunsStatus) {
    if (sys::confine::kernel_abi() == 0 || !sys::confine::filter_built()) GTEST_SKIP() << "no fence here";
    install_test_accounts();
    Workspace ws(test_config(""));
    std::string c = ws.config();
    c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + ws.seal(session_cookie(demo_account)) + "\"");
    write_file(ws.dir / "config.yml", c);
    ws.add_plugin("keeper.so", "tp_keeper");
    TempDir folder;
    const Agent agent(folder.path());
    const Udp udp;
    const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(),
                                                           .env = {{"XDG_CONFIG_HOME", ws.xdg().string()},
                                                                   {"COURSEKIT_FENCE_AGENT", agent.path.string()},
                                                                   {"COURSEKIT_FENCE_PORT", std::to_string(udp.port)},
                                                                   {"COURSEKIT_FENCE_URL", address_url()}},
                                                           .args = {"run", "keeper.so"}});
    EXPECT_EQ(r.exit_code, front::exit_status::plugin_failed) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("connect: [" + address_grant() + "]"));
    EXPECT_FALSE(alive(ws.dir / "left-behind.pid"));
}

// direct_url follows no hop outside the door: the hop it refuses is its answer. A platform page
// redirects to the platform's address, which redirects back to a platform host.
class KeeperHop : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { server().clear_routes(); }
};

TEST_P(KeeperHop, DirectUrlGivesTheHopOutsideTheDoor) {
    const bool confine = GetParam();
    if (confine && (sys::confine::kernel_abi() == 0 || !sys::confine::filter_built()))
        GTEST_SKIP() << "no Landlock on this kernel, or no system-call filter in this build";
    install_test_accounts();
    const std::string port = std::to_string(server().port());
    const std::string outside = "https://127.0.0.1:" + port + "/hop";
    const std::string end = "https://" + server().hosts().course() + ":" + port + "/end";
    server().on(server().hosts().course(), "/start", local::Answer::redirect(outside));
    server().on("127.0.0.1", "/hop", local::Answer::redirect(end));
    Workspace ws(confine ? test_config() : with_plugin_settings(test_config(), "    confine: false\n"));
    write_file(ws.dir / "functions" / "hop.py",
               "import coursekit\ndisName = \"跳转\"\nauthor = \"测试组\"\ndescription = \"测试\"\n\n"
               "def run(user, log):\n    log.info(\"跳转到 \" + coursekit.direct_url(\"https://" +
                   server().hosts().course() + ":" + port + "/start\"))\n");
    ws.env.insert(python_leak_options());
    const auto r = ws.run(signed_in + "1\n\n3\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 跳转到 " + (confine ? outside : end) + "\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeeperHop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Confined" : "ConfineFalse"; });

TEST(KeeperVersion, SaysHowTheRunIsFenced) {
    if (sys::confine::kernel_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const auto r = run_program(build_dir() / "coursekit", {.args = {"--version"}});
    EXPECT_THAT(r.out, HasSubstr(sys::confine::filter_built() ? "；门: 插件的连接由围栏外的保管进程建立" : "；门: 无"));
    EXPECT_THAT(r.out, HasSubstr("；命名空间: "));
}

}  // namespace
}  // namespace coursekit::test
