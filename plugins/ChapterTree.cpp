// Sample plug-in: the chapter tree of one course, or of the courses asked for as JSON.
#include "common/ChooseCourse.h"

#include <coursekit/console.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>

#include <exception>
#include <string>
#include <variant>

namespace {

std::string tree_of(const coursekit::Course& course, long long& tasks) {
    using coursekit::printable_inline;
    // One line per title: a line break in one cannot pass for a chapter of its own.
    std::string out = "《" + printable_inline(course.course_name) + "》的章节";
    for (const auto& unit : course.chapter_list) {
        out += "\n" + printable_inline(unit.catalog_name);
        for (const auto& item : unit.child_chapter) {
            out += "\n" + std::string(2 * static_cast<std::size_t>(item.depth + 1), ' ') + printable_inline(item.name);
            if (item.job_count > 0) out += "  [任务点 " + std::to_string(item.job_count) + "]";
            tasks += item.job_count;
        }
    }
    return out;
}

nlohmann::json tree_document(const coursekit::Course& course) {
    nlohmann::json units = nlohmann::json::array();
    long long tasks = 0;
    for (const auto& unit : course.chapter_list) {
        nlohmann::json chapters = nlohmann::json::array();
        for (const auto& item : unit.child_chapter) {
            chapters.push_back(
                {{"name", item.name}, {"depth", item.depth}, {"locked", !item.available}, {"tasks", item.job_count}});
            tasks += item.job_count;
        }
        units.push_back({{"name", unit.catalog_name}, {"chapters", std::move(chapters)}});
    }
    // the page's text once the tree was read; 0 before
    const nlohmann::json finished =
        std::visit([](const auto& shown) { return nlohmann::json(shown); }, course.mission_fn);
    return {{"units", std::move(units)}, {"tasks", tasks}, {"finished", finished}};
}

// Every course asked for, each with its tree or with why it could not be read.
void report_json(coursekit::User& user, coursekit::UserLogger& log) {
    nlohmann::json courses = nlohmann::json::array();
    for (coursekit::Course* course : samples::chosen_courses(user, log)) {
        nlohmann::json entry{{"number", samples::number_of(user, *course)}, {"name", course->course_name}};
        try {
            course->get_chapter();
            entry.update(tree_document(*course));
        } catch (const std::exception& e) {
            log.error("读取《" + coursekit::printable_inline(course->course_name) + "》的章节失败: " + e.what());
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
        course->get_chapter();
    } catch (const std::exception& e) {
        log.error("读取《" + coursekit::printable_inline(course->course_name) + "》的章节失败: " + e.what());
        return;
    }
    long long tasks = 0;
    coursekit::Console::instance().print(tree_of(*course, tasks));
    const auto* shown = std::get_if<std::string>(&course->mission_fn);
    const std::string finished = !shown || shown->empty() ? "?" : *shown;
    log.success("已完成任务点: " + finished + " / 共 " + std::to_string(tasks) + " 个");
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "🌲 章节目录", "coursekit",
                                          "选择一门课程，按层级显示它的单元与章节、未解锁的章节 (🔒) 和任务点数，"
                                          "以及已完成的任务点。",
                                          run};
    return &plugin;
}
