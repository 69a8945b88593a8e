// Sample plug-in: every course of the account in an aligned table, or as JSON.
#include "common/ChooseCourse.h"

#include <coursekit/console.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using Row = std::array<std::string, 4>;

std::string table(const std::vector<Row>& rows) {
    std::array<std::size_t, 4> widths{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], coursekit::display_width(row[i]));
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += "\n";
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += coursekit::pad_to(row[i], widths[i] + 2);
        out += line.substr(0, line.find_last_not_of(' ') + 1);
    }
    return out;
}

nlohmann::json document(const coursekit::User& user) {
    nlohmann::json courses = nlohmann::json::array();
    std::size_t open = 0;
    for (const auto& c : user.course_list) {
        courses.push_back({{"number", courses.size() + 1},
                           {"name", c.course_name},
                           {"teacher", c.course_author},
                           {"open", c.ifOpen},
                           {"course_id", c.course_id},
                           {"class_id", c.class_id}});
        open += c.ifOpen ? 1 : 0;
    }
    return {{"courses", std::move(courses)}, {"count", user.course_list.size()}, {"open", open}};
}

void run(coursekit::User& user, coursekit::UserLogger& log) {
    if (coursekit::report_format() == coursekit::ReportFormat::json) return coursekit::report_json(document(user));
    std::vector<Row> rows{{"序号", "课程名称", "教师", "状态"}};
    std::size_t open = 0;
    for (const auto& c : user.course_list) {
        // Escaped before the widths are taken, so that the columns line up as shown.
        rows.push_back({std::to_string(rows.size()), coursekit::printable_inline(c.course_name),
                        coursekit::printable_inline(c.course_author), c.ifOpen ? "开放" : "未开放"});
        open += c.ifOpen ? 1 : 0;
    }
    coursekit::Console::instance().print(table(rows));
    log.success("共 " + std::to_string(user.course_list.size()) + " 门课程，其中 " + std::to_string(open) + " 门开放");
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "📚 课程列表", "coursekit",
                                          "列出当前账号的全部课程：名称、教师、是否开放。不发送任何请求。", run};
    return &plugin;
}
