// coursekit.exe, the Windows build, under Wine against the local platform.
#include "e2e/Workspace.h"
#include "net/RequestLayer.h"
#include "support/BrowserProfiles.h"
#include "support/LibcurlList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <regex>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const fs::path windows_build = COURSEKIT_WINDOWS_BUILD_DIR;
const fs::path wine = COURSEKIT_WINE;
const fs::path wine_prefix = COURSEKIT_WINE_PREFIX;

// Console output of a Windows program ends its lines with CR LF.
std::string unix_lines(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(windows_build / "coursekit.exe")) {
            if (std::getenv("COURSEKIT_REQUIRE_WINDOWS"))
                FAIL() << "no Windows build in " << windows_build << "; run make windows";
            GTEST_SKIP() << "no Windows build (make windows)";
        }
        install_test_accounts();
        // The program, its DLLs and the test plug-ins, as the zip lays them out.
        for (const auto& f : fs::directory_iterator(windows_build / "package" / "coursekit"))
            if (f.path().extension() == ".dll" || f.path().extension() == ".exe")
                fs::copy_file(f.path(), ws.dir / f.path().filename());
        for (const char* p : {"tp_probe.dll", "tp_fail.dll"})
            fs::copy_file(windows_build / "test-plugins" / p, ws.dir / "functions" / p);
    }

    RunResult run(const std::string& input, RunOptions options = {}) const {
        options.cwd = ws.path();
        options.input = input;
        options.env = {{"WINEPREFIX", wine_prefix.string()}, {"WINEDEBUG", "-all"}};
        options.args.insert(options.args.begin(), (ws.dir / program).string());
        options.limit = std::chrono::seconds(120);
        RunResult r = run_program(wine, options);
        r.out = unix_lines(r.out);
        r.err = unix_lines(r.err);
        return r;
    }
    std::string number_of(const std::string& entry) const { return menu_number_of(ws.dir / "functions", entry); }
    std::string save_number() const {
        return std::to_string(std::distance(fs::directory_iterator(ws.dir / "functions"), fs::directory_iterator()) +
                              2);
    }

    Workspace ws;
    fs::path program = "coursekit.exe";  // in the workspace
};

TEST_F(Windows, StartsSignsInRunsPlugInsAndEndsAtTheEndOfInput) {
    const auto r = run(signed_in + number_of("tp_probe.dll") + "\n\n" + number_of("tp_fail.dll") + "\n\n");
    EXPECT_THAT(r.out, HasSubstr("欢迎使用 coursekit！"));  // the instructions of config.yml
    EXPECT_THAT(r.out, HasSubstr("回车确认后正式使用本软件:"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 演示同学,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功"));
    EXPECT_THAT(r.out, HasSubstr(".探针\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 4 门课程"));
    EXPECT_THAT(r.out, HasSubstr(failure_line));  // the failing plug-in, and the menu again
    EXPECT_THAT(r.out, HasSubstr("probe failure inside run"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 输入已结束，程序退出，未保存任何设置"));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // No secret reaches the console.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(demo_account.password)));
}

TEST_F(Windows, SignsInWithACookie) {
    write_file(ws.dir / "functions" / "notes.py", "disName = 'Python'\n");
    const std::string cookie = session_cookie(demo_account);
    const auto r = run("\n2\n" + cookie + "\n");
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 "));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 notes.py 无法加载: Windows 版本暂不支持 Python 插件"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(cookie)));
}

TEST_F(Windows, SavesTheCookieSealedAndSignsInWithItNextTime) {
    const auto first = run(signed_in + save_number() + "\n");
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("| SUCCESS | 设置已保存到 "));
    const std::string saved = ws.config();
    EXPECT_THAT(saved, HasSubstr("sealed:dpapi:"));
    EXPECT_THAT(saved, Not(HasSubstr("vc3=")));  // the cookie is not there in the clear

    const auto second = run("\n" + save_number() + "\n");
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("| INFO | 您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录..."));
    EXPECT_THAT(second.out, HasSubstr("| SUCCESS | 恭喜你 "));
    EXPECT_THAT(second.out, Not(HasSubstr("请选择登录方式")));
}

struct RefusedCookie {
    const char* name;
    std::string saved;  // UserData -> cookie in config.yml
    friend void PrintTo(const RefusedCookie& c, std::ostream* os) { *os << c.name; }
};

class WindowsRefusedCookie : public Windows, public ::testing::WithParamInterface<RefusedCookie> {};

