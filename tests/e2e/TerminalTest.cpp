// The program at a real (pseudo-)terminal: secrets are not echoed and the terminal comes back.
#include "Workspace.h"
#include "support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

class AtTerminal : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }

    // Signs in up to the password prompt, with echo switched off by then.
    void reach_password_prompt(TerminalSession& t) {
        ASSERT_TRUE(t.expect("回车确认后正式使用本软件:"));
        original_modes = t.local_modes();
        t.type("\n");
        ASSERT_TRUE(t.expect("请输入序号(直接回车默认 1):"));
        t.type("1\n");
        ASSERT_TRUE(t.expect("请输入您的用户名(手机号):"));
        t.type(std::string(demo_account.username) + "\n");
        ASSERT_TRUE(t.expect("请输入您的密码:"));
        ASSERT_TRUE(t.wait_for_modes(false)) << "echo stayed on at the password prompt";
    }

    Workspace ws;
    tcflag_t original_modes = 0;
};

TEST_F(AtTerminal, PasswordIsNotEchoedAndTheTerminalIsRestored) {
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}});
    reach_password_prompt(t);
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("登录成功")) << t.output();
    EXPECT_EQ(t.local_modes(), original_modes);
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:"));
    t.type("2\n");  // save and leave
    const int status = t.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
    EXPECT_THAT(t.output(), HasSubstr(demo_account.username));  // typed with echo on
    EXPECT_THAT(t.output(), Not(HasSubstr(demo_account.password)));
    EXPECT_THAT(t.output(), HasSubstr("\x1b[2J"));  // a terminal gets cleared
}

// Echo goes off before the prompt is written: once the prompt shows, a key typed is never shown.
TEST_F(AtTerminal, EchoIsOffOnceThePasswordPromptShows) {
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}});
    ASSERT_TRUE(t.expect("回车确认后正式使用本软件:"));
    t.type("\n");
    ASSERT_TRUE(t.expect("请输入序号(直接回车默认 1):"));
    t.type("1\n");
    ASSERT_TRUE(t.expect("请输入您的用户名(手机号):"));
    t.type(std::string(demo_account.username) + "\n");
    ASSERT_TRUE(t.expect("请输入您的密码:"));
    EXPECT_EQ(t.local_modes() & ECHO, 0u) << "the prompt was written with echo still on";
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:")) << t.output();
    EXPECT_THAT(t.output(), Not(HasSubstr(demo_account.password)));
}

// A fast typist's answers, typed before their prompts, are all taken: none is discarded when
// echo goes off or comes back, so the sign-in and the menu choice after it go through.
TEST_F(AtTerminal, WhatIsTypedAheadIsKept) {
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}});
    ASSERT_TRUE(t.expect("回车确认后正式使用本软件:"));
    original_modes = t.local_modes();
    t.type("\n1\n" + std::string(demo_account.username) + "\n" + demo_account.password + "\n2\n");
    const int status = t.wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
    EXPECT_THAT(t.output(), HasSubstr("登录成功"));
    EXPECT_THAT(t.output(), HasSubstr("设置已保存到 "));
    EXPECT_EQ(t.local_modes(), original_modes);
}

TEST_F(AtTerminal, InterruptAtThePasswordPromptRestoresTheTerminal) {
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}});
    const std::string before = ws.config();
    reach_password_prompt(t);
    t.type("secr\x03");  // Ctrl-C half-way through the password
    const int status = t.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(t.local_modes(), original_modes);
    EXPECT_EQ(ws.config(), before);
}

// A plug-in that crashes with the terminal in a state of its own: one line names it and the
// signal, the terminal is as it was before the plug-in ran, and the program ends by the signal.
TEST_F(AtTerminal, APlugInThatCrashesIsNamedAndTheTerminalComesBack) {
    ws.add_plugin("null.so", "tp_null");
    TerminalSession t(build_dir() / "coursekit", ws.path(), {{"XDG_CONFIG_HOME", ws.xdg().string()}});
    reach_password_prompt(t);
    t.type(std::string(demo_account.password) + "\n");
    ASSERT_TRUE(t.expect("请输入您要使用功能的序号:"));
    t.type("1\n");
    ASSERT_TRUE(t.expect("回车确认使用本功能"));
    t.type("\n");
    const int status = t.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << t.output();
    EXPECT_THAT(t.output(), HasSubstr("即将崩溃"));
    EXPECT_THAT(
        t.output(),
        HasSubstr("\r\ncoursekit: 功能“空指针”（functions/null.so）崩溃（SIGSEGV，非法内存访问），程序结束\r\n"));
    EXPECT_EQ(t.local_modes(), original_modes);
}

}  // namespace
}  // namespace coursekit
