// The sign-in dialogue and course loading of the real program, against the local platform.
#include "Workspace.h"

#include "Pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* mode_question = "请输入序号(直接回车默认 1):";
constexpr const char* username_prompt = "\n请输入您的用户名(手机号):";
constexpr const char* cookie_prompt = "请输入账号的Cookie:";
constexpr const char* auto_line = "| INFO | 您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录...";
constexpr const char* refused_line = "| ERROR | 本地Cookie错误，即将进入常规登录...";
constexpr const char* forget_line =
    "| INFO | 只用 Cookie 登录的话：按 Ctrl+C 退出，运行 coursekit --forget 删除保存的 Cookie";
const std::string demo_success = std::string("| SUCCESS | 恭喜你 ") + demo_account.name + ",登录成功";

std::string with_saved_cookie(const std::string& config, const std::string& value, bool auto_sign = true) {
    std::string c = config;
    c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + value + "\"");
    if (!auto_sign) c.replace(c.find("auto-sign: true"), 15, "auto-sign: false");
    return c;
}

class SignIn : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_F(SignIn, PasswordSignInReadsTheCoursesAndShowsTheMenu) {
    Workspace ws;
    const auto r = ws.run(signed_in);
    EXPECT_EQ(r.exit_code, 1) << r.err;  // input ends at the menu
    EXPECT_THAT(r.out, HasSubstr(demo_success));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 运行读取课程任务"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功"));
    EXPECT_THAT(r.out, HasSubstr("| DEBUG | main.SignIn:sign_in:"));
    EXPECT_THAT(r.out,
                HasSubstr("菜单\n1. 🔃 退出当前已登录账号\n2. 💾 保存设置并退出本程序\n\n请输入您要使用功能的序号:"));
    EXPECT_THAT(r.out, Not(HasSubstr(demo_account.password)));
}

TEST_F(SignIn, WrongPasswordAsksForTheUserNameAgain) {
    Workspace ws;
    const auto r = ws.run("\n1\n" + std::string(demo_account.username) + "\nwrong\n" + demo_account.username + "\n" +
                          demo_account.password + "\n");
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 用户名或密码错误"));
    EXPECT_EQ(count(r.out, username_prompt), 2u);
    EXPECT_EQ(count(r.out, mode_question), 1u);
    EXPECT_THAT(r.out, HasSubstr(demo_success));
}

// A session cookie as a browser's Cookie header shows it: "; " between pairs, none at the end,
// and _uid last.
std::string as_browser_header(const std::string& cookie) {
    std::vector<std::string> pairs;
    for (std::size_t at = 0; at < cookie.size();) {
        const auto end = cookie.find(';', at);
        pairs.push_back(cookie.substr(at, end - at));
        at = end == std::string::npos ? cookie.size() : end + 1;
    }
    std::stable_partition(pairs.begin(), pairs.end(), [](const std::string& p) { return !p.starts_with("_uid="); });
    std::string out;
    for (const auto& p : pairs) out += (out.empty() ? "" : "; ") + p;
    return out;
}

TEST_F(SignIn, CookieModeSaysWhereTheCookieIsAndNamesTheUidOfABrowsersHeader) {
    Workspace ws;
    const std::string cookie = as_browser_header(session_cookie(demo_account));
    ASSERT_THAT(cookie, ::testing::EndsWith("; _uid=10001"));
    const auto r = ws.run("\n2\n" + cookie + "\n");
    EXPECT_THAT(r.out, HasSubstr("开发者工具"));
    EXPECT_THAT(r.out, HasSubstr("请求标头 Cookie 的值，形如 name=value; name=value；"));
    EXPECT_THAT(r.out, HasSubstr("由本程序从该浏览器读取）\n" + std::string(cookie_prompt)));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, Not(HasSubstr(cookie)));
}

