// A plug-in that signs a second account in, native or Python, at the menu or under `run`: the
// account the program gave it stays signed in as it was, whether the second sign-in is refused
// or made by cookie.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// The Python twin of the native test plug-in tp_second_account.
constexpr const char* python_plugin = R"py(
import os
import coursekit

disName = "第二个账号"
author = "测试组"
description = "再登录一个账号后读当前账号"

def run(user, log):
    second = os.environ.get("COURSEKIT_TEST_SECOND", "")
    try:
        if second.startswith("cookie:"):
            other = coursekit.User(cookieStr=second[len("cookie:"):])
            other.getCourse()
            log.info("第二个账号有 %d 门课程" % len(other.course_list))
        else:
            name, _, password = second[len("password:"):].partition(":")
            coursekit.User(name, password)
            log.info("第二个账号已登录")
    except coursekit.Error as e:
        log.info("第二个账号未登录: %s" % e)
    user.getCourse()
    log.info("当前账号 %s 有 %d 门课程" % (user.name, len(user.course_list)))
)py";

enum class Kind { native, python };
enum class Place { menu, run };

struct SecondAccount {
    const char* name;
    Kind kind;
    Place place;
    bool by_cookie;  // else a refused password sign-in
    friend void PrintTo(const SecondAccount& c, std::ostream* os) { *os << c.name; }
};

class SecondSignIn : public ::testing::TestWithParam<SecondAccount> {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.env.insert(python_leak_options());
    }
    // The workspace of `coursekit run`: the demo account's live session saved, sealed.
    void save_demo_session() const {
        std::string c = test_config("DEBUG");
        c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + ws.seal(session_cookie(demo_account)) + "\"");
        write_file(ws.dir / "config.yml", c);
    }
    RunResult run_plugin(const std::string& entry) const {
        if (GetParam().place == Place::menu) return ws.run(signed_in + "1\n\n");
        auto environment = ws.env;
        environment["XDG_CONFIG_HOME"] = ws.xdg().string();
        return run_program(build_dir() / "coursekit", {.cwd = ws.path(), .env = environment, .args = {"run", entry}});
    }
    Workspace ws;
};

TEST_P(SecondSignIn, LeavesTheProgramsAccountSignedInAsItWas) {
    const SecondAccount& c = GetParam();
    const std::string entry = c.kind == Kind::python ? "second.py" : "second.so";
    if (c.kind == Kind::python) {
        write_file(ws.dir / "functions" / entry, python_plugin);
    } else {
        ws.add_plugin(entry, "tp_second_account");
    }
    if (c.place == Place::run) save_demo_session();
    const std::string second_cookie = c.by_cookie ? session_cookie(empty_account) : "";
    ws.env["COURSEKIT_TEST_SECOND"] =
        c.by_cookie ? "cookie:" + second_cookie : std::string("password:") + demo_account.username + ":wrong";
    server().clear_requests();
    const auto r = run_plugin(entry);

    if (c.by_cookie)
        EXPECT_THAT(r.out, HasSubstr("第二个账号有 0 门课程")) << r.out;
    else
        EXPECT_THAT(r.out, HasSubstr("第二个账号未登录: 用户名或密码错误")) << r.out;
    // under run the program's account signed in by its saved cookie: its name is its uid
    const std::string current = c.place == Place::menu ? demo_account.name : "10001";
    EXPECT_THAT(r.out, HasSubstr("当前账号 " + current + " 有 4 门课程")) << r.out;
    // every course list request after the plug-in's own went as the program's account
    std::vector<std::string> sent;
    for (const auto& seen : server().requests())
        if (seen.path == "/mooc2-ans/visit/courses/list") sent.push_back(seen.header("Cookie").value_or("(none)"));
    ASSERT_FALSE(sent.empty());
    EXPECT_THAT(sent.back(), HasSubstr("_uid=10001"));
    EXPECT_THAT(sent.back(), Not(HasSubstr("_uid=10002")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondSignIn,
                         ::testing::Values(SecondAccount{"NativeRefusedAtTheMenu", Kind::native, Place::menu, false},
                                           SecondAccount{"NativeRefusedUnderRun", Kind::native, Place::run, false},
                                           SecondAccount{"NativeByCookieAtTheMenu", Kind::native, Place::menu, true},
                                           SecondAccount{"NativeByCookieUnderRun", Kind::native, Place::run, true},
                                           SecondAccount{"PythonRefusedAtTheMenu", Kind::python, Place::menu, false},
                                           SecondAccount{"PythonRefusedUnderRun", Kind::python, Place::run, false},
                                           SecondAccount{"PythonByCookieAtTheMenu", Kind::python, Place::menu, true},
                                           SecondAccount{"PythonByCookieUnderRun", Kind::python, Place::run, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
