#include "SignIn.h"
#include "config/Seal.h"
#include "config/Store.h"
#include "system/Wipe.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>

#include <optional>

namespace coursekit::front {
namespace {

bool saved_cookie_usable() {
    const auto reader = GloConfig::reader();
    return settings::auto_sign(reader) && !reader.text({"UserData", "cookie"}, "").empty();
}

// The automatic attempt: nothing when the saved cookie is refused or cannot be unsealed.
// Any other failure (the platform did not answer, say) leaves the dialogue.
std::optional<User> sign_in_with_saved_cookie(const UserLogger& log) {
    log.info("您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录...");
    try {
        return User("", "", store::saved_cookie());
    } catch (const LoginException& e) {
        dev::error(std::string("Saved cookie refused: ") + e.what());
    } catch (const SealKeyError& e) {
        // The key stays unusable until the user fixes it, so the user is told how.
        dev::error(std::string("Saved cookie cannot be unsealed: ") + e.what());
        log.error(e);
    } catch (const SealError& e) {
        dev::error(std::string("Saved cookie cannot be unsealed: ") + e.what());
    }
    log.error("本地Cookie错误，即将进入常规登录...");
    return std::nullopt;
}

// "1", "2" or the empty line, exactly as typed.
std::string ask_mode(const settings::Texts& infoStr) {
    auto& console = Console::instance();
    for (;;) {
        std::string mode = console.prompt(infoStr.signStr);
        if (mode.empty() || mode == "1" || mode == "2") return mode;
        console.print("\n" + infoStr.errSignMode);
    }
}

// Where a student finds the cookie, in one line above its prompt.
constexpr const char* cookie_hint =
    "（在浏览器中登录平台后按 F12 打开开发者工具，在“网络”中点一个发往平台的请求，复制请求标头 Cookie "
    "的值，形如 name=value; name=value）";

User ask_credentials(const std::string& mode) {
    auto& console = Console::instance();
    if (mode == "2") {
        console.print(cookie_hint);
        const std::string cookie = console.prompt_secret("请输入账号的Cookie:");
        // Sent as it stands, it would be a password sign-in with nothing, refused for a reason
        // that has nothing to do with what was typed.
        if (cookie.find_first_not_of(" \t") == std::string::npos)
            throw LoginException("没有输入 Cookie。请粘贴浏览器请求标头 Cookie 的值后回车");
        return User("", "", cookie);
    }
    const std::string username = console.prompt("\n请输入您的用户名(手机号):");
    std::string password = console.prompt_secret("请输入您的密码:");
    const sys::WipedAtEnd wiped(password);  // its DES form is all the sign-in sends
    return User(username, password);
}

}  // namespace

User sign_in(const settings::Texts& infoStr, bool auto_login, const UserLogger& log) {
    Console::instance().clear();
    std::optional<User> user;
    std::string mode;
    bool ask_for_mode = true;
    if (auto_login && saved_cookie_usable()) {
        user = sign_in_with_saved_cookie(log);
        ask_for_mode = false;  // a refused cookie goes straight to user name and password
    }
    if (!user && ask_for_mode) mode = ask_mode(infoStr);
    while (!user) {
        try {
            user = ask_credentials(mode);
        } catch (const std::exception& e) {
            log.error(e);
        }
    }
    dev::debug(user->str());
    log.success("恭喜你 " + user->name + ",登录成功");
    return std::move(*user);
}

User sign_in_unattended(const UserLogger& log) {
    const auto reader = GloConfig::reader();
    if (!settings::auto_sign(reader)) throw AutomaticSignInImpossible("config.yml 中 UserData → auto-sign 未开启");
    if (reader.text({"UserData", "cookie"}, "").empty())
        throw AutomaticSignInImpossible("config.yml 中没有保存的 Cookie");
    log.info("您已开启自动登录模式且本地已检测到账号Cookie,即将校验登录...");
    std::optional<User> user;
    try {
        user.emplace("", "", store::saved_cookie());
    } catch (const LoginException& e) {
        dev::error(std::string("Saved cookie refused: ") + e.what());
        throw AutomaticSignInImpossible("本地Cookie已失效");
    } catch (const SealError& e) {
        dev::error(std::string("Saved cookie cannot be unsealed: ") + e.what());
        throw AutomaticSignInImpossible(std::string("保存的 Cookie 无法解密: ") + e.what());
    }
    dev::debug(user->str());
    log.success("恭喜你 " + user->name + ",登录成功");
    return std::move(*user);
}

void get_course(User& user, const UserLogger& log) {
    log.info("运行读取课程任务");
    user.getCourse();
    log.success("课程读取成功");
    if (user.course_list.empty()) {
        log.info("读取到您没有可执行的课程，如果与您的实际情况不符请提交issue");
        throw ProgramEnd{0};
    }
}

}  // namespace coursekit::front
