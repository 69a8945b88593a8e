// Whole sessions at the most verbose log level: no password, cookie or session value appears in
// anything printed or saved in the clear, the seal key is the user's alone, and a crash leaves
// no core file.
#include "Workspace.h"

#include <coursekit/utils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <optional>
#include <set>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string cookie_value(const std::string& cookies, const std::string& name) {
    const auto at = cookies.find(name + "=");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 1;
    return cookies.substr(start, cookies.find(';', start) - start);
}

std::string saved_cookie_of(const Workspace& ws) {
    const std::string config = ws.config();
    const auto at = config.find("sealed:v1:");
    if (at == std::string::npos) return "";
    return ws.unseal(config.substr(at, config.find('\n', at) - at));
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.add_plugin("probe.so", "tp_probe");
    }
    Workspace ws{test_config("TRACE")};
};

TEST_F(Secrets, NothingSecretIsPrintedOrSavedInTheClear) {
    // A password sign-in that runs a plug-in and saves; a start with the saved cookie that signs in
    // anew with a cookie typed at the console and saves again.
    const auto first = ws.run(signed_in + "1\n\n3\n");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string first_cookie = saved_cookie_of(ws);
    ASSERT_THAT(first_cookie, HasSubstr("vc3="));
    const std::string typed_cookie = session_cookie(demo_account);
    const auto second = ws.run("\n2\n2\n" + typed_cookie + "\n3\n");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));

    const std::string everything = first.out + first.err + second.out + second.err + ws.config();
    EXPECT_THAT(everything, HasSubstr("Developer log on, minimum level 5"));  // TRACE, the most verbose
    EXPECT_THAT(everything, HasSubstr("| DEBUG | net.Request:doPost:"));
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"password", demo_account.password},
        {"password as the login form sends it", encrypt_des(demo_account.password, local::demo_login_key)},
        {"first cookie string", first_cookie},
        {"first session value", cookie_value(first_cookie, "vc3")},
        {"typed cookie string", typed_cookie},
        {"typed session value", cookie_value(typed_cookie, "vc3")},
    };
    for (const auto& [what, secret] : secrets) {
        ASSERT_GE(secret.size(), 8u) << what;
        EXPECT_THAT(everything, Not(HasSubstr(secret))) << what << " appears in the clear";
    }
}

// A URL with a user part, as a plug-in may ask for one: each line that logs the URL (the request,
// the ERROR line with the answer's Url:, the redirect resolver's) shows it masked.
TEST_F(Secrets, AUrlsPasswordStaysOffTheDeveloperLog) {
    ws.env.insert(python_leak_options());
    write_file(ws.dir / "functions" / "userinfo.py", R"py(
import coursekit

disName = "带密码的网址"
author = "测试组"
description = "测试"

def run(user, log):
    host = user.course_list[0].url.split("/")[2]
    coursekit.doGet("https://alice:S3cretPw@" + host + "/no-such-page")
    coursekit.doPost("https://alice:S3cretPw@" + host + "/no-such-page", data={"a": "1"})
    coursekit.direct_url("https://alice:S3cretPw@" + host + "/no-such-page", {})
    log.info("网址已请求")
)py");
    const auto r = ws.run(signed_in + "2\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 网址已请求")) << r.out;
    for (const char* line :
         {"Do Get to Url https://******@", "Do Post to Url https://******@", " - Get Url https://******@",
          " - Post Url https://******@", "  Url: https://******@", "Redirect old url: https://******@"})
        EXPECT_THAT(r.out, HasSubstr(line)) << r.out;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3cretPw")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("alice")));
}

TEST_F(Secrets, SealKeyIsTheUsersAlone) {
    ASSERT_EQ(ws.run(signed_in + "3\n").exit_code, 0);
    struct stat folder {
    }, key{};
    ASSERT_EQ(::stat((ws.xdg() / "coursekit").c_str(), &folder), 0);
    ASSERT_EQ(::stat((ws.xdg() / "coursekit" / "seal.key").c_str(), &key), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(key.st_size, 32);
}

TEST_F(Secrets, SealedCookieUnderAnotherUsersKeyIsARefusedCookie) {
    ASSERT_EQ(ws.run(signed_in + "3\n").exit_code, 0);
    Workspace other;  // another user: another key
    write_file(other.dir / "config.yml", ws.config());
    const auto r = other.run("\n");
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 本地Cookie错误，即将进入常规登录...\n\n请输入您的用户名(手机号):"));
    EXPECT_THAT(r.out, HasSubstr("Saved cookie cannot be unsealed"));
}

// A crash after sign-in, with password and session in memory, leaves no core file unless a
// developer asks for core files.
struct CoreCase {
    const char* name;
    const char* allow;  // COURSEKIT_ALLOW_CORE_DUMPS
    int dumpable;       // what prctl(PR_GET_DUMPABLE) reads in the program
    friend void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }
};

std::string core_pattern() {
    std::string p = read_file("/proc/sys/kernel/core_pattern");
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
}

// Why the kernel's settings would hide a core file from this test, if they would.
std::optional<std::string> core_files_unseen() {
    if (core_pattern().starts_with('|')) return "core_pattern hands core files to a program: " + core_pattern();
    if (read_file("/proc/sys/fs/suid_dumpable") != "0\n") return std::string("fs.suid_dumpable is not 0");
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max == 0) return std::string("the hard RLIMIT_CORE is 0");
    return std::nullopt;
}

// The core files in the folder where the kernel writes one for a program run in `cwd`.
std::set<fs::path> core_files(const fs::path& cwd) {
    const fs::path pattern = core_pattern();
    const fs::path folder = pattern.is_absolute() ? pattern.parent_path() : cwd / pattern.parent_path();
    const std::string base = pattern.filename().string();
    const std::string prefix = base.substr(0, base.find('%'));
    std::set<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().starts_with(prefix)) found.insert(e.path());
    return found;
}

class CoreFiles : public ::testing::TestWithParam<CoreCase> {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.env["COURSEKIT_ALLOW_CORE_DUMPS"] = GetParam().allow;  // set, so that the test's own value is not used
    }
    Workspace ws;
    const std::string run_first_plugin = signed_in + "1\n\n";
};

TEST_P(CoreFiles, ProcessIsDumpableOnlyWhenAllowed) {
    ws.add_plugin("dumpable.so", "tp_dumpable");
    const auto r = ws.run(run_first_plugin);
    EXPECT_THAT(r.out, HasSubstr("| INFO | 可转储: " + std::to_string(GetParam().dumpable) + "\n")) << r.out << r.err;
}

TEST_P(CoreFiles, CrashInAPlugInLeavesACoreFileOnlyWhenAllowed) {
    if (const auto why = core_files_unseen()) GTEST_SKIP() << *why;
    ws.add_plugin("crash.so", "tp_crash");
    const auto before = core_files(ws.path());
    const auto r = ws.run(run_first_plugin);
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("coursekit: 功能“崩溃”（functions/crash.so）崩溃（SIGABRT，程序中止），程序结束\n"));
    std::vector<fs::path> written;
    for (const auto& f : core_files(ws.path()))
        if (!before.contains(f)) written.push_back(f);
    for (const auto& f : written) fs::remove(f);  // the pattern may point outside the workspace
    EXPECT_EQ(written.size(), GetParam().dumpable ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreFiles,
                         ::testing::Values(CoreCase{"ByDefault", "", 0}, CoreCase{"AllowedByTheVariable", "1", 1}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
