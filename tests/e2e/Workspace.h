// A working folder for the real program, pointed at the shared local platform.
#pragma once

#include "support/PlatformEnv.h"
#include "support/Process.h"
#include "support/Terminal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace coursekit::test {

// The platform's accounts for the front-end tests.
struct TestAccount {
    const char* username;
    const char* password;
    const char* name;
};
inline constexpr TestAccount demo_account{"13800138000", "demo1234", "演示同学"};
inline constexpr TestAccount empty_account{"13900000001", "nothing-here", "无课同学"};  // no course
inline constexpr TestAccount broken_account{"13900000002", "list-fails", "故障同学"};   // course list answers 500

// Puts the pages of these accounts on the shared server, replacing every route.
void install_test_accounts();

// The example config.yml, with the developer log on at `level` when it is not empty.
std::string test_config(const std::string& debug_level = "DEBUG");

// `config` with `lines` (YAML indented for the level below it) as GloConfig → plugins.
std::string with_plugin_settings(std::string config, const std::string& lines);

// The answers that sign in with user name and password from the mode question on.
std::string password_answers(const TestAccount& account);

// From the first prompt to the menu: past the instructions, signed in as the demo account.
inline const std::string signed_in = "\n" + password_answers(demo_account);

// What the menu says when a chosen function fails.
inline constexpr const char* failure_line = "| ERROR | 功能调用失败，请检查输入的功能序号";

class Workspace {
public:
    explicit Workspace(const std::string& config = test_config());

    // Copies test plug-in `variant` (a file in the test plug-in folder, without ".so") into
    // functions/ as `entry`, or as `entry`/plugin.so when `as_folder`.
    void add_plugin(const std::string& entry, const std::string& variant, bool as_folder = false) const;
    RunResult run(const std::string& input, bool unprivileged = false) const;

    std::string config() const { return read_file(dir / "config.yml"); }
    // Seals `cookie` under this workspace's key, as the program would, and the way back.
    std::string seal(const std::string& cookie) const;
    std::string unseal(const std::string& sealed) const;
    std::filesystem::path path() const { return dir.path(); }
    std::filesystem::path xdg() const { return dir / "xdg"; }

    TempDir dir;
    std::map<std::string, std::string> env;  // added to the program's environment by run
};

// How often `part` occurs in `text`, without overlaps.
std::size_t count(const std::string& text, const std::string& part);

// At a terminal, from the first prompt on: Enter, password mode and the user name, up to the
// password prompt with echo off.
::testing::AssertionResult reach_password_prompt(TerminalSession& t, const TestAccount& account);

// For a run that starts the Python interpreter under the sanitizers: what the interpreter keeps
// past its end is not counted as the program's leak (the environment variable and its value).
// With lxml, what its module keeps of libxml2 and libxslt for the process is not counted either.
std::pair<std::string, std::string> python_leak_options(bool with_lxml = false);

// A live session cookie string for `account`, from a real sign-in.
std::string session_cookie(const TestAccount& account);

}  // namespace coursekit::test
