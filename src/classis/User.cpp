#include <coursekit/classis/User.h>

#include "AccountRequests.h"
#include "BrowserHeaders.h"
#include "Login.h"
#include "Readers.h"
#include "config/Settings.h"
#include "net/HttpClient.h"
#include "net/RequestLayer.h"
#include "net/TransferError.h"
#include "pages/Html.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/config.h>
#include <coursekit/log.h>
#include <coursekit/service.h>
#include <coursekit/utils.h>

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace coursekit {
namespace {

// The configured user agent, read at every sign-in.
std::string configured_user_agent(const RequestLayer& layer, const ConfigReader& config) {
    const auto& fallback = layer.settings().glo_headers;
    return config.text({"GloConfig", "headers", "User-Agent"},
                       fallback.get("User-Agent").value_or(settings::default_user_agent));
}

// The earlier account's platform cookies, out of the shared session while a password sign-in
// runs: back as they were unless an answer signs the new account in.
class AccountCookiesSetAside {
public:
    explicit AccountCookiesSetAside(RequestLayer& layer) : layer_(layer), lines_(layer.set_aside_account_cookies()) {}
    AccountCookiesSetAside(const AccountCookiesSetAside&) = delete;
    AccountCookiesSetAside& operator=(const AccountCookiesSetAside&) = delete;
    ~AccountCookiesSetAside() {
        if (signed_in_) return;
        try {
            layer_.put_back_account_cookies(lines_);
        } catch (const std::exception& e) {  // no memory: the earlier account is signed out
            dev::error(std::string("The earlier account's cookies could not be put back: ") + e.what());
        }
    }
    void signed_in() { signed_in_ = true; }

private:
    RequestLayer& layer_;
    std::vector<std::string> lines_;
    bool signed_in_ = false;
};

}  // namespace

const char* const User::cookie_user_agent = settings::default_user_agent;

Headers login_headers(const PlatformSettings& platform, const std::string& user_agent) {
    const auto& h = platform.hosts;
    return browser_accept_headers({
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
        {"Host", h.passport},
        {"Origin", "https://" + h.passport},
        {"Referer", "https://" + h.passport + "/login?loginType=4&fid=314&newversion=true&refer=http://" + h.portal},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"User-Agent", user_agent},
        {"X-Requested-With", "XMLHttpRequest"},
    });
}

User AccountRequests::sign_in(RequestLayer& layer, const ConfigReader& config, const std::string& username,
                              const std::string& password, const std::string& cookie) {
    User user{User::NotSignedIn{}};
    user.headers = login_headers(layer.platform(), configured_user_agent(layer, config));
    if (cookie.empty()) {
        user.username = username;
        sign_in_with_password(layer, config, user, password);
    } else {
        user.cookieStr = cookie;
        sign_in_with_cookie(layer, user);
    }
    return user;
}

void AccountRequests::sign_in_with_password(RequestLayer& layer, const ConfigReader& config, User& user,
                                            const std::string& password) {
    const auto& p = layer.platform();
    const std::string cipher = encrypt_des(password, p.login_key);
    // Percent-encoded, so that the form carries exactly what was typed ("+", "&" and "=" included).
    const std::string body = "fid=314&uname=" + url_escape(user.username) + "&password=" + cipher +
                             "&refer=http%253A%252F%252F" + p.hosts.portal + "&t=true";
    // one account at a time: none of the earlier one's pairs may go along with the new one's
    AccountCookiesSetAside earlier(layer);
    const auto answer =
        doPost(layer, "https://" + p.hosts.passport + p.login_path, user.headers, body, Wanted::any_answer);
    if (!answer) throw std::runtime_error("登录请求失败：" + answer.failure().user_text);
    if (answer->status_code != 200) throw RequestException(*answer, RequestException::POST);
    user.name = readers::login_answer(answer->text);
    user.uid.reset();
    user.cookieStr.clear();
    for (const auto& c : answer->cookies) {
        if (c.name == "_uid") user.uid = c.value;
        user.cookieStr += c.name + "=" + c.value + ";";
    }
    // from here on the cookies stored in the shared session are the account's credential
    user.headers = Headers{{"User-Agent", configured_user_agent(layer, config)}};
    earlier.signed_in();
}

void AccountRequests::sign_in_with_cookie(RequestLayer& layer, User& user) {
    const std::string& cookie = user.cookieStr;
    // a line break would end the Cookie header and start one of the typist's choosing
    if (std::any_of(cookie.begin(), cookie.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw LoginException("Cookie 中含有换行或其他控制字符，请重新复制后输入");
    user.headers = Headers{{"User-Agent", User::cookie_user_agent}, {"Cookie", cookie}};
    if (!session_check(layer, user)) throw LoginException("Cookie失效，请重新获取");
    // The account's requests carry the string as its Cookie entry; the shared session, and with
    // it the account signed in before, stays as it was.
    layer.cookie_account_signed_in(cookie);
    // The pair named exactly _uid, wherever it stands: a Cookie header copied from a browser
    // ends without ";".
    static const RE2 uid_pattern("(?:^|[;\\s])_uid=(\\d+)\\s*(?:;|$)");
    std::string digits;
    RE2::PartialMatch(cookie, uid_pattern, &digits);
    user.uid = digits;
    user.name = digits;
    user.username = digits;
}

bool AccountRequests::session_check(const RequestLayer& layer, const User& user) {
    const auto& space = layer.platform().hosts.personal_space;
    Headers check = Headers{{"Referer", "https://" + space + "/base?t=1677930160468"}}.overlaid(user.headers);
    // the fresh client stores nothing: the account's cookie string goes along as it was given
    if (!user.cookieStr.empty() && !check.contains("Cookie")) check.set("Cookie", user.cookieStr);
    try {
        return fresh_get(layer, "https://" + space + "/base/settings?t=1677930825027", check).status_code == 200;
    } catch (const TransferError& e) {
        dev::error(std::string("Session check failed: ") + e.what());
        // its own time-out, not GloConfig → timeout
        throw std::runtime_error("Cookie 校验请求失败：" +
                                 failure_for_user(e, "https://" + space, std::nullopt, &layer.platform()));
    }
}

void AccountRequests::read_courses(RequestLayer& layer, User& user) {
    user.course_list.clear();
    const auto& p = layer.platform();
    const auto page = doGet(layer,
                            "https://" + p.hosts.course +
                                "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0&size=500&catalogId=0&" +
                                p.course_list_filter_key + "=0&searchname=",
                            user.headers, Wanted::ok_answer);
    readers::course_list(answer_text(page, "课程列表"), "课程列表", user.headers, user.course_list);
}

std::string User::str() const {
    return "Uid: " + uid.value_or("(无)") + "\nUsername: " + username + "\nCookie: " +
           (cookieStr.empty() ? "(空)" : "****** (" + std::to_string(cookieStr.size()) + " 个字符，已隐藏)");
}

}  // namespace coursekit
