#include <coursekit/classis/User.h>

#include "BrowserHeaders.h"
#include "Login.h"
#include "Readers.h"
#include "config/Settings.h"
#include "session/Session.h"
#include "utils/Html.h"
#include "utils/HttpClient.h"
#include "utils/RequestLayer.h"
#include "utils/TransferError.h"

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
std::string configured_user_agent() {
    Session& session = Session::current();
    const auto& fallback = session.requests().settings().glo_headers;
    return session.config_reader().text({"GloConfig", "headers", "User-Agent"},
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

Headers login_headers() {
    const auto& h = platform().hosts;
    return browser_accept_headers({
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
        {"Host", h.passport},
        {"Origin", "https://" + h.passport},
        {"Referer", "https://" + h.passport + "/login?loginType=4&fid=314&newversion=true&refer=http://" + h.portal},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"User-Agent", configured_user_agent()},
        {"X-Requested-With", "XMLHttpRequest"},
    });
}

User::User(const std::string& username_, const std::string& password, const std::string& cookieStr_) {
    headers = login_headers();
    if (cookieStr_.empty()) {
        username = username_;
        sign_in_with_password(password);
    } else {
        cookieStr = cookieStr_;
        sign_in_with_cookie();
    }
}

void User::sign_in_with_password(const std::string& password) {
    const auto& p = platform();
    const std::string cipher = encrypt_des(password, p.login_key);
    // Percent-encoded, so that the form carries exactly what was typed ("+", "&" and "=" included).
    const std::string body = "fid=314&uname=" + url_escape(username) + "&password=" + cipher +
                             "&refer=http%253A%252F%252F" + p.hosts.portal + "&t=true";
    // one account at a time: none of the earlier one's pairs may go along with the new one's
    AccountCookiesSetAside earlier(Session::current().requests());
    const auto answer = doPost("https://" + p.hosts.passport + p.login_path, headers, body, Wanted::any_answer);
    if (!answer) throw std::runtime_error("登录请求失败：" + answer.failure().user_text);
    if (answer->status_code != 200) throw RequestException(*answer, RequestException::POST);
    name = readers::login_answer(answer->text);
    uid.reset();
    cookieStr.clear();
    for (const auto& c : answer->cookies) {
        if (c.name == "_uid") uid = c.value;
        cookieStr += c.name + "=" + c.value + ";";
    }
    // from here on the cookies stored in the shared session are the account's credential
    headers = Headers{{"User-Agent", configured_user_agent()}};
    earlier.signed_in();
}

void User::sign_in_with_cookie() {
    // a line break would end the Cookie header and start one of the typist's choosing
    if (std::any_of(cookieStr.begin(), cookieStr.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw LoginException("Cookie 中含有换行或其他控制字符，请重新复制后输入");
    headers = Headers{{"User-Agent", cookie_user_agent}, {"Cookie", cookieStr}};
    if (!checkLogin()) throw LoginException("Cookie失效，请重新获取");
    // The account's requests carry the string as its Cookie entry; the shared session, and with
    // it the account signed in before, stays as it was.
    Session::current().requests().cookie_account_signed_in(cookieStr);
    // The pair named exactly _uid, wherever it stands: a Cookie header copied from a browser
    // ends without ";".
    static const RE2 uid_pattern("(?:^|[;\\s])_uid=(\\d+)\\s*(?:;|$)");
    std::string digits;
    RE2::PartialMatch(cookieStr, uid_pattern, &digits);
    uid = digits;
    name = digits;
    username = digits;
}

bool User::checkLogin() const {
    const auto& space = platform().hosts.personal_space;
    Headers check = Headers{{"Referer", "https://" + space + "/base?t=1677930160468"}}.overlaid(headers);
    // the fresh client stores nothing: the account's cookie string goes along as it was given
    if (!cookieStr.empty() && !check.contains("Cookie")) check.set("Cookie", cookieStr);
    try {
        return fresh_get("https://" + space + "/base/settings?t=1677930825027", check).status_code == 200;
    } catch (const TransferError& e) {
        dev::error(std::string("Session check failed: ") + e.what());
        // its own time-out, not GloConfig → timeout
        throw std::runtime_error("Cookie 校验请求失败：" + failure_for_user(e, "https://" + space, std::nullopt));
    }
}

std::string User::str() const {
    return "Uid: " + uid.value_or("(无)") + "\nUsername: " + username + "\nCookie: " +
           (cookieStr.empty() ? "(空)" : "****** (" + std::to_string(cookieStr.size()) + " 个字符，已隐藏)");
}

void User::getCourse() {
    course_list.clear();
    const auto& p = platform();
    const auto page = doGet("https://" + p.hosts.course +
                                "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0&size=500&catalogId=0&" +
                                p.course_list_filter_key + "=0&searchname=",
                            headers, Wanted::ok_answer);
    readers::course_list(answer_text(page, "课程列表"), "课程列表", headers, course_list);
}

}  // namespace coursekit
