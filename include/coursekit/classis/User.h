// The signed-in account.
#pragma once

#include <coursekit/classis/Course.h>
#include <coursekit/classis/SharedHeaders.h>
#include <coursekit/export.h>
#include <coursekit/headers.h>

#include <optional>
#include <string>
#include <vector>

namespace coursekit {

class COURSEKIT_API User {
public:
    // An empty cookieStr signs in with user name and password; any other value signs in with
    // that cookie string once the platform confirms it. Throws LoginException,
    // RequestException or another error when the sign-in fails.
    explicit User(const std::string& username = "", const std::string& password = "",
                  const std::string& cookieStr = "");

    // The session check of a cookie sign-in: true exactly when the settings page answers 200 to
    // the account's header set with its cookie string, sent by a fresh client.
    bool checkLogin() const;
    // Replaces course_list with the courses of the course list page.
    void getCourse();
    // Uid, Username and the cookie masked: never the cookie itself.
    std::string str() const;

    std::vector<Course> course_list;
    // What the account's requests carry: the user agent, and after a cookie sign-in the Cookie
    // entry with the string as typed. A password sign-in's cookies are in the shared session,
    // which sends them only to the platform's hosts and only over https; a cookie sign-in leaves
    // the shared session as it was, and its Cookie entry goes, by the same rule, to the platform's
    // hosts over https only, in the stored cookies' place. A Cookie entry of another value is the
    // caller's own and goes as it stands.
    SharedHeaders headers;  // the courses that getCourse made hold the same set
    std::string username;
    std::string name;
    std::optional<std::string> uid;  // absent after a password sign-in whose answer set no _uid
    std::string cookieStr;

    static const char* const cookie_user_agent;

private:
    // The library's own sign-ins take the request layer in hand (src/classis/AccountRequests.h)
    // and start from an account not signed in yet.
    friend struct AccountRequests;
    struct NotSignedIn {};
    explicit User(NotSignedIn) {}

    void sign_in_with_password(const std::string& password);
    void sign_in_with_cookie();
};

}  // namespace coursekit
