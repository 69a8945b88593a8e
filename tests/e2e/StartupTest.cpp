// Start-up of the real program in a temporary working folder.
#include "support/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string example_config() { return read_file(source_dir() / "config.example.yml"); }

std::string with_debug(const std::string& enable, const std::string& level) {
    std::string c = example_config();
    c.replace(c.find("enable: false"), 13, "enable: " + enable);
    c.replace(c.find("level: INFO"), 11, "level: " + level);
    return c;
}

constexpr const char* platform_yml = R"(hosts:
  passport: passport.demo.localhost:8443
  portal: www.demo.localhost
  personal_space: space.demo.localhost:8443
  course: course.demo.localhost:8443
  statistics: stat.demo.localhost:8443
  study_log: log.demo.localhost:8443
login_key: "k3y!demo"
login_path: /login
chapter_block_class: chapterBlock
course_list_filter_key: schoolClass
)";

RunResult start(const TempDir& dir, const std::string& input = "\n") {
    if (!std::filesystem::exists(dir / "platform.yml")) write_file(dir / "platform.yml", platform_yml);
    return run_program(build_dir() / "coursekit",
                       {.cwd = dir.path(), .input = input, .env = {{"XDG_CONFIG_HOME", (dir / "xdg").string()}}});
}

// Input ends at the sign-in dialogue's first question, so these runs end with status 1.
TEST(Startup, ShowsInstructionsThenThePromptThenSignsIn) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    const auto r = start(dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("欢迎使用 coursekit！\n"));
    EXPECT_THAT(r.out, HasSubstr("\n\n回车确认后正式使用本软件:\n请选择登录方式:\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b[")));  // not a terminal: no clearing, no colour
}

// The opens of `file` while `act` runs.
int opens_of(const std::filesystem::path& file, const std::function<void()>& act) {
    struct Watch {
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ~Watch() { ::close(fd); }
    } watch;
    // Closes are watched too: inotify merges an event with the one before when they are equal.
    if (watch.fd < 0 || ::inotify_add_watch(watch.fd, file.c_str(), IN_OPEN | IN_CLOSE) < 0)
        throw std::runtime_error("inotify");
    act();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch.fd, events, sizeof events)) > 0;)
        for (const char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    return opens;
}

// Every part takes its settings from the one tree: the request layer reads no file of its own.
TEST(Startup, ReadsConfigOnce) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    write_file(dir / "platform.yml", platform_yml);
    RunResult r;
    EXPECT_EQ(opens_of(dir / "config.yml", [&] { r = start(dir); }), 1);
    EXPECT_THAT(r.out, HasSubstr("请选择登录方式"));  // start-up went as far as the first question
}

// The machine's libcurl and the thirty objects it links wait for the first request: the loader's
// own account of what it mapped on the way to the first question.
TEST(Startup, MapsNoLibcurlBeforeTheFirstRequest) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    write_file(dir / "platform.yml", platform_yml);
    const auto r = run_program(build_dir() / "coursekit",
                               {.cwd = dir.path(),
                                .input = "\n",
                                .env = {{"XDG_CONFIG_HOME", (dir / "xdg").string()}, {"LD_DEBUG", "files"}}});
    EXPECT_THAT(r.out, HasSubstr("请选择登录方式"));
    EXPECT_THAT(r.err, HasSubstr("file=libxml2.so.2"));  // the loader did report
    EXPECT_THAT(r.err, Not(HasSubstr("file=libcurl.so")));
    EXPECT_THAT(r.err, Not(HasSubstr("file=libssl.so")));
}

// A libcurl that cannot serve (here a library of another kind under its name) is named in the
// sign-in dialogue, which needs it first for the login form; the program does not crash.
TEST(Startup, AnUnusableLibcurlIsNamedWhenSignInNeedsIt) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    write_file(dir / "platform.yml", platform_yml);
    std::filesystem::create_directory(dir / "lib");
    std::filesystem::copy_file(std::filesystem::path(COURSEKIT_TEST_PLUGIN_DIR) / "not_a_plugin.so",
                               dir / "lib" / COURSEKIT_LIBCURL_SONAME);
    const auto r = run_program(build_dir() / "coursekit", {.cwd = dir.path(),
                                                           .input = "\n1\n13800138000\ndemo1234\n",
                                                           .env = {{"XDG_CONFIG_HOME", (dir / "xdg").string()},
                                                                   {"LD_LIBRARY_PATH", (dir / "lib").string()}}});
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(std::string(COURSEKIT_LIBCURL_SONAME) + " 中没有 curl_global_init"));
}

