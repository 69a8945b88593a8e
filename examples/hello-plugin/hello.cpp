// A minimal function plug-in: greets the account, lists its courses and counts the top-level
// settings of the program's config.yml.
#include <coursekit/config.h>
#include <coursekit/plugin.h>

#include <string>

namespace {

void run(coursekit::User& user, coursekit::UserLogger& log) {
    log.info("你好，" + user.name + "！您共有 " + std::to_string(user.course_list.size()) + " 门课程:");
    for (const auto& course : user.course_list)
        log.info("  " + course.course_name + (course.ifOpen ? "" : " (未开放)"));
    log.info("config.yml 中有 " + std::to_string(coursekit::GloConfig::data.entries().size()) + " 个顶层设置项");
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "你好", "示例作者", "列出您的全部课程", run};
    return &plugin;
}
