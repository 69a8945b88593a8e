// The plug-in API's shims of the account and its courses: the toolkit's names of User and Course
// that take no request layer, for plug-ins, which have none to pass. Each is the library's own
// function with the current session's layer and tree.
#include "classis/AccountRequests.h"
#include "net/RequestLayer.h"
#include "session/Session.h"

#include <coursekit/classis/Course.h>
#include <coursekit/classis/User.h>

namespace coursekit {
namespace {

RequestLayer& current_layer() { return Session::current().requests(); }

}  // namespace

User::User(const std::string& username_, const std::string& password, const std::string& cookieStr_)
    : User(AccountRequests::sign_in(current_layer(), Session::current().config_reader(), username_, password,
                                    cookieStr_)) {}

void User::sign_in_with_password(const std::string& password) {
    AccountRequests::sign_in_with_password(current_layer(), Session::current().config_reader(), *this, password);
}

void User::sign_in_with_cookie() { AccountRequests::sign_in_with_cookie(current_layer(), *this); }

bool User::checkLogin() const { return AccountRequests::session_check(current_layer(), *this); }

void User::getCourse() { AccountRequests::read_courses(current_layer(), *this); }

void Course::get_chapter() { AccountRequests::read_chapters(current_layer(), *this); }

void Course::read_chapter_page(const HtmlDocument& doc) {
    AccountRequests::read_chapter_page(current_layer().platform(), doc, *this);
}

std::string Course::get_url_log() { return AccountRequests::study_log_link(current_layer(), *this); }

nlohmann::json Course::get_count_log() { return AccountRequests::visit_count(current_layer(), *this); }

std::pair<double, double> Course::get_time_log() { return AccountRequests::study_time(current_layer(), *this); }

nlohmann::json Course::get_progress_data() { return AccountRequests::progress(current_layer(), *this); }

const std::string& Course::jobEnc() { return AccountRequests::job_token(current_layer(), *this); }

}  // namespace coursekit
