// The readers of what the platform answers, apart from the requests that fetch it, so that each
// can be tried on any text. Each returns whole results or throws a std::exception.
#pragma once

#include <coursekit/classis/Course.h>
#include <coursekit/headers.h>
#include <coursekit/html.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace coursekit::readers {

// Appends the courses of a course list page to `into`, one by one: a failing item ends the
// reading with the items before it kept.
void course_list(const HtmlDocument& page, const SharedHeaders& headers, std::vector<Course>& into);

// The name in a login answer; LoginException when the platform refused, another error when the
// answer is not JSON.
std::string login_answer(const std::string& text);

// The study-log link that a course page embeds, for `study_log_host`.
std::string study_log_link(const std::string& page, const std::string& study_log_host, const std::string& course);
// The statistics token of the statistics page.
std::string job_enc(const std::string& page, const std::string& course);
// The accumulated and total study time of the time page: `doc` is `page` parsed.
std::pair<double, double> study_time(const HtmlDocument& doc, const std::string& page, const std::string& course);
// The visits count of its answer (null when the answer gives none).
nlohmann::json visit_count(const std::string& answer);
// data → results of the progress answer (null when absent).
nlohmann::json progress(const std::string& answer);

}  // namespace coursekit::readers
