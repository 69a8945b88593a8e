// Sample plug-in: every course at once, one bar each, with its minutes and its tasks' states.
// Every line fits a terminal of 40 columns; colour only where the console takes it. As JSON when
// `coursekit run --json` asks.
#include "common/ChooseCourse.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr std::size_t columns = 40;
constexpr int bar_cells = 20;
constexpr const char* indent = "   ";

struct Paint {
    bool on;
    std::string operator()(const std::string& text, const char* code) const {
        return on ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
    }
};

// `text` cut to `width` columns, "…" marking the cut.
std::string fit(const std::string& text, std::size_t width) {
    if (coursekit::display_width(text) <= width) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (coursekit::display_width(out + text.substr(i, next - i)) + 1 > width) break;
        out += text.substr(i, next - i);
        i = next;
    }
    return out + "…";
}

std::string minutes(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out;
}

struct TaskStates {
    int done = 0, going = 0, open = 0;
};

// "已完成" is done and "进行中" under way, as the platform words them; anything else is still to do.
TaskStates task_states(const nlohmann::json& results) {
    TaskStates s;
    if (!results.is_array()) return s;
    for (const auto& entry : results) {
        const std::string status = entry.is_object() && entry.contains("status") && entry["status"].is_string()
                                       ? entry["status"].get<std::string>()
                                       : "";
        if (status == "已完成")
            ++s.done;
        else if (status == "进行中")
            ++s.going;
        else
            ++s.open;
    }
    return s;
}

std::string bar_line(double done, double due, const Paint& paint) {
    if (due <= 0) return std::string(indent) + "没有应学时长";
    const double share = std::clamp(done / due, 0.0, 1.0);
    const int filled = static_cast<int>(std::lround(share * bar_cells));
    std::string full, empty;
    for (int i = 0; i < filled; ++i) full += "█";
    for (int i = filled; i < bar_cells; ++i) empty += "░";
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3.0f%%", done / due * 100);
    return indent + paint(full, "32") + empty + percent;
}

std::string detail_line(double done, double due, const TaskStates& t, const Paint& paint) {
    const std::string minutes_text = minutes(done) + " / " + minutes(due) + " 分钟";
    const std::string tasks = paint("✓", "32") + " " + std::to_string(t.done) + "  " + paint("◐", "33") + " " +
                              std::to_string(t.going) + "  " + paint("✗", "31") + " " + std::to_string(t.open);
    return indent + fit(minutes_text, columns - 3 - 16) + "  " + tasks;
}

// Every course with its minutes and its tasks' states, or why they could not be read.
void report_json(coursekit::User& user, coursekit::UserLogger& log) {
    nlohmann::json courses = nlohmann::json::array();
    double all_done = 0, all_due = 0;
    for (std::size_t k = 0; k < user.course_list.size(); ++k) {
        auto& course = user.course_list[k];
        nlohmann::json entry{{"number", k + 1}, {"name", course.course_name}, {"open", course.ifOpen}};
        if (course.ifOpen) {
            try {
                const auto [done, due] = course.get_time_log();
                const TaskStates tasks = task_states(course.get_progress_data());
                entry.update({{"done_minutes", done},
                              {"due_minutes", due},
                              {"share", due > 0 ? nlohmann::json(done / due) : nlohmann::json()},
                              {"tasks", {{"done", tasks.done}, {"going", tasks.going}, {"open", tasks.open}}}});
                all_done += done;
                all_due += due;
            } catch (const std::exception& e) {
                log.error("《" + coursekit::printable_inline(course.course_name) + "》的学习统计读取失败: " + e.what());
                entry["error"] = e.what();
            }
        }
        courses.push_back(std::move(entry));
    }
    coursekit::report_json({{"courses", std::move(courses)}, {"done_minutes", all_done}, {"due_minutes", all_due}});
}

void run(coursekit::User& user, coursekit::UserLogger& log) {
    if (coursekit::report_format() == coursekit::ReportFormat::json) return report_json(user, log);
    if (user.course_list.empty()) {
        log.warning("当前账号没有课程");
        return;
    }
    const Paint paint{coursekit::logging::StreamSink(stdout).colour()};
    std::string chart = "各课程学习进度（已学 / 应学）";
    std::vector<std::string> failures;
    double all_done = 0, all_due = 0;
    for (std::size_t k = 0; k < user.course_list.size(); ++k) {
        auto& course = user.course_list[k];
        const std::string name = coursekit::printable_inline(course.course_name);
        chart += "\n" + fit(std::to_string(k + 1) + ". " + name, columns);
        if (!course.ifOpen) {
            chart += "\n" + std::string(indent) + "未开放";
            continue;
        }
        try {
            const auto [done, due] = course.get_time_log();
            const TaskStates tasks = task_states(course.get_progress_data());
            chart += "\n" + bar_line(done, due, paint) + "\n" + detail_line(done, due, tasks, paint);
            all_done += done;
            all_due += due;
        } catch (const std::exception& e) {
            chart += "\n" + std::string(indent) + paint("✗", "31") + " 统计读取失败（原因见下方）";
            failures.push_back("《" + name + "》的学习统计读取失败: " + e.what());
        }
    }
    // Colour codes go straight to the terminal; every text from outside is made printable above.
    std::fwrite(chart.data(), 1, chart.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    for (const auto& f : failures) log.error(f);
    log.success("共 " + std::to_string(user.course_list.size()) + " 门课程，已学 " + minutes(all_done) + " / 应学 " +
                minutes(all_due) + " 分钟");
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "📈 全部课程进度", "coursekit",
                                          "一次列出所有课程：每门一条进度条，已学与应学分钟数，"
                                          "任务状态 ✓ 已完成、◐ 进行中、✗ 未完成。适合 40 列宽的终端。",
                                          run};
    return &plugin;
}
