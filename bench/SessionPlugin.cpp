// bench_session.so: what bench/run times as a whole session, every course's chapter tree and
// statistics read once; the summary line lets the script check that its Python twin read the same.
#include <coursekit/plugin.h>

#include <cstdio>
#include <string>

namespace {

void run(coursekit::User& user, coursekit::UserLogger& log) {
    long long chapters = 0, tasks = 0, visits = 0, progress = 0;
    double minutes = 0;
    for (auto& course : user.course_list) {
        course.get_chapter();
        for (const auto& unit : course.chapter_list) {
            chapters += static_cast<long long>(unit.child_chapter.size());
            for (const auto& item : unit.child_chapter) tasks += item.job_count;
        }
        if (const auto count = course.get_count_log(); count.is_number_integer()) visits += count.get<long long>();
        minutes += course.get_time_log().first;
        if (const auto entries = course.get_progress_data(); entries.is_array())
            progress += static_cast<long long>(entries.size());
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "bench: courses=%zu chapters=%lld tasks=%lld visits=%lld minutes=%.1f progress=%lld",
                  user.course_list.size(), chapters, tasks, visits, minutes, progress);
    log.success(text);
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "bench: 读取全部课程", "coursekit",
                                          "读取每门课程的章节目录与学习统计（供 bench/run 计时）。", run};
    return &plugin;
}
