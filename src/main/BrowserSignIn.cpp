#include "BrowserSignIn.h"

#include "ExitStatus.h"
#include "SaveSettings.h"
#include "browser/Browsers.h"
#include "classis/AccountRequests.h"
#include "config/Settings.h"
#include "fence/Confinement.h"
#include "net/RequestLayer.h"
#include "session/Session.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/classis/User.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>

#include <ctime>
#include <filesystem>

namespace coursekit::front {
namespace {

browser::Wanted wanted_now(const PlatformSettings& settings) {
    return {platform_cookie_domains(settings), parsed_hosts(settings), static_cast<std::int64_t>(std::time(nullptr))};
}

}  // namespace

void add_sign_in_command(CLI::App& app, Options& options) {
    CLI::App* sign_in = app.add_subcommand(
        "sign-in", "从浏览器读取平台的 Cookie 登录；auto-sign 开启时加密保存，之后启动和 run 都自动登录");
    sign_in->group("命令");
    sign_in->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
    sign_in->allow_extras();
    sign_in->fallthrough();
    sign_in
        ->add_option("--from-browser", options.from_browser,
                     "浏览器: " + browser::browser_words() + "；:PROFILE 选一个配置（名称或文件夹），不写时用默认配置")
        ->option_text("BROWSER[:PROFILE]")
        ->check(
            [](const std::string& choice) {
                try {
                    browser::parse_choice(choice);
                    return std::string();
                } catch (const browser::BrowserError& e) {
                    return std::string(e.what());
                }
            },
            "BROWSER[:PROFILE]");
    sign_in->callback([&options] {
        if (options.from_browser.empty())
            throw CLI::ValidationError(
                "sign-in", "缺少 --from-browser BROWSER[:PROFILE]（浏览器: " + browser::browser_words() + "）");
        options.command = Options::Command::sign_in;
    });
}

bool is_browser_word(std::string_view typed) { return typed.size() > 1 && typed.front() == '@'; }

std::string browser_word_hint() {
    return "；已在浏览器中登录平台时，也可以输入 @firefox、@chrome 等（" + browser::browser_words() +
           "，可加 :配置名），由本程序从该浏览器读取";
}

std::string cookie_from_browser(std::string_view choice_text, const PlatformSettings& platform, const UserLogger& log) {
    // Behind the fence the program may read only what the plug-ins may.
    if (plugins_admitted())
        throw browser::BrowserError(
            "插件载入之后不再读取浏览器的文件：请退出后重新启动本程序，在登录时输入 @浏览器，或运行 coursekit sign-in "
            "--from-browser 浏览器");
    const auto choice = browser::parse_choice(choice_text);
    log.info("正在从 " + std::string(choice.kind->name) + " 读取平台的 Cookie...");
    // The copy of the browser's database goes into the run's own folder.
    const auto found = browser::read_cookies(choice, browser::Places::from_environment(), wanted_now(platform),
                                             run_temporary_folder());
    log.info("已从 " + found.browser + " 的配置“" + printable_inline(found.profile) + "”读取 " +
             std::to_string(found.cookies.size()) + " 个平台的 Cookie，即将校验登录...");
    return found.cookie_string();
}

int sign_in_from_browser(Session& session, const Options& options, const UserLogger& log) {
    std::optional<User> user;
    try {
        const std::string cookie = cookie_from_browser(options.from_browser, session.requests().platform(), log);
        user = AccountRequests::sign_in(session.requests(), session.config_reader(), "", "", cookie);
    } catch (const browser::BrowserError& e) {
        log.error(e.what());
        return exit_status::cannot_start;
    } catch (const LoginException& e) {
        log.error(std::string(e.what()) + "：浏览器中的平台会话已过期，请在该浏览器中重新登录平台后再试");
        return exit_status::cannot_start;
    }
    dev::debug(user->str());
    log.success("恭喜你 " + user->name + ",登录成功");
    if (!settings::auto_sign(session.config_reader())) {
        log.warning(
            "config.yml 中 UserData → auto-sign 未开启，Cookie 没有保存；开启后再运行本命令，之后启动和 "
            "coursekit run 即可自动登录");
        return exit_status::done;
    }
    if (save_settings(session.config(), session.files().config, *user, log, OnSealFailure::save_nothing) != Saved::all)
        return exit_status::not_saved;
    log.info("Cookie 已加密保存，之后启动和 coursekit run 都会自动登录");
    return exit_status::done;
}

}  // namespace coursekit::front
