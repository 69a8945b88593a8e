// The account's and its courses' work with what it uses in hand: the request layer it goes
// through (and with it the platform's settings) and the configuration tree. The exported methods
// of User and Course are these with the current session's, for plug-ins, which have no layer to
// pass; the library's own callers pass theirs.
#pragma once

#include <coursekit/classis/Course.h>
#include <coursekit/classis/User.h>
#include <coursekit/config.h>
#include <coursekit/headers.h>
#include <coursekit/html.h>
#include <coursekit/service.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace coursekit {

class RequestLayer;

struct AccountRequests {
    // A password sign-in when `cookie` is empty, otherwise a cookie sign-in with it, as User's
    // constructor; the user agent comes from `config`.
    static User sign_in(RequestLayer& layer, const ConfigReader& config, const std::string& username,
                        const std::string& password, const std::string& cookie);
    // User::checkLogin: the session check by a fresh client that trusts `layer`'s CA.
    static bool session_check(const RequestLayer& layer, const User& user);
    // User::getCourse.
    static void read_courses(RequestLayer& layer, User& user);

    // Course::get_chapter, read_chapter_page, get_url_log, get_count_log, get_time_log,
    // get_progress_data and jobEnc.
    static void read_chapters(RequestLayer& layer, Course& course);
    static void read_chapter_page(const PlatformSettings& platform, const HtmlDocument& page, Course& course);
    static std::string study_log_link(RequestLayer& layer, Course& course);
    static nlohmann::json visit_count(RequestLayer& layer, Course& course);
    static std::pair<double, double> study_time(RequestLayer& layer, Course& course);
    static nlohmann::json progress(RequestLayer& layer, Course& course);
    static const std::string& job_token(RequestLayer& layer, Course& course);

    static void sign_in_with_password(RequestLayer& layer, const ConfigReader& config, User& user,
                                      const std::string& password);
    static void sign_in_with_cookie(RequestLayer& layer, User& user);
};

}  // namespace coursekit