// The empty line is refused here, blanks by the session check, like any cookie it refuses.
TEST_F(SignIn, CookieModeAsksTheCookieAgainAfterAnEmptyOneOrARefusal) {
    Workspace ws;
    const std::string cookie = session_cookie(demo_account);
    server().clear_requests();
    const auto r = ws.run("\n2\n\n  \nvc3=stale\n" + cookie + "\n");
    EXPECT_EQ(count(r.out, "| ERROR | 没有输入 Cookie。请粘贴浏览器请求标头 Cookie 的值后回车\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "| ERROR | Cookie失效，请重新获取\n"), 2u);
    EXPECT_THAT(r.out, Not(HasSubstr("用户名或密码错误")));  // no password sign-in for the empty one
    std::vector<std::string> checked;
    for (const auto& seen : server().requests())
        if (seen.path == "/base/settings") checked.push_back(seen.header("Cookie").value_or("(none)"));
    EXPECT_EQ(checked, (std::vector<std::string>{"(none)", "vc3=stale", cookie}));
    EXPECT_EQ(count(r.out, cookie_prompt), 4u);
    EXPECT_EQ(count(r.out, username_prompt), 0u);
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, Not(HasSubstr(cookie)));
}

struct ModeCase {
    const char* name;
    std::string answers;      // typed at the mode question, one per line
    std::size_t errors;       // times errSignMode is shown
    const char* next_prompt;  // what is asked once a mode is accepted
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class ModeQuestion : public SignIn, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeQuestion, AcceptsOnlyOneTwoOrEmptyAsTyped) {
    Workspace ws;
    const auto r = ws.run("\n" + GetParam().answers);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.out, ":\n输入的登录方式有误，请输入 1 或 2，或直接回车\n"), GetParam().errors);
    EXPECT_EQ(count(r.out, mode_question), GetParam().errors + 1);
    EXPECT_THAT(r.out, HasSubstr(GetParam().next_prompt));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeQuestion,
                         ::testing::Values(ModeCase{"Empty", "\n", 0, username_prompt},
                                           ModeCase{"One", "1\n", 0, username_prompt},
                                           ModeCase{"Two", "2\n", 0, cookie_prompt},
                                           ModeCase{"ThreeThenOne", "3\n1\n", 1, username_prompt},
                                           ModeCase{"BlanksAndFullWidth", " 1\n1 \n１\n2\n", 3, cookie_prompt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SignIn, SavedCookieSignsInWithoutAQuestion) {
    Workspace ws;
    write_file(ws.dir / "config.yml", with_saved_cookie(test_config(), ws.seal(session_cookie(demo_account))));
    const auto r = ws.run("\n");
    EXPECT_THAT(r.out, HasSubstr(auto_line));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, Not(HasSubstr(mode_question)));
    EXPECT_THAT(r.out, HasSubstr("请输入您要使用功能的序号:"));
}

struct SavedCase {
    const char* name;
    bool auto_sign;
    bool cookie_refused;  // the saved value is an expired session, or sealed under another key
    std::string value;    // empty: a live session, sealed
    bool asks_mode;
    friend void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }
};