TEST(Startup, AnyAnswerToTheFirstPromptContinues) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    EXPECT_THAT(start(dir, "anything at all\n").out, HasSubstr("回车确认后正式使用本软件:\n请选择登录方式:\n"));
}

TEST(Startup, DebugOffLeavesOnlyTheInitialLine) {
    TempDir dir;
    write_file(dir / "config.yml", with_debug("false", "DEBUG"));
    const auto r = start(dir);
    EXPECT_THAT(r.err, ::testing::MatchesRegex(
                           "[0-9-]+ [0-9:.]+ \\| SUCCESS \\| net.Request:init:[0-9]+ - Loaded config successfully\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(" - ")));
}

TEST(Startup, DebugAtInfoShowsInfoButNoDebugLines) {
    TempDir dir;
    write_file(dir / "config.yml", with_debug("true", "INFO"));
    const auto r = start(dir);
    EXPECT_THAT(r.out, HasSubstr("| INFO | main.Startup:get_config:"));
    EXPECT_THAT(r.out, Not(HasSubstr("| DEBUG |")));

    write_file(dir / "config.yml", with_debug("true", "DEBUG"));
    EXPECT_THAT(start(dir).out, HasSubstr("| DEBUG | main.Startup:get_config:"));
}

TEST(Startup, LikelyTyposAndAnInvalidLevelAreNamedOnceAndKept) {
    TempDir dir;
    std::string c = with_debug("false", "LOUD");
    c.replace(c.find("auto-sign:"), 10, "autosign:");
    write_file(dir / "config.yml", c + "GloConfg:\n  timeout: 3\n");
    const auto r = start(dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;  // start-up goes on to the sign-in
    EXPECT_EQ(
        count_of(
            r.out,
            "| WARNING | config.yml: 不认识的键 UserData → autosign（已原样保留），是否想写 UserData → auto-sign？\n"),
        1u);
    EXPECT_EQ(count_of(r.out, "| WARNING | config.yml: 不认识的键 GloConfg（已原样保留），是否想写 GloConfig？\n"), 1u);
    EXPECT_THAT(r.out, ::testing::ContainsRegex(
                           "\\| WARNING \\| config.yml 第 5 行第 [0-9]+ 列: GloConfig → debug → level 应为级别名"));
    EXPECT_LT(r.out.find("| WARNING |"),
              r.out.find("欢迎使用 coursekit！"));  // before the instructions, after the clearing
}

TEST(Startup, EmptyInstructionsPrintAnEmptyLine) {
    TempDir dir;
    write_file(dir / "config.yml", "GloConfig: {}\nInfoStr:\n  instructions: ''\n");
    const auto r = start(dir);
    EXPECT_THAT(r.out, ::testing::StartsWith("\n\n回车确认后正式使用本软件:\n"));
}

TEST(Startup, EndOfInputEndsWithStatusOne) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    const auto r = start(dir, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n[0-9:]{8} \\| ERROR \\| 输入已结束"));
}

struct BadStart {
    const char* name;
    std::string config;  // empty: no config.yml at all
    std::vector<std::string> expected;
    friend void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }
};

class StartupBadConfig : public ::testing::TestWithParam<BadStart> {};

TEST_P(StartupBadConfig, EndsWithOneClearMessage) {
    TempDir dir;
    if (!GetParam().config.empty()) write_file(dir / "config.yml", GetParam().config);
    const auto before = GetParam().config;
    const auto r = start(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("coursekit: 启动失败: "));
    for (const auto& part : GetParam().expected) {
        EXPECT_THAT(r.err, HasSubstr(part));
    }
    EXPECT_THAT(r.out, Not(HasSubstr("回车确认")));
    if (!before.empty()) {
        EXPECT_EQ(read_file(dir / "config.yml"), before);
    }
}

struct BadPlatform {
    const char* name;
    std::string from, to;  // replaced in a good platform.yml; empty `from`: no file
    std::string expected;
    friend void PrintTo(const BadPlatform& c, std::ostream* os) { *os << c.name; }
};

class StartupBadPlatform : public ::testing::TestWithParam<BadPlatform> {};

TEST_P(StartupBadPlatform, EndsNamingFileAndKey) {
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    std::string p = platform_yml;
    if (GetParam().from.empty()) {
        std::filesystem::create_directory(dir / "platform.yml");  // there, but not a file
    } else {
        p.replace(p.find(GetParam().from), GetParam().from.size(), GetParam().to);
        write_file(dir / "platform.yml", p);
    }
    const auto r = start(dir, "\n1\n13800138000\ndemo1234\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("platform.yml"));
    EXPECT_THAT(r.err, HasSubstr(GetParam().expected));
    EXPECT_THAT(r.out, Not(HasSubstr("请输入您的用户名")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupBadPlatform,
    ::testing::Values(
        BadPlatform{"Unreadable", "", "", "无法读取"},
        BadPlatform{"MissingHost", "  course: course.demo.localhost:8443\n", "", "缺少 hosts → course"},
        BadPlatform{"HostList", "www.demo.localhost", "[a]", "hosts → portal 应为文本"},
        BadPlatform{"HostWithPath", "stat.demo.localhost:8443", "stat.demo.localhost/x", "hosts → statistics"},
        BadPlatform{"OtherDomain", "log.demo.localhost:8443", "log.elsewhere.test", "同一上级域名"},
        BadPlatform{"RelativeLoginPath", "login_path: /login", "login_path: login", "login_path"},
        BadPlatform{"NoCaFile", "course_list_filter_key: schoolClass\n",
                    "course_list_filter_key: schoolClass\nca_file: nowhere.pem\n", "ca_file"},
        // values that read as text but that the protocol cannot use: named at start,
        // with their line, not after the password
        BadPlatform{"LoginKeyTooShort", "\"k3y!demo\"", "\"k3y!\"",
                    "platform.yml 第 8 行第 12 列: login_key 应为恰好 8 个 ASCII 字符"},
        BadPlatform{"LoginKeyTooLong", "\"k3y!demo\"", "\"k3y!demo!\"", "第 8 行第 12 列: login_key 应为"},
        BadPlatform{"LoginKeyNotAscii", "\"k3y!demo\"", "\"密钥!demo\"", "第 8 行第 12 列: login_key 应为"},
        BadPlatform{"PortOutOfRange", "passport.demo.localhost:8443", "passport.demo.localhost:99999",
                    "第 2 行第 13 列: hosts → passport 应为主机名"},
        BadPlatform{"EmptyLabel", "space.demo.localhost", "space..demo.localhost",
                    "第 4 行第 19 列: hosts → personal_space 应为主机名"},
        BadPlatform{"LabelEndsWithAHyphen", "www.demo.localhost", "www-.demo.localhost",
                    "第 3 行第 11 列: hosts → portal 应为主机名"},
        BadPlatform{"LoginPathWithABlank", "login_path: /login", "login_path: /log in",
                    "第 9 行第 13 列: login_path 应为URL 路径"},
        BadPlatform{"LoginPathWithAQuery", "login_path: /login", "login_path: /login?x=1",
                    "第 9 行第 13 列: login_path 应为URL 路径"},
        BadPlatform{"ChapterClassWithAQuote", "chapterBlock", "\"chapter'Block\"",
                    "第 10 行第 22 列: chapter_block_class 应为一个 class 名"},
        BadPlatform{"ChapterClassWithABlank", "chapterBlock", "\"chapter Block\"",
                    "第 10 行第 22 列: chapter_block_class 应为"},
        BadPlatform{"FilterKeyWithAnAmpersand", "schoolClass", "\"school&Class\"",
                    "第 11 行第 25 列: course_list_filter_key 应为查询参数名"},
        BadPlatform{"CaFileNotPem", "course_list_filter_key: schoolClass\n",
                    "course_list_filter_key: schoolClass\nca_file: config.yml\n",
                    "第 12 行第 10 列: ca_file 应为PEM 格式的 CA 证书文件"}),
    [](const auto& info) { return info.param.name; });

// What decides where the password and the cookies go is used only while nobody but the user and
// root can change it: platform.yml, the CA file it names, and each folder on their way.
struct Distrusted {
    const char* name;
    std::function<void(const TempDir&)> spoil;  // empty: left as it is, and trusted
    std::vector<std::string> expected;          // in the message on stderr
    bool needs_root = false;                    // giving a file to another user takes root
    friend void PrintTo(const Distrusted& d, std::ostream* os) { *os << d.name; }
};

class StartupDistrust : public ::testing::TestWithParam<Distrusted> {};

TEST_P(StartupDistrust, RefusesWhatOthersCouldChange) {
    if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    TempDir dir;
    write_file(dir / "config.yml", example_config());
    std::filesystem::create_directory(dir / "certs");
    write_file(dir / "certs" / "ca.pem", "not checked before it is trusted\n");
    write_file(dir / "platform.yml", std::string(platform_yml) + "ca_file: certs/ca.pem\n");
    if (GetParam().spoil) GetParam().spoil(dir);
    const auto r = start(dir);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.exit_code, 1);
    if (GetParam().expected.empty()) {
        EXPECT_THAT(r.err, Not(HasSubstr("不可信"))) << r.err;
        return;
    }
    EXPECT_THAT(r.err, HasSubstr("coursekit: 启动失败: "));
    EXPECT_THAT(r.err, HasSubstr("不可信，已拒绝使用"));
    for (const auto& part : GetParam().expected) EXPECT_THAT(r.err, HasSubstr(part));
    EXPECT_THAT(r.out, Not(HasSubstr("请选择登录方式")));
}

void chmod_or_fail(const std::filesystem::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupDistrust,
    ::testing::Values(
        Distrusted{"AllTheUsers", {}, {}},
        Distrusted{"PlatformFileWritableByOthers",
                   [](const TempDir& d) { chmod_or_fail(d / "platform.yml", 0666); },
                   {"platform.yml ", "权限为 0666", "chmod go-w "}},
        Distrusted{"PlatformFileWritableByTheGroup",
                   [](const TempDir& d) { chmod_or_fail(d / "platform.yml", 0620); },
                   {"权限为 0620", "chmod go-w "}},
        Distrusted{"PlatformFileOfAnotherUser",
                   [](const TempDir& d) {
                       ASSERT_EQ(::chown((d / "platform.yml").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
                   },
                   {"不属于您，也不属于 root", "chown "},
                   true},
        Distrusted{"WorkingFolderWritableByOthers",
                   [](const TempDir& d) { chmod_or_fail(d.path(), 0777); },
                   {"文件夹 ", "权限为 0777", "其中的内容", "chmod go-w "}},
        Distrusted{"CaFileWritableByOthers",
                   [](const TempDir& d) { chmod_or_fail(d / "certs" / "ca.pem", 0666); },
                   {"ca_file 指向的证书文件", "ca.pem", "chmod go-w "}},
        Distrusted{"CaFileOfAnotherUser",
                   [](const TempDir& d) {
                       ASSERT_EQ(::chown((d / "certs" / "ca.pem").c_str(), unprivileged_uid(), unprivileged_gid()), 0);
                   },
                   {"ca_file 指向的证书文件", "不属于您，也不属于 root"},
                   true},
        Distrusted{"CaFolderWritableByOthers",
                   [](const TempDir& d) { chmod_or_fail(d / "certs", 0777); },
                   {"ca_file 指向的证书文件", "文件夹 ", "certs", "chmod go-w "}},
        Distrusted{"LinkToATrustedFile",
                   [](const TempDir& d) {
                       std::filesystem::rename(d / "platform.yml", d / "certs" / "real.yml");
                       std::filesystem::create_symlink("certs/real.yml", d / "platform.yml");
                   },
                   {}},
        Distrusted{"LinkToAFileOthersCanWrite",
                   [](const TempDir& d) {
                       std::filesystem::rename(d / "platform.yml", d / "certs" / "real.yml");
                       std::filesystem::create_symlink("certs/real.yml", d / "platform.yml");
                       chmod_or_fail(d / "certs" / "real.yml", 0666);
                   },
                   {"real.yml", "chmod go-w "}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupBadConfig,
    ::testing::Values(
        BadStart{"Missing", "", {"找不到 config.yml（在 ", "/config.example.yml config.yml"}},
        BadStart{"Malformed", "GloConfig:\n  debug: [\n", {"config.yml 第 "}},
        BadStart{"NotUtf8", "GloConfig: {}\nInfoStr:\n  instructions: \xc3\x28\n", {"config.yml 第 3 行", "UTF-8"}},
        BadStart{"WrongTimeout", "GloConfig:\n  timeout: [1]\n", {"GloConfig → timeout"}},
        BadStart{"WrongEnable", "GloConfig:\n  debug:\n    enable: 3\n", {"GloConfig → debug → enable"}},
        BadStart{"WrongLevel",
                 "GloConfig:\n  debug:\n    enable: true\n    level: LOUD\n",
                 {"GloConfig → debug → level", "LOUD"}},
        BadStart{"WrongAutoSign", "UserData:\n  auto-sign: maybe\n", {"UserData → auto-sign"}},
        BadStart{"WrongCookie", "UserData:\n  cookie: [a]\n", {"UserData → cookie"}},
        BadStart{"WrongInstructions", "InfoStr:\n  instructions: {a: 1}\n", {"InfoStr → instructions"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
