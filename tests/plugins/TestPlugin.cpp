// One plug-in source, built into several test plug-ins by compile definitions:
// PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION (each a literal or nullptr)
// and PLUGIN_RUN (probe, fail, fail_at, fail_oddly, read_chapters, read_statistics, dumpable, crash,
// dereference_null, read_secret, read_config, save_config, second_logger, change_folder, second_account,
// load_planted (Windows)
// or nullptr). With COURSEKIT_TEST_CONSTRUCTOR_MARK set, each one's library constructor appends a
// line to that file.
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/plugin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <filesystem>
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
#endif

// A null dereference with the terminal in a state of the plug-in's own (echo and line editing
// off), as a plug-in that reads keys itself might leave it. A real fault under the sanitizers too,
// which would otherwise stop at the store.
[[maybe_unused]] __attribute__((no_sanitize("undefined"))) void dereference_null(coursekit::User&,
                                                                                 coursekit::UserLogger& log) {
#ifndef _WIN32
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
#endif
    log.info("即将崩溃");
    volatile int* volatile nothing = nullptr;  // volatile both: the store cannot be dropped
    *nothing = 1;
}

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

// The store's two operations as a native plug-in calls them: a setting of its own saved at once
// and kept by reading the file again, a change dropped by it, and a value too large for the file
// refused, the file as it was.
[[maybe_unused]] void save_config(coursekit::User&, coursekit::UserLogger& log) {
    using coursekit::ConfigNode;
    using coursekit::GloConfig;
    GloConfig::data.set("native", ConfigNode::text("saved"));
    GloConfig::release_yaml_data();
    GloConfig::data.set("dropped", ConfigNode::text("x"));
    GloConfig::init_yaml_data();
    log.info(std::string("重读后: native ") + (GloConfig::data.find("native") ? "在" : "不在") + "，dropped " +
             (GloConfig::data.find("dropped") ? "在" : "不在"));
    GloConfig::data.set("huge", ConfigNode::text(std::string(1200u << 10, 'x')));
    try {
        GloConfig::release_yaml_data();
        log.info("过大的设置已保存");
    } catch (const coursekit::ConfigError& e) {
        log.info(std::string("过大的设置未保存: ") + e.what());
    }
    GloConfig::data.erase("huge");
}

// Makes a user logger of its own, as a plug-in may, and writes through both.
[[maybe_unused]] void second_logger(coursekit::User&, coursekit::UserLogger& log) {
    const coursekit::UserLogger own;
    own.info("插件自己的日志器写的一行");
    log.info("程序给的日志器写的一行");
}

// Moves the process to the folder that COURSEKIT_TEST_CHDIR names, as a plug-in may.
[[maybe_unused]] void change_folder(coursekit::User&, coursekit::UserLogger& log) {
    const char* to = std::getenv("COURSEKIT_TEST_CHDIR");
    if (!to) throw std::runtime_error("COURSEKIT_TEST_CHDIR is not set");
    std::filesystem::current_path(std::filesystem::path(to));
    log.info("工作目录已改为 " + std::string(to));
}

// Signs a second account in as COURSEKIT_TEST_SECOND says ("cookie:" and a cookie string, or
// "password:", a user name, ":" and a password), then reads the course list of the account it
// was given: the second sign-in, made or refused, must leave that one as it was.
[[maybe_unused]] void second_account(coursekit::User& user, coursekit::UserLogger& log) {
    const char* given = std::getenv("COURSEKIT_TEST_SECOND");
    const std::string second = given ? given : "";
    try {
        if (second.starts_with("cookie:")) {
            coursekit::User other("", "", second.substr(7));
            other.getCourse();
            log.info("第二个账号有 " + std::to_string(other.course_list.size()) + " 门课程");
        } else {
            const std::string rest = second.substr(second.find(':') + 1);
            const auto colon = rest.find(':');
            coursekit::User other(rest.substr(0, colon), rest.substr(colon + 1));
            log.info("第二个账号已登录");
        }
    } catch (const std::exception& e) {
        log.info(std::string("第二个账号未登录: ") + e.what());
    }
    user.getCourse();
    log.info("当前账号 " + user.name + " 有 " + std::to_string(user.course_list.size()) + " 门课程");
}

#ifdef _WIN32
// Loads a DLL by its bare name, as plug-ins do, and says whether one was found: a planted.dll in
// the working folder must not be.
[[maybe_unused]] void load_planted(coursekit::User&, coursekit::UserLogger& log) {
    log.info(::LoadLibraryW(L"planted.dll") ? "planted.dll 已加载" : "planted.dll 未加载");
}
#endif

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{PLUGIN_ABI_VALUE, PLUGIN_NAME, PLUGIN_AUTHOR, PLUGIN_DESCRIPTION, PLUGIN_RUN};
    return &plugin;
}
