// Sample plug-in: the chapter tree of one course.
#include "common/ChooseCourse.h"

#include <coursekit/console.h>
#include <coursekit/plugin.h>

#include <exception>
#include <string>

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

void run(coursekit::User& user, coursekit::UserLogger& log) {
    coursekit::Course* course = samples::choose_course(user, log);
    if (!course) return;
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
