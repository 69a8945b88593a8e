#include "Workspace.h"

#include "Pages.h"
#include "config/Seal.h"

#include <coursekit/classis/User.h>

#include <unistd.h>
#include <cstdlib>
#include <optional>

namespace coursekit::test {
namespace fs = std::filesystem;

void install_test_accounts() {
    server().clear_routes();
    local::Catalogue catalogue = local::test_catalogue();
    catalogue.accounts.push_back({empty_account.username, empty_account.password, empty_account.name, "10002", {}});
    local::Account broken{broken_account.username, broken_account.password, broken_account.name, "10003",
                          catalogue.accounts.front().courses};
    broken.course_list_status = 500;
    catalogue.accounts.push_back(std::move(broken));
    local::install_pages(server(), std::move(catalogue));
}

std::string test_config(const std::string& debug_level) {
    std::string c = read_file(source_dir() / "config.example.yml");
    if (!debug_level.empty()) {
        c.replace(c.find("enable: false"), 13, "enable: true");
        c.replace(c.find("level: INFO"), 11, "level: " + debug_level);
    }
    return c;
}

std::string with_plugin_settings(std::string config, const std::string& lines) {
    const std::string section = "GloConfig:\n";
    config.insert(config.find(section) + section.size(), "  plugins:\n" + lines);
    return config;
}

std::string password_answers(const TestAccount& account) {
    return "1\n" + std::string(account.username) + "\n" + account.password + "\n";
}

Workspace::Workspace(const std::string& config) {
    write_file(dir / "config.yml", config);
    // The CA goes into the folder so that a run as another user can read it.
    fs::copy_file(server().certificates().ca, dir / "ca.pem");
    fs::permissions(dir / "ca.pem",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    std::string p = server().platform_yml();
    p.erase(p.find("ca_file:"));
    write_file(dir / "platform.yml", p + "ca_file: ca.pem\n");
    fs::create_directory(dir / "functions");
}

void Workspace::add_plugin(const std::string& entry, const std::string& variant, bool as_folder) const {
    const fs::path built = fs::path(COURSEKIT_TEST_PLUGIN_DIR) / (variant + ".so");
    fs::path target = dir / "functions" / entry;
    if (as_folder) {
        fs::create_directory(target);
        target /= "plugin.so";
    }
    fs::copy_file(built, target);
}

RunResult Workspace::run(const std::string& input, bool unprivileged) const {
    fs::path program = build_dir() / "coursekit";
    if (unprivileged && ::getuid() == 0) {
        // The build folder may sit where another user cannot reach (a root's home): the program
        // and its library go into the workspace, which that user can read.
        fs::create_directories(dir / "bin");
        for (const char* f : {"coursekit", COURSEKIT_LIBRARY_SONAME})
            fs::copy_file(build_dir() / f, dir / "bin" / f, fs::copy_options::overwrite_existing);
        program = dir / "bin" / "coursekit";
    }
    auto environment = env;
    environment["XDG_CONFIG_HOME"] = xdg().string();
    return run_program(program, {.cwd = dir.path(),
                                 .input = input,
                                 .env = environment,
                                 .limit = std::chrono::seconds(60),
                                 .unprivileged = unprivileged});
}

std::string Workspace::seal(const std::string& cookie) const {
    const ScopedEnvironment key("XDG_CONFIG_HOME", xdg());
    return seal::seal(cookie);
}

std::string Workspace::unseal(const std::string& sealed) const {
    const ScopedEnvironment key("XDG_CONFIG_HOME", xdg());
    return seal::unseal(sealed);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

::testing::AssertionResult reach_password_prompt(TerminalSession& t, const TestAccount& account) {
    const auto step = [&](const char* prompt, const std::string& answer) {
        if (!t.expect(prompt)) return false;
        t.type(answer);
        return true;
    };
    if (!step("回车确认后正式使用本软件:", "\n") || !step("请输入序号(直接回车默认 1):", "1\n") ||
        !step("请输入您的用户名(手机号):", std::string(account.username) + "\n") || !t.expect("请输入您的密码:"))
        return ::testing::AssertionFailure() << "the dialogue stopped before the password prompt:\n" << t.output();
    if (!t.wait_for_modes(false)) return ::testing::AssertionFailure() << "echo stayed on at the password prompt";
    return ::testing::AssertionSuccess();
}

std::pair<std::string, std::string> python_leak_options(bool with_lxml) {
    const std::string file = with_lxml ? "python-lxml.supp" : "python.supp";
    // A copy that the ordinary user of an unprivileged run can read, wherever the source tree is.
    static const TempDir readable;
    const fs::path copy = readable / file;
    if (!fs::exists(copy)) {
        fs::copy_file(source_dir() / "tests" / "sanitizers" / file, copy);
        fs::permissions(readable.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(
            copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    return {"LSAN_OPTIONS", "malloc_context_size=2:print_suppressions=0:suppressions=" + copy.string()};
}

std::string session_cookie(const TestAccount& account) {
    init_layer();
    return User(account.username, account.password).cookieStr;
}

}  // namespace coursekit::test
