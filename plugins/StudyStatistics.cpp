// Sample plug-in: the study statistics of one course, or of the courses asked for as JSON.
#include "common/ChooseCourse.h"

#include <coursekit/console.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

namespace {

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share * 100);
    return text;
}

std::string bar(double share, int cells = 20) {
    const int filled = std::clamp(static_cast<int>(std::lround(share * cells)), 0, cells);
    std::string out = "[";
    for (int i = 0; i < cells; ++i) out += i < filled ? "█" : "░";
    return out + "]";
}

std::string progress_entries(const nlohmann::json& results) {
    if (!results.is_array() || results.empty()) return "任务进度: 平台没有给出记录";
    std::string out = "任务进度（第一页）:";
    for (const auto& entry : results) {
        const auto text = [&](const char* key) {
            return entry.is_object() && entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>()
                                                                                      : "";
        };
        const std::string name = text("name"), status = text("status");
        out += "\n  " +
               coursekit::printable_inline(name.empty() ? entry.dump() : name + (status.empty() ? "" : " — " + status));
    }
    return out;
}

std::string statistics_of(coursekit::Course& course) {
    const nlohmann::json visits = course.get_count_log();
    const auto [accumulated, total] = course.get_time_log();
    const nlohmann::json progress = course.get_progress_data();
    std::string out = "《" + coursekit::printable_inline(course.course_name) + "》的学习统计";
    out += "\n访问次数: " + (visits.is_null() ? std::string("平台没有给出") : visits.dump());
    out += "\n累计学习时长: " + number(accumulated) + " 分钟";
    out += "\n总时长: " + number(total) + " 分钟";
    if (total > 0) {
        const double share = std::min(accumulated / total, 1.0);
        out += "\n学习进度: " + bar(share) + " " + percent(accumulated / total);
    }
    return out + "\n" + progress_entries(progress);
}

nlohmann::json statistics_document(coursekit::Course& course) {
    const nlohmann::json visits = course.get_count_log();
    const auto [accumulated, total] = course.get_time_log();
    nlohmann::json progress = course.get_progress_data();
    return {{"visits", visits},
            {"accumulated_minutes", accumulated},
            {"total_minutes", total},
            {"share", total > 0 ? nlohmann::json(accumulated / total) : nlohmann::json()},
            {"progress", std::move(progress)}};
}

// Every course asked for, each with its statistics or with why they could not be read.
void report_json(coursekit::User& user, coursekit::UserLogger& log) {
    nlohmann::json courses = nlohmann::json::array();
    for (coursekit::Course* course : samples::chosen_courses(user, log)) {
        nlohmann::json entry{{"number", samples::number_of(user, *course)}, {"name", course->course_name}};
        try {
            entry.update(statistics_document(*course));
        } catch (const std::exception& e) {
            log.error("读取《" + coursekit::printable_inline(course->course_name) + "》的学习统计失败: " + e.what());
            entry["error"] = e.what();
        }
        courses.push_back(std::move(entry));
    }
    coursekit::report_json({{"courses", std::move(courses)}});
}

void run(coursekit::User& user, coursekit::UserLogger& log) {
    if (coursekit::report_format() == coursekit::ReportFormat::json) return report_json(user, log);
    const auto chosen = samples::chosen_courses(user, log);
    if (chosen.empty()) return;
    coursekit::Course* course = chosen.front();
    try {
        coursekit::Console::instance().print(statistics_of(*course));
    } catch (const std::exception& e) {
        log.error("读取《" + coursekit::printable_inline(course->course_name) + "》的学习统计失败: " + e.what());
    }
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "📊 学习统计", "coursekit",
                                          "选择一门课程，显示访问次数、累计与总学习时长及其比例、"
                                          "任务进度的第一页。",
                                          run};
    return &plugin;
}