// Another user's or machine's value cannot be told apart under Wine, whose DPAPI opens any
// prefix's values: a damaged one stands for it here.
TEST_P(WindowsRefusedCookie, GoesToTheUsualSignIn) {
    std::string config = ws.config();
    config.replace(config.find("cookie: \"\""), 10, "cookie: \"" + GetParam().saved + "\"");
    write_file(ws.dir / "config.yml", config);
    // A refused cookie goes straight to user name and password.
    const auto r = run("\n" + std::string(demo_account.username) + "\n" + demo_account.password + "\n");
    EXPECT_THAT(r.out, HasSubstr("本地Cookie错误，即将进入常规登录..."));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 演示同学,登录成功"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsRefusedCookie,
                         ::testing::Values(RefusedCookie{"DamagedDpapiValue", "sealed:dpapi:v1:AAAAAAAAAAAAAAAA"},
                                           RefusedCookie{"SealedOnLinux",
                                                         "sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Windows, AFailedSaveLeavesTheOldFileWhole) {
    std::string config = ws.config() + "Extra:\n  notes: " + std::string(256 << 10, 'x') + "\n";
    write_file(ws.dir / "config.yml", config);
    const auto r = run(signed_in + save_number() + "\n", {.file_size_limit = 128u << 10});
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 设置无法保存到 ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("。该文件保持原样，没有改动\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    EXPECT_EQ(ws.config(), config);
    for (const auto& f : fs::directory_iterator(ws.path()))
        EXPECT_THAT(f.path().filename().string(), Not(HasSubstr("config.yml."))) << "a temporary file was left";
}

// The browser sign-in of the Windows build, its SQLite linked in: a Firefox profile named by its
// folder, then a run by the saved cookie.
TEST_F(Windows, SignsInFromAFirefoxProfileAndRunsByTheSavedCookie) {
    const fs::path profile = ws.dir / "firefox-profile";
    std::vector<StoredCookie> cookies{{".tracker.example", "tracker", "ELSEWHERE", later()}};
    for (const auto& pair : cookie_pairs(session_cookie(demo_account)))
        cookies.push_back({".demo.localhost", pair.name, pair.value, later()});
    write_firefox_cookies(profile, cookies);
    const auto r = run("", {.args = {"sign-in", "--from-browser", "firefox:Z:" + profile.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(ws.config(), HasSubstr("sealed:dpapi:"));
    const auto again = run("", {.args = {"run", "tp_probe"}});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("| INFO | 探针运行第 1 次: 10001 有 4 门课程"));
}

// A plug-in author's DLL, built outside the tree with the CMake package: the one make windows
// installs, and the kit in the zip (headers, import library, package, toolchain file, sample).
struct AuthorKit {
    const char* name;
    bool from_zip;
    friend void PrintTo(const AuthorKit& k, std::ostream* os) { *os << k.name; }
};

class WindowsPlugInAuthor : public Windows, public ::testing::WithParamInterface<AuthorKit> {};

TEST_P(WindowsPlugInAuthor, BuildsAPlugInThatLoadsAndRuns) {
    TempDir scratch;
    const auto cmake = [&](std::vector<std::string> args) {
        return run_program(COURSEKIT_CMAKE, {.cwd = scratch.path(), .limit = std::chrono::seconds(300), .args = args});
    };
    fs::path build = scratch / "build";
    if (GetParam().from_zip) {
        // README-windows.txt's commands for Linux, as they stand there, in the unzipped folder.
        const auto unpacked = cmake({"-E", "tar", "xf", (windows_build / "coursekit-windows-x86_64.zip").string()});
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
        const fs::path folder = scratch / "coursekit";
        const std::string readme = read_file(folder / "README-windows.txt");
        const auto from = readme.find("\n    cmake -S ");
        const auto to = readme.find("\n在 Windows 上", from);
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        const auto followed =
            run_program("/bin/bash", {.cwd = folder,
                                      .env = {{"PATH", std::string(COURSEKIT_CMAKE_DIR) + ":/usr/bin:/bin"}},
                                      .limit = std::chrono::seconds(300),
                                      .args = {"-ec", readme.substr(from, to - from)}});
        ASSERT_EQ(followed.exit_code, 0) << followed.out << followed.err;
        build = folder / "hello-build";
    } else {
        const auto configured =
            cmake({"-S", (source_dir() / "examples" / "hello-plugin").string(), "-B", build.string(), "--toolchain",
                   (source_dir() / "scripts" / "windows" / "mingw-w64-x86_64.cmake").string(),
                   "-DCMAKE_PREFIX_PATH=" + (windows_build / "sdk").string()});
        ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
        const auto built = cmake({"--build", build.string()});
        ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    }

    fs::remove_all(ws.dir / "functions");
    // A folder entry whose name is not ASCII: UTF-16 at the API, UTF-8 on the log.
    fs::create_directories(ws.dir / "functions" / "你好插件");
    fs::copy_file(build / "hello.dll", ws.dir / "functions" / "你好插件" / "plugin.dll");
    const auto r = run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr(" - Loaded 你好插件 successfully\n"));
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.你好\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 你好，演示同学！您共有 4 门课程:\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | config.yml 中有 3 个顶层设置项\n"));  // the program's tree, not a copy
}

INSTANTIATE_TEST_SUITE_P(Kits, WindowsPlugInAuthor,
                         ::testing::Values(AuthorKit{"MakeWindowsSdk", false}, AuthorKit{"TheZipsKit", true}),
                         [](const auto& info) { return info.param.name; });

// What others could change is not loaded: Wine gives a file's security descriptor from its Unix
// owner and mode bits (the others' bits as Everyone's rights).
TEST_F(Windows, APlugInOthersMayWriteIsNotLoaded) {
    fs::permissions(ws.dir / "functions" / "tp_probe.dll", fs::perms::others_write, fs::perm_options::add);
    const auto r = run(signed_in);
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 tp_probe.dll 无法加载: 文件 ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr(" 写入，对方可借此改动本程序将要运行的代码；请去掉其写权限"));
    EXPECT_THAT(r.out, Not(HasSubstr(".探针\n")));
    EXPECT_THAT(r.out, HasSubstr(".故障\n"));  // the other plug-in still loads
}

TEST_F(Windows, NothingLoadsFromAFunctionsFolderOthersMayWrite) {
    fs::permissions(ws.dir / "functions", fs::perms::others_write, fs::perm_options::add);
    const auto r = run(signed_in);
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能目录 文件夹 ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("为安全起见其中的功能一律不加载"));
    EXPECT_THAT(r.out, Not(HasSubstr(".探针\n")));
}

// A DLL that a plug-in loads by its bare name comes from the program's folder or System32, never
// from the working folder.
TEST_F(Windows, ADllInTheWorkingFolderIsNotLoadedByABareName) {
    fs::create_directory(ws.dir / "bin");  // the program's folder is not the working folder
    for (const auto& f : fs::directory_iterator(ws.path()))
        if (f.path().extension() == ".dll" || f.path().extension() == ".exe")
            fs::rename(f.path(), ws.dir / "bin" / f.path().filename());
    program = fs::path("bin") / "coursekit.exe";
    fs::remove_all(ws.dir / "functions");
    fs::create_directory(ws.dir / "functions");
    fs::copy_file(windows_build / "test-plugins" / "tp_load_planted.dll", ws.dir / "functions" / "loader.dll");
    fs::copy_file(windows_build / "test-plugins" / "tp_probe.dll", ws.dir / "planted.dll");
    const auto r = run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | planted.dll 未加载\n")) << r.out;
}

// Paths in the settings files are UTF-8 and reach the system as UTF-16.
TEST_F(Windows, ACaFileUnderAChineseFolderNameIsFound) {
    fs::create_directory(ws.dir / "证书");
    fs::rename(ws.dir / "ca.pem", ws.dir / "证书" / "ca.pem");
    std::string p = read_file(ws.dir / "platform.yml");
    p.replace(p.find("ca_file: ca.pem"), 15, "ca_file: 证书/ca.pem");
    write_file(ws.dir / "platform.yml", p);
    const auto r = run(signed_in);
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 演示同学,登录成功")) << r.out << r.err;
}

// A plug-in that crashes is named before Windows ends the program.
TEST_F(Windows, APlugInThatCrashesIsNamed) {
    fs::remove_all(ws.dir / "functions");  // alone, so that it is 1 however the folder is listed
    fs::create_directory(ws.dir / "functions");
    fs::copy_file(windows_build / "test-plugins" / "tp_null.dll", ws.dir / "functions" / "tp_null.dll");
    const auto r = run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 即将崩溃"));
    EXPECT_THAT(r.err,
                HasSubstr("coursekit: 功能“空指针”（functions/tp_null.dll）崩溃（非法内存访问 0xC0000005），程序结束"))
        << r.out << r.err;
    EXPECT_NE(r.exit_code, 0);
    EXPECT_THAT(r.out, Not(HasSubstr("输入已结束")));  // it ended there, not at the end of input
}

// The same list as the system build's (UnattendedTest) and the portable one's (clean-root).
// A zip made with Python's zipfile: each member "NAME=FILE" (that file's bytes) or "l:NAME=TARGET"
// (a link, as a Unix zipper stores one). Non-ASCII names are stored as UTF-8, with zip's flag.
void make_zip(const fs::path& out, const std::vector<std::string>& members) {
    static const char* script = R"py(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for m in sys.argv[2:]:
        name, _, value = m.partition("=")
        if name.startswith("l:"):
            info = zipfile.ZipInfo(name[2:]); info.external_attr = 0o120777 << 16; z.writestr(info, value)
        else:
            z.write(value, name)
)py";
    std::vector<std::string> args{"-c", script, out.string()};
    args.insert(args.end(), members.begin(), members.end());
    const auto r = run_program("/usr/bin/python3", {.args = args});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

RunOptions with_args(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// A plug-in passed around as a zip installs from it with every name as the zip gives it,
// pinned, and runs from the menu.
TEST_F(Windows, APlugInFromAZipInstallsPinnedAndRuns) {
    fs::rename(ws.dir / "functions" / "tp_probe.dll", ws.dir / "plugin.dll");
    fs::remove(ws.dir / "functions" / "tp_fail.dll");  // the menu's only entry then
    write_file(ws.dir / "readme.txt", "说明");
    make_zip(ws.dir / "probe.zip", {"探针插件/plugin.dll=" + (ws.dir / "plugin.dll").string(),
                                    "探针插件/说明.txt=" + (ws.dir / "readme.txt").string()});
    const auto added = run("", with_args({"plugin", "add", "probe.zip", "--yes"}));
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("来源: probe.zip"));
    EXPECT_EQ(read_file(ws.dir / "functions" / "探针插件" / "说明.txt"), "说明");
    const auto listed = run("", with_args({"plugin", "list"}));
    EXPECT_THAT(listed.out, HasSubstr("探针插件\n  来源: probe.zip（sha256:"));
    EXPECT_THAT(listed.out, HasSubstr("  锁定: 与锁定一致\n"));
    const auto r = run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.探针\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 探针运行第 1 次: 演示同学 有 4 门课程")) << r.out;
}

// What would leave the plug-in's folder, or be written as something else than its name says, is
// refused, and nothing is installed: a member with "..", a link (which Windows could only make
// with a right an ordinary account lacks), a name that Windows would change, a stream, a device.
TEST_F(Windows, AZipMemberThatWouldLeaveItsFolderIsRefused) {
    const fs::path dll = windows_build / "test-plugins" / "tp_probe.dll";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"p/plugin.dll=" + dll.string(), "../evil.dll=" + dll.string()}, "含有 ..，会写到插件文件夹之外，已拒绝"},
        {{"p/plugin.dll=" + dll.string(), "l:p/data=sub"}, "是链接，Windows 上不能安装链接，已拒绝"},
        {{"p/plugin.dll=" + dll.string(), "p/.. /evil.dll=" + dll.string()}, "的名称以点或空格结尾"},
        {{"p/plugin.dll=" + dll.string(), "p/data:stream=" + dll.string()}, "含有 Windows 文件名不允许的字符"},
        {{"p/plugin.dll=" + dll.string(), "p/nul.txt=" + dll.string()}, "是 Windows 的设备名"},
    };
    for (const auto& [members, refusal] : cases) {
        SCOPED_TRACE(refusal);
        fs::remove(ws.dir / "evil.zip");
        make_zip(ws.dir / "evil.zip", members);
        const auto r = run("", with_args({"plugin", "add", "evil.zip", "--yes"}));
        EXPECT_NE(r.exit_code, 0);
        EXPECT_THAT(r.out + r.err, HasSubstr(refusal));
        EXPECT_FALSE(fs::exists(ws.dir / "functions" / "p"));
        EXPECT_FALSE(fs::exists(ws.dir / "functions" / "evil.dll"));
        EXPECT_FALSE(fs::exists(ws.dir / "evil.dll"));
        EXPECT_FALSE(fs::exists(ws.dir / "functions" / "plugins.lock"));
    }
}

