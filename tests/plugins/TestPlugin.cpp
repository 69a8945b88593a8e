// One plug-in source, built into several test plug-ins by compile definitions:
// PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION (each a literal or nullptr)
// and PLUGIN_RUN (probe, fail, fail_oddly or nullptr).
#include <coursekit/plugin.h>

#include <stdexcept>
#include <string>

namespace {

// Reports the account it was given and how often it ran, so tests see that the library
// stayed loaded and that it got the current user.
[[maybe_unused]] void probe(coursekit::User& user, coursekit::UserLogger& log) {
    static int runs = 0;
    log.info("探针运行第 " + std::to_string(++runs) + " 次: " + user.name + " 有 " +
             std::to_string(user.course_list.size()) + " 门课程");
}

[[maybe_unused]] void fail(coursekit::User&, coursekit::UserLogger&) { throw std::runtime_error("probe failure inside run"); }

[[maybe_unused]] void fail_oddly(coursekit::User&, coursekit::UserLogger&) { throw 42; }

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION, PLUGIN_RUN};
    return &plugin;
}
