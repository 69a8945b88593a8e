// The readers of what the platform answers, each on any text, apart from the requests that fetch it.
#include "Readers.h"

#include "utils/Html.h"
#include "utils/Json.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/log.h>

#include <re2/re2.h>

#include <charconv>
#include <stdexcept>

namespace coursekit {
namespace {

bool truthy(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    // json::empty() is false for every string: a string is one value to it
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

std::string text_of(const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
}

double decimal_number(const std::string& text, std::string_view what) {
    static const RE2 pattern("\\s*([-+]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?)\\s*");
    std::string number;
    if (!RE2::FullMatch(text, pattern, &number))
        throw std::runtime_error(std::string(what) + " 不是数字: \"" + text + "\"");
    // from_chars, not stod: a value out of range is this message, not the library's one word.
    std::string_view digits = number;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range)
        throw std::runtime_error(std::string(what) + " 超出范围: \"" + text + "\"");
    if (ec != std::errc{} || end != digits.data() + digits.size())
        throw std::runtime_error(std::string(what) + " 不是数字: \"" + text + "\"");
    return value;
}

}  // namespace

namespace readers {

void course_list(const HtmlDocument& page, const SharedHeaders& headers, std::vector<Course>& into) {
    static const XPathQuery items("//ul[@id='courseList']/li"), link_of("./div[2]/h3/a/@href"),
        id_of("./div[1]/input[@class='courseId']/@value"), class_of("./div[1]/input[@class='clazzId']/@value"),
        name_of("./div[2]/h3/a/span/@title"), teacher_of("./div[2]/p[@class='line2 color3']/@title"),
        closed_mark("./div[1]/a[@class='not-open-tip']");
    for (const auto& item : xpath_all(page, items)) {
        const std::string link = xpath_first(item, link_of).str();
        if (!link.starts_with("http")) continue;
        Course course(xpath_first(item, id_of).str(), xpath_first(item, class_of).str(), link,
                      xpath_first(item, name_of).str(), xpath_first(item, teacher_of).str(), "", headers,
                      xpath_first(item, closed_mark).empty());
        if (dev::enabled(logging::Level::DEBUG)) dev::debug("Add course:\n" + course.str());
        into.push_back(std::move(course));
    }
}

std::string login_answer(const std::string& text) {
    const nlohmann::json reply = parse_json(text, "登录应答");
    if (!reply.is_object() || !reply.contains("status") || !truthy(reply["status"])) {
        const bool has_reason = reply.is_object() && reply.contains("msg2") && !text_of(reply["msg2"]).empty();
        throw LoginException(has_reason ? text_of(reply["msg2"]) : "登录失败，平台没有说明原因");
    }
    return reply.contains("name") ? text_of(reply["name"]) : "";
}

std::string study_log_link(const std::string& page, const std::string& study_log_host, const std::string& course) {
    const RE2 link("(" + RE2::QuoteMeta("https://" + study_log_host + "/log/setlog") + ".+)" +
                   RE2::QuoteMeta("\"></script>"));
    std::string found;
    if (!RE2::PartialMatch(page, link, &found))
        throw std::runtime_error("课程 " + course + " 的学习页中没有学习记录链接");
    return found;
}

std::string job_enc(const std::string& page, const std::string& course) {
    static const RE2 token_pattern("jobEnc = '(.*)';");
    std::string token;
    if (!RE2::PartialMatch(page, token_pattern, &token))
        throw std::runtime_error("课程 " + course + " 的统计页中没有 jobEnc");
    return token;
}

std::pair<double, double> study_time(const HtmlDocument& doc, const std::string& page, const std::string& course) {
    static const XPathQuery accumulated_time("//div[@class='fl min']/span/text()");
    const QueryResult accumulated = xpath_first(doc, accumulated_time);
    if (!accumulated.is_text() || accumulated.empty())
        throw std::runtime_error("课程 " + course + " 的学习时长页中没有唯一的累计时长");
    static const RE2 total_pattern("总时长 (\\d+)");
    std::string total;
    if (!RE2::PartialMatch(page, total_pattern, &total))
        throw std::runtime_error("课程 " + course + " 的学习时长页中没有总时长");
    return {decimal_number(accumulated.text(), "累计时长"), decimal_number(total, "总时长")};
}

nlohmann::json visit_count(const std::string& answer) {
    const auto reply = parse_json(answer, "学习次数 的应答");
    return reply.is_object() && reply.contains("total") ? reply["total"] : nlohmann::json();
}

nlohmann::json progress(const std::string& answer) {
    const auto reply = parse_json(answer, "任务进度 的应答");
    if (!reply.is_object() || !reply.contains("data")) throw std::runtime_error("任务进度的应答中没有 data");
    const auto& data = reply["data"];
    return data.is_object() && data.contains("results") ? data["results"] : nlohmann::json();
}

}  // namespace readers

}  // namespace coursekit