TEST_F(Windows, ItsLibcurlOffersWhatEveryBuildDoes) {
    const auto r = run(signed_in);
    EXPECT_EQ(libcurl_shortfall(r.out, "windows"), "") << r.out;
}

// A plug-in whose own unhandled-exception filter, set at load, handles faults on a guard page: the
// crash notice asks it first, and names only what it passes on.
TEST_F(Windows, APlugInsOwnFaultFilterDoesItsWorkAndOnlyWhatItPassesOnIsNamed) {
    for (const char* variant : {"tp_guard_page.dll", "tp_guard_then_null.dll"}) {
        fs::remove_all(ws.dir / "functions");
        fs::create_directory(ws.dir / "functions");
        fs::copy_file(windows_build / "test-plugins" / variant, ws.dir / "functions" / variant);
        const auto r = run(signed_in + "1\n\n");
        EXPECT_THAT(r.out, HasSubstr("| INFO | 保护页的访问已处理 1 次")) << r.out << r.err;
        if (std::string(variant) == "tp_guard_page.dll") {
            EXPECT_THAT(r.err, Not(HasSubstr("崩溃"))) << r.err;
            EXPECT_THAT(r.out, HasSubstr("输入已结束"));  // on to the end of input
        } else {
            EXPECT_THAT(r.err,
                        HasSubstr("coursekit: 功能“保护页”（functions/tp_guard_then_null.dll）崩溃（非法内存访问 "
                                  "0xC0000005），程序结束"))
                << r.err;
        }
    }
}

