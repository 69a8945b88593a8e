#include <coursekit/classis/Course.h>

#include "AccountRequests.h"
#include "BrowserHeaders.h"
#include "PageText.h"
#include "Readers.h"
#include "net/HttpClient.h"
#include "net/RequestLayer.h"
#include "pages/Html.h"
#include "text/Utf8.h"

#include <coursekit/log.h>
#include <coursekit/service.h>
#include <coursekit/utils.h>

#include <chrono>

namespace coursekit {
namespace {

std::string form_decode(std::string_view part) {
    std::string plus(part);
    for (auto& c : plus)
        if (c == '+') c = ' ';
    return url_unescape(plus);
}

const std::string& answer_of(const std::optional<std::string>& text, std::string_view what) {
    if (!text) throw std::runtime_error(std::string(what) + ": 请求没有得到回应");
    return *text;
}

// White space as Unicode has it (the separators Z, the C0 controls of tabs, lines and files, NEL),
// which is also what Python's str.strip() takes off.
constexpr bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The length of the white space character that ends `text`, 0 when it ends otherwise. Bytes that
// are not UTF-8 are no white space.
std::size_t space_at_end(std::string_view text) {
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
        if ((static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) continue;  // a continuation byte
        const auto last = utf8::decode(text, text.size() - n);
        return last.length == n && unicode_space(last.code_point) ? n : 0;
    }
    return 0;
}

}  // namespace

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;
        if (form_decode(pair.substr(0, eq)) == key) return form_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string_view trimmed_unicode(std::string_view text) {
    while (!text.empty()) {
        const auto first = utf8::decode(text, 0);
        if (first.length == 0 || !unicode_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    while (const std::size_t last = space_at_end(text)) text.remove_suffix(last);
    return text;
}

std::string trim_unicode(std::string_view text) { return std::string(trimmed_unicode(text)); }

Course::Course(std::string course_id_, std::string class_id_, std::string url_, std::string course_name_,
               std::string course_author_, std::string cpi_, SharedHeaders headers_, bool ifOpen_)
    : course_id(std::move(course_id_)),
      class_id(std::move(class_id_)),
      url(std::move(url_)),
      course_name(std::move(course_name_)),
      course_author(std::move(course_author_)),
      cpi(std::move(cpi_)),
      headers(std::move(headers_)),
      ifOpen(ifOpen_) {
    if (cpi.empty()) {
        const auto from_link = query_value(url, "cpi");
        if (!from_link) throw std::runtime_error("课程 " + course_name + " 的链接中没有 cpi: " + url);
        cpi = *from_link;
    }
}

std::string Course::str() const {
    return "CourseName: " + course_name + "\nAuthor: " + course_author + "\nUrl: " + url + "\nCourseId: " + course_id +
           "\nClazzId: " + class_id + "\nCpi: " + cpi;
}

void AccountRequests::read_chapters(RequestLayer& layer, Course& c) {
    c.chapter_list.clear();
    c.child_chapter_list.clear();
    const auto& p = layer.platform();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto page = doGet(layer,
                            "https://" + p.hosts.course + "/mooc2-ans/mycourse/studentcourse?courseid=" + c.course_id +
                                "&clazzid=" + c.class_id + "&cpi=" + c.cpi + "&ut=s&t=" + std::to_string(now.count()),
                            c.headers, Wanted::ok_answer);
    const std::string what = "课程 " + c.course_name + " 的章节页";
    readers::chapter_page(answer_text(page, what), what, p.chapter_block_class, c);
}

void AccountRequests::read_chapter_page(const PlatformSettings& platform, const HtmlDocument& doc, Course& c) {
    readers::tree::chapter_page(doc, platform.chapter_block_class, c);
}

std::string AccountRequests::study_log_link(RequestLayer& layer, Course& c) {
    if (!c.url_log.empty()) return c.url_log;
    const auto& p = layer.platform();
    c.url = "https://" + p.hosts.course + "/mooc2-ans/mycourse/studentcourse?courseid=" + c.course_id +
            "&clazzid=" + c.class_id + "&cpi=" + c.cpi + "&ut=s&t=1678608658539";
    const auto page = body_of(doGet(layer, c.url, c.headers, Wanted::ok_answer));
    if (!page) throw std::runtime_error("课程 " + c.course_name + " 的学习页没有得到回应");
    c.url_log = readers::study_log_link(*page, p.hosts.study_log, c.course_name);
    return c.url_log;
}

nlohmann::json AccountRequests::visit_count(RequestLayer& layer, Course& c) {
    const auto& p = layer.platform();
    const std::string body =
        "clazzid=" + c.class_id + "&courseid=" + c.course_id + "&cpi=" + c.cpi + "&ut=s&year=2023&month=03";
    const Headers base = browser_accept_headers({
        {"Content-Length", std::to_string(body.size())},
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
        {"Host", p.hosts.statistics},
    });
    return readers::visit_count(
        answer_of(body_of(doPost(layer, "https://" + p.hosts.statistics + "/stat2/study-pv/chart",
                                 base.overlaid(c.headers), body, Wanted::ok_answer)),
                  "学习次数"));
}

std::pair<double, double> AccountRequests::study_time(RequestLayer& layer, Course& c) {
    const std::string& token = job_token(layer, c);
    const auto& p = layer.platform();
    const auto page = doGet(layer,
                            "https://" + p.hosts.statistics + "/stat2/task/s/index?courseid=" + c.course_id +
                                "&cpi=" + c.cpi + "&clazzid=" + c.class_id + "&ut=s&pEnc=" + token + "&",
                            c.headers, Wanted::ok_answer);
    const std::string what = "课程 " + c.course_name + " 的学习时长页";
    return readers::study_time(answer_text(page, what), what, c.course_name);
}

nlohmann::json AccountRequests::progress(RequestLayer& layer, Course& c) {
    const std::string& token = job_token(layer, c);
    const auto& p = layer.platform();
    return readers::progress(
        answer_of(body_of(doGet(layer,
                                "https://" + p.hosts.statistics +
                                    "/stat2/task/s/progress/detail?clazzid=" + c.class_id + "&courseid=" + c.course_id +
                                    "&cpi=" + c.cpi + "&ut=s&pEnc=" + token + "&page=1&pageSize=16&status=0",
                                c.headers, Wanted::ok_answer)),
                  "任务进度"));
}

const std::string& AccountRequests::job_token(RequestLayer& layer, Course& c) {
    if (c.jobEnc_) return *c.jobEnc_;
    const auto& p = layer.platform();
    const auto page = body_of(doGet(layer,
                                    "https://" + p.hosts.statistics + "/study-data/index?courseid=" + c.course_id +
                                        "&clazzid=" + c.class_id + "&cpi=" + c.cpi + "&ut=s&t=1683984845824",
                                    c.headers, Wanted::ok_answer));
    if (!page) throw std::runtime_error("课程 " + c.course_name + " 的统计页没有得到回应");
    c.jobEnc_ = readers::job_enc(*page, c.course_name);
    return *c.jobEnc_;
}

}  // namespace coursekit