class SavedCookie : public SignIn, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedCookie, FallsBackAsTheSettingsSay) {
    Workspace ws;
    const auto& c = GetParam();
    const std::string value = c.value == "live"      ? ws.seal(session_cookie(demo_account))
                              : c.value == "expired" ? ws.seal("_uid=10001; fid=314; vc3=expired")
                                                     : c.value;
    write_file(ws.dir / "config.yml", with_saved_cookie(test_config(), value, c.auto_sign));
    const auto r = ws.run("\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.out, auto_line), c.auto_sign && !value.empty() ? 1u : 0u);
    EXPECT_EQ(count(r.out, refused_line), c.cookie_refused ? 1u : 0u);
    EXPECT_EQ(count(r.out, forget_line), c.cookie_refused ? 1u : 0u);  // the way out for a cookie-only user
    EXPECT_EQ(count(r.out, mode_question), c.asks_mode ? 1u : 0u);
    if (c.cookie_refused) {
        EXPECT_THAT(r.out, HasSubstr(std::string(refused_line) + "\n" + username_prompt));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedCookie,
    ::testing::Values(SavedCase{"Expired", true, true, "expired", false},
                      SavedCase{"SealedUnderAnotherKey", true, true,
                                "sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                false},
                      SavedCase{"AutoSignOff", false, false, "live", true},
                      SavedCase{"NoCookie", true, false, "", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignIn, NoCourseEndsWithZeroAndLeavesTheConfigAlone) {
    Workspace ws;
    const std::string before = ws.config();
    const auto r = ws.run("\n" + password_answers(empty_account) + "3\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 课程读取成功"));
    EXPECT_TRUE(r.out.ends_with("| INFO | 读取到您没有可执行的课程，如果与您的实际情况不符请提交issue\n")) << r.out;
    EXPECT_EQ(ws.config(), before);
}

TEST_F(SignIn, CourseListFailureAtStartEndsTheProgram) {
    Workspace ws;
    const auto r = ws.run("\n" + password_answers(broken_account));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("coursekit: 启动失败: "));
    EXPECT_THAT(r.err, HasSubstr("课程列表: 请求失败"));
    EXPECT_THAT(r.out, Not(HasSubstr("菜单")));
}

TEST_F(SignIn, ATypedCookieWithAControlCharacterIsRefusedAndAskedAgain) {
    Workspace ws;
    const std::string cookie = session_cookie(demo_account);
    for (const std::string& bad :
         std::vector<std::string>{"vc3=1\rX-Injected: 1", std::string("vc3=1\0X", 7), "vc3=1\x1b[2J", "vc3=1\tx"}) {
        server().clear_requests();
        const auto r = ws.run("\n2\n" + bad + "\n" + cookie + "\n");
        EXPECT_THAT(r.out, HasSubstr("| ERROR | Cookie 中含有换行或其他控制字符，请重新复制后输入\n"));
        EXPECT_EQ(count(r.out, cookie_prompt), 2u);
        EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
        for (const auto& seen : server().requests()) EXPECT_FALSE(seen.header("X-Injected")) << seen.target;
    }
}

struct NoAnswer {
    const char* name;
    std::function<void(const Workspace&)> break_platform;
    std::string answers;
    const char* user_line;  // the ERROR line's text, in Chinese
    friend void PrintTo(const NoAnswer& c, std::ostream* os) { *os << c.name; }
};

class SignInWithoutAnAnswer : public SignIn, public ::testing::WithParamInterface<NoAnswer> {};

// A host of platform.yml replaced by `replacement`.
void point_host(const Workspace& ws, const std::string& host, const std::string& replacement) {
    std::string p = read_file(ws.dir / "platform.yml");
    p.replace(p.find(host), host.size(), replacement);
    write_file(ws.dir / "platform.yml", p);
}

std::string dead_port() {
    const local::Server gone(server().certificates().ca.parent_path());
    return std::to_string(gone.port());
}

TEST_P(SignInWithoutAnAnswer, SaysInChineseWhatKindOfFailureItWas) {
    Workspace ws;
    GetParam().break_platform(ws);
    const auto r = ws.run("\n" + GetParam().answers);
    // the whole user line: no library text after the Chinese one
    EXPECT_THAT(r.out,
                ::testing::ContainsRegex("\n[0-9:]{8} \\| ERROR \\| " + std::string(GetParam().user_line) + "\n"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\\| ERROR \\| [a-z.A-Z]+:[a-zA-Z_]+:[0-9]+ - .*[A-Za-z]{5}"))
        << "the developer log lost the library's text";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInWithoutAnAnswer,
    ::testing::Values(
        NoAnswer{"CertificateNotTrusted",
                 [](const Workspace& ws) { point_host(ws, server().hosts().passport(), "passport2.demo.localhost"); },
                 password_answers(demo_account),
                 "登录请求失败：平台的证书不受信任，请检查 platform.yml 中的 ca_file（主机 "
                 "passport2.demo.localhost:[0-9]+，即 platform.yml 中的 hosts → passport）"},
        NoAnswer{"ConnectionRefused",
                 [](const Workspace& ws) {
                     const std::string p = server().hosts().passport() + ":" + std::to_string(server().port());
                     point_host(ws, p, server().hosts().passport() + ":" + dead_port());
                 },
                 password_answers(demo_account),
                 "登录请求失败：平台拒绝了连接（该地址上没有服务），请检查 platform.yml 中的主机和端口（主机 "
                 "passport.demo.localhost:[0-9]+，即 platform.yml 中的 hosts → passport）"},
        NoAnswer{"TimeOut",
                 [](const Workspace& ws) {
                     std::string c = ws.config();
                     c.replace(c.find("timeout: 10"), 11, "timeout: 0.5");
                     write_file(ws.dir / "config.yml", c);
                     local::Answer late = local::Answer::json("{\"status\":true}");
                     late.delay = std::chrono::milliseconds(3000);
                     server().on(server().hosts().passport(), "/login", late);
                 },
                 password_answers(demo_account),
                 "登录请求失败：等待平台的应答超时，请检查网络后重试（主机 passport.demo.localhost:[0-9]+，即 "
                 "platform.yml 中的 hosts → passport）；网络慢时可调大 config.yml 中的 GloConfig → timeout（现为 0.5 "
                 "秒）"},
        NoAnswer{"RedirectToHttp",
                 [](const Workspace&) {
                     server().on(
                         server().hosts().passport(), "/login",
                         local::Answer::redirect(server().http_url(server().hosts().passport(), "/login"), 307));
                 },
                 password_answers(demo_account),
                 "登录请求失败：平台把请求转向了非 https 的地址，已拒绝（主机 passport.demo.localhost:[0-9]+，即 "
                 "platform.yml 中的 hosts → passport）"},
        NoAnswer{"SessionCheckFindsNoServer",
                 [](const Workspace& ws) {
                     const std::string p = server().hosts().personal_space() + ":" + std::to_string(server().port());
                     point_host(ws, p, server().hosts().personal_space() + ":" + dead_port());
                 },
                 "2\nvc3=1;\n",
                 "Cookie 校验请求失败：平台拒绝了连接（该地址上没有服务），请检查 platform.yml 中的主机和端口（主机 "
                 "space.demo.localhost:[0-9]+，即 platform.yml 中的 hosts → personal_space）"}),
    [](const auto& info) { return info.param.name; });

struct ClosedCase {
    const char* name;
    std::string input;
    friend void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedInput : public SignIn, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedInput, EndsWithStatusOneAndSavesNothing) {
    Workspace ws;
    ws.add_plugin("probe.so", "tp_probe");
    const std::string before = ws.config();
    const auto r = ws.run(GetParam().input);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with("| ERROR | 输入已结束，程序退出，未保存任何设置\n")) << r.out;
    EXPECT_EQ(ws.config(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedInput,
                         ::testing::Values(ClosedCase{"Instructions", ""}, ClosedCase{"ModeQuestion", "\n"},
                                           ClosedCase{"UserName", "\n1\n"},
                                           ClosedCase{"Password", "\n1\n13800138000\n"}, ClosedCase{"Cookie", "\n2\n"},
                                           ClosedCase{"Menu", signed_in}, ClosedCase{"Confirmation", signed_in + "1\n"},
                                           ClosedCase{"InsideAPlugInRunOrAfterIt", signed_in + "1\n\n"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