// Started where config.yml is missing, the unzipped program names the zip's example, as cmd copies
// it, and the zip's README.
TEST_F(Windows, TheFirstStartNamesTheZipsExampleAndReadme) {
    fs::remove(ws.dir / "config.yml");
    for (const char* file : {"config.example.yml", "README-windows.txt"})
        fs::copy_file(windows_build / "package" / "coursekit" / file, ws.dir / file);
    const auto r = run("");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(copy "[A-Z]:\\[^"]*\\config\.example\.yml" config\.yml（说明见 )"
                                                R"([A-Z]:\\[^）]*\\README-windows\.txt）)"))
        << r.err;
}

// --version points to files that the zip holds: the notices beside the program and the guide.
TEST_F(Windows, VersionNamesTheZipsNoticesAndGuide) {
    const fs::path zip_folder = windows_build / "package" / "coursekit";
    for (const char* file : {"config.example.yml", "README-windows.txt", "NOTICES.txt", "GUIDE.txt", "LICENSE"}) {
        ASSERT_TRUE(fs::is_regular_file(zip_folder / file)) << file;
        fs::copy_file(zip_folder / file, ws.dir / file);
    }
    RunOptions options{.cwd = ws.path(),
                       .env = {{"WINEPREFIX", wine_prefix.string()}, {"WINEDEBUG", "-all"}},
                       .limit = std::chrono::seconds(120),
                       .args = {(ws.dir / program).string(), "--version"}};
    const auto r = run_program(wine, options);
    const std::string out = unix_lines(r.out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(out, ::testing::ContainsRegex(R"(所用各库的许可与声明见 [A-Z]:\\)")) << out;
    EXPECT_THAT(out, ::testing::EndsWith("\\NOTICES.txt\n")) << out;
    EXPECT_THAT(out, HasSubstr("见 coursekit.exe 旁的 GUIDE.txt"));
}

// What Wine's console shows at a terminal, its cursor and screen sequences taken out.
std::string screen_text(const std::string& out) {
    return std::regex_replace(out, std::regex("\x1b\\[[?0-9;]*[A-Za-z]|\r"), "");
}

// Wine gives a program started at a terminal a console of its own, as Explorer does: a failure
// at start stays on screen until Enter, and the message is readable there.
TEST_F(Windows, AConsoleOfItsOwnWaitsForEnterBeforeClosing) {
    fs::remove(ws.dir / "config.yml");
    TerminalSession t(wine, ws.path(), {{"WINEPREFIX", wine_prefix.string()}, {"WINEDEBUG", "-all"}},
                      {(ws.dir / "coursekit.exe").string()});
    std::string shown;
    for (int i = 0; i < 60 && shown.find("按回车键退出") == std::string::npos; ++i) {
        t.expect("\x01", std::chrono::milliseconds(500));  // never shown: reads what came meanwhile
        shown = screen_text(t.output());
    }
    EXPECT_THAT(shown, HasSubstr("按回车键退出")) << t.output();
    EXPECT_THAT(shown, HasSubstr("启动失败: 找不到 config.yml")) << t.output();
    ::usleep(500 * 1000);
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(t.pid()), &ended, WEXITED | WNOHANG | WNOWAIT);
    EXPECT_EQ(ended.si_pid, 0) << "it ended without waiting for Enter";
    t.type("\r");
    const int status = t.wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Through pipes the console is not its own: nothing to wait for.
TEST_F(Windows, WithoutAConsoleOfItsOwnItEndsAtOnce) {
    fs::remove(ws.dir / "config.yml");
    const auto r = run("");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("启动失败: 找不到 config.yml"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("按回车键退出")));
}

}  // namespace
}  // namespace coursekit
