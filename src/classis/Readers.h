// The readers of what the platform answers, apart from the requests that fetch it, so that each
// can be tried on any text. Each returns whole results or throws a std::exception.
//
// The page readers read the page once, as libxml2's SAX events, keeping only what they need;
// their tree-and-XPath forms (readers::tree) are the reference they must agree with, record for
// record and failure for failure, and what the plug-ins' read_chapter_page takes. `what` names
// the page in the error of a page that does not parse.
#pragma once

#include <coursekit/classis/Course.h>
#include <coursekit/headers.h>
#include <coursekit/html.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coursekit::readers {

// Appends the courses of a course list page to `into`, one by one: a failing item ends the
// reading with the items before it kept.
void course_list(std::string_view page, std::string_view what, const SharedHeaders& headers, std::vector<Course>& into);

// Reads a chapter page into the course's chapter_list, mission_fn and mission_all; the chapter
// block is the div of class `block_class`.
void chapter_page(std::string_view page, std::string_view what, const std::string& block_class, Course& course);

// The name in a login answer; LoginException when the platform refused, another error when the
// answer is not JSON.
std::string login_answer(const std::string& text);

// The study-log link that a course page embeds, for `study_log_host`.
std::string study_log_link(const std::string& page, const std::string& study_log_host, const std::string& course);
// The statistics token of the statistics page.
std::string job_enc(const std::string& page, const std::string& course);
// The accumulated and total study time of the time page.
std::pair<double, double> study_time(const std::string& page, std::string_view what, const std::string& course);
// The visits count of its answer (null when the answer gives none).
nlohmann::json visit_count(const std::string& answer);
// data → results of the progress answer (null when absent).
nlohmann::json progress(const std::string& answer);

namespace tree {

void course_list(const HtmlDocument& page, const SharedHeaders& headers, std::vector<Course>& into);
void chapter_page(const HtmlDocument& page, const std::string& block_class, Course& course);
// `doc` is `page` parsed.
std::pair<double, double> study_time(const HtmlDocument& doc, const std::string& page, const std::string& course);

}  // namespace tree

// What both forms of a reader share once the page has given its texts.
namespace parts {

// The course of one course list item, nothing when its link is not absolute.
std::optional<Course> course_item(std::string link, std::string course_id, std::string class_id, std::string name,
                                  std::string teacher, bool closed, const SharedHeaders& headers);
// The chapter of one chapter element from its click handler, title and task value.
ChapterItem chapter_item(std::string_view handler, std::string_view title, std::string_view tasks, int depth);
// The start of a chapter page's reading: the counters set and logged, and the failure of a page
// without exactly one chapter block (`root_found`).
void chapter_start(Course& course, const std::string& finished, bool root_found, const std::string& block_class);
// A unit whose chapters are in the course's working list, appended to chapter_list.
void chapter_unit(Course& course, const std::string& title);
// The two study times from the accumulated-time text (`found`: the page had exactly one).
std::pair<double, double> study_times(bool found, const std::string& accumulated, const std::string& page,
                                      const std::string& course);

}  // namespace parts

}  // namespace coursekit::readers
