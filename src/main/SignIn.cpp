#include "SignIn.h"
#include "BrowserSignIn.h"
#include "classis/AccountRequests.h"
#include "config/Seal.h"
#include "config/Store.h"
#include "net/RequestLayer.h"
#include "session/Session.h"
#include "system/Wipe.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>

#include <optional>
#include <string>
#include <variant>

namespace coursekit::front {
namespace {

ConfigReader reader_of(const ConfigNode& config) { return ConfigReader(config, GloConfig::file_name); }

bool saved_cookie_usable(const ConfigReader& reader) {
    return settings::auto_sign(reader) && !reader.text({"UserData", "cookie"}, "").empty();
}

// A user who signs in by cookie alone has no password for the prompt that follows a saved
// cookie that no longer works: the way out, before it.
constexpr const char* forget_hint =
    "只用 Cookie 登录的话：按 Ctrl+C 退出，运行 coursekit --forget 删除保存的 Cookie，再启动 coursekit "
    "选择登录方式 2 粘贴新的 Cookie";

// Why the saved cookie signed nobody in.
struct SavedCookieRefused {
    std::string reason;       // in the user's words
    std::string key_problem;  // what to fix about the seal key, which stays unusable till then
};

// The one sign-in by the saved cookie, at the menu and unattended: the account, or why the
// platform refused the cookie or it could not be unsealed. Any other failure (the platform did
// not answer, say) is thrown.
std::variant<User, SavedCookieRefused> sign_in_by_saved_cookie(RequestLayer& layer, const ConfigNode& config,
                                                               const UserLogger& log) {
    log.info("您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录...");
    try {
        return AccountRequests::sign_in(layer, reader_of(config), "", "", store::saved_cookie(config));
    } catch (const LoginException& e) {
        dev::error(std::string("Saved cookie refused: ") + e.what());
        return SavedCookieRefused{"本地Cookie已失效", ""};
    } catch (const SealError& e) {
        dev::error(std::string("Saved cookie cannot be unsealed: ") + e.what());
        const bool key = dynamic_cast<const SealKeyError*>(&e) != nullptr;
        return SavedCookieRefused{std::string("保存的 Cookie 无法解密: ") + e.what(), key ? e.what() : ""};
    }
}

// The automatic attempt at the menu: nothing when the saved cookie is refused.
std::optional<User> sign_in_with_saved_cookie(RequestLayer& layer, const ConfigNode& config, const UserLogger& log) {
    auto result = sign_in_by_saved_cookie(layer, config, log);
    if (auto* user = std::get_if<User>(&result)) return std::move(*user);
    if (const auto& refused = std::get<SavedCookieRefused>(result); !refused.key_problem.empty())
        log.error(refused.key_problem);  // the user is told how to fix the key
    else
        log.info(forget_hint);
    log.error("本地Cookie错误，即将进入常规登录...");
    return std::nullopt;
}

// "1", "2" or the empty line, exactly as typed.
std::string ask_mode(Console& console, const settings::Texts& infoStr) {
    for (;;) {
        std::string mode = console.prompt(infoStr.signStr);
        if (mode.empty() || mode == "1" || mode == "2") return mode;
        console.print("\n" + infoStr.errSignMode);
    }
}

// Where a student finds the cookie, in one line above its prompt.
const std::string cookie_hint =
    "（在浏览器中登录平台后按 F12 打开开发者工具，在“网络”中点一个发往平台的请求，复制请求标头 Cookie "
    "的值，形如 name=value; name=value";

User ask_credentials(Console& console, RequestLayer& layer, const ConfigReader& config, const std::string& mode,
                     const UserLogger& log) {
    if (mode == "2") {
        console.print(cookie_hint + browser_word_hint() + "）");
        const std::string cookie = console.prompt_secret("请输入账号的Cookie:");
        if (is_browser_word(cookie))
            return AccountRequests::sign_in(
                layer, config, "", "", cookie_from_browser(std::string_view(cookie).substr(1), layer.platform(), log));
        // Sent as it stands, it would be a password sign-in with nothing, refused for a reason
        // that has nothing to do with what was typed. Blanks are a cookie, which the session
        // check refuses.
        if (cookie.empty()) throw LoginException("没有输入 Cookie。请粘贴浏览器请求标头 Cookie 的值后回车");
        return AccountRequests::sign_in(layer, config, "", "", cookie);
    }
    const std::string username = console.prompt("\n请输入您的用户名(手机号):");
    std::string password = console.prompt_secret("请输入您的密码:");
    const sys::WipedAtEnd wiped(password);  // its DES form is all the sign-in sends
    return AccountRequests::sign_in(layer, config, username, password, "");
}

}  // namespace

User sign_in(Console& console, RequestLayer& layer, const ConfigNode& config, const settings::Texts& infoStr,
             bool auto_login, const UserLogger& log) {
    console.clear();
    std::optional<User> user;
    std::string mode;
    bool ask_for_mode = true;
    if (auto_login && saved_cookie_usable(reader_of(config))) {
        user = sign_in_with_saved_cookie(layer, config, log);
        ask_for_mode = false;  // a refused cookie goes straight to user name and password
    }
    if (!user && ask_for_mode) mode = ask_mode(console, infoStr);
    while (!user) {
        try {
            user = ask_credentials(console, layer, reader_of(config), mode, log);
        } catch (const std::exception& e) {
            log.error(e);
        }
    }
    dev::debug(user->str());
    log.success("恭喜你 " + user->name + ",登录成功");
    return std::move(*user);
}

User sign_in_unattended(RequestLayer& layer, const ConfigNode& config, const UserLogger& log) {
    const auto reader = reader_of(config);
    if (!settings::auto_sign(reader)) throw AutomaticSignInImpossible("config.yml 中 UserData → auto-sign 未开启");
    if (reader.text({"UserData", "cookie"}, "").empty())
        throw AutomaticSignInImpossible("config.yml 中没有保存的 Cookie");
    auto result = sign_in_by_saved_cookie(layer, config, log);
    if (const auto* refused = std::get_if<SavedCookieRefused>(&result))
        throw AutomaticSignInImpossible(refused->reason);
    User& user = std::get<User>(result);
    dev::debug(user.str());
    log.success("恭喜你 " + user.name + ",登录成功");
    return std::move(user);
}

void get_course(RequestLayer& layer, User& user, const UserLogger& log) {
    log.info("运行读取课程任务");
    AccountRequests::read_courses(layer, user);
    log.success("课程读取成功");
    if (user.course_list.empty()) {
        log.info("读取到您没有可执行的课程，如果与您的实际情况不符请提交issue");
        throw ProgramEnd{0};
    }
}

}  // namespace coursekit::front
