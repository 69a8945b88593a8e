// One plug-in source, built into several test plug-ins by compile definitions:
// PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION (each a literal or nullptr)
// and PLUGIN_RUN (probe, fail, fail_at, fail_oddly, read_chapters, read_statistics, dumpable, crash, dereference_null,
// read_secret, read_config or nullptr). With COURSEKIT_TEST_CONSTRUCTOR_MARK set, each one's library constructor
// appends a line to that file.
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/plugin.h>

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Runs at dlopen, before the loader can look at anything the library offers: tests see by it
// whether a refused library's code ran at all.
[[gnu::constructor]] void mark_constructor_run() {
    if (const char* mark = std::getenv("COURSEKIT_TEST_CONSTRUCTOR_MARK"))
        std::ofstream(mark, std::ios::app) << "ran\n";
}

// Reports the account it was given and how often it ran, so tests see that the library
// stayed loaded and that it got the current user.
[[maybe_unused]] void probe(coursekit::User& user, coursekit::UserLogger& log) {
    static int runs = 0;
    log.info("探针运行第 " + std::to_string(++runs) + " 次: " + user.name + " 有 " +
             std::to_string(user.course_list.size()) + " 门课程");
}

[[maybe_unused]] void fail(coursekit::User&, coursekit::UserLogger&) {
    throw std::runtime_error("probe failure inside run");
}

// Read the first course's pages and let every failure reach the menu.
[[maybe_unused]] void read_chapters(coursekit::User& user, coursekit::UserLogger& log) {
    auto& course = user.course_list.at(0);
    course.get_chapter();
    log.info("章节读取完成: " + std::to_string(course.chapter_list.size()) + " 个单元");
}

[[maybe_unused]] void read_statistics(coursekit::User& user, coursekit::UserLogger& log) {
    auto& course = user.course_list.at(0);
    log.info("访问次数 " + course.get_count_log().dump() + "，进度 " + course.get_progress_data().dump());
}

// Reaches past the course list, as a plug-in with an off-by-one would.
[[maybe_unused]] void fail_at(coursekit::User& user, coursekit::UserLogger& log) {
    log.info(user.course_list.at(user.course_list.size()).course_name);
}

[[maybe_unused]] void fail_oddly(coursekit::User&, coursekit::UserLogger&) { throw 42; }

#ifndef _WIN32
// Whether a crash now could leave a core file with what the program holds in memory.
[[maybe_unused]] void dumpable(coursekit::User&, coursekit::UserLogger& log) {
    log.info("可转储: " + std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)));
}

// A crash in a plug-in whose author asked for core files, as far as the hard limit allows.
[[maybe_unused]] void crash(coursekit::User&, coursekit::UserLogger&) {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    std::abort();
}

// A null dereference with the terminal in a state of the plug-in's own (echo and line editing
// off), as a plug-in that reads keys itself might leave it.
[[maybe_unused]] void dereference_null(coursekit::User&, coursekit::UserLogger& log) {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    log.info("即将崩溃");
    volatile int* volatile nothing = nullptr;  // volatile both: the store cannot be dropped
    *nothing = 1;
}
#endif

// A secret read as the sign-in reads one, told back by its length and a digest of its bytes.
[[maybe_unused]] void read_secret(coursekit::User&, coursekit::UserLogger& log) {
    const std::string secret = coursekit::Console::instance().prompt_secret("秘密:");
    log.info("秘密长度 " + std::to_string(secret.size()) + "，散列 " +
             std::to_string(std::hash<std::string>{}(secret)));
}

// The configuration tree as the plug-in sees it: the program's own, not a copy of its own.
[[maybe_unused]] void read_config(coursekit::User&, coursekit::UserLogger& log) {
    std::string keys;
    for (const auto& entry : coursekit::GloConfig::data.entries()) keys += (keys.empty() ? "" : ", ") + entry.first;
    log.info("配置顶层键 " + std::to_string(coursekit::GloConfig::data.entries().size()) + " 个: " + keys + "；超时 " +
             coursekit::GloConfig::reader().text({"GloConfig", "timeout"}, "未设置"));
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION, PLUGIN_RUN};
    return &plugin;
}
