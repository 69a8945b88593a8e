#include "Startup.h"
#include "BrowserSignIn.h"
#include "CommandLine.h"
#include "CrashNotice.h"
#include "ExitStatus.h"
#include "Main.h"
#include "Menu.h"
#include "PluginManager.h"
#include "Plugins.h"
#include "PythonHost.h"
#include "SignIn.h"
#include "Unattended.h"
#include "Waits.h"
#include "config/AtomicFile.h"
#include "config/Settings.h"
#include "config/Store.h"
#include "console/Terminal.h"
#include "console/TerminalOs.h"
#include "fence/Confinement.h"
#include "net/RequestLayer.h"
#include "session/Session.h"

#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>

#ifndef _WIN32
#include <sys/prctl.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace coursekit::front {
namespace {

// Password, cookie and session live in this process's memory, so a crash, a plug-in's included,
// must write no core file (nor may another process of the user attach to read them), as key
// agents do. A developer who needs a core file sets COURSEKIT_ALLOW_CORE_DUMPS=1.
void forbid_core_dumps() {
#ifndef _WIN32
    const char* allow = std::getenv("COURSEKIT_ALLOW_CORE_DUMPS");
    if (allow && std::string_view(allow) == "1") return;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "无法关闭核心转储 (prctl PR_SET_DUMPABLE)");
#endif
}

// config.yml is read here, once: the request layer takes its settings from the tree, as does every
// later step. The facility has its initial destination still, so the layer's line goes to stderr.
void start_requests(Session& session) {
    session.config() = store::load_file(session.files().config);
    hold_fence_settings(session.config());
    session.start_requests(RequestLayer::init(session.config_reader(), session.files().platform));
}

// `debug_override` (--debug) turns the developer log on for this run only; the tree keeps what
// the file says, so that saving writes it back unchanged.
void get_config(Session& session, std::optional<logging::Level> debug_override,
                const std::shared_ptr<logging::Sink>& sink) {
    const auto reader = session.config_reader();
    auto debug = settings::debug(reader);
    if (debug_override) debug = {true, *debug_override};
    if (debug.enable) {
        dev::add_console_destination(debug.level, sink);
        dev::info("Developer log on, minimum level " + std::to_string(static_cast<int>(debug.level)) +
                  (debug_override ? " (--debug)" : ""));
    }
    dev::debug("Function plug-ins are looked up in " + session.files().functions.string());
    // The keys read later are checked now, so a wrong type is reported at start.
    settings::auto_sign(reader);
    check_plugin_settings(reader);
    check_working_folder(session.files(), session.config());
    reader.text({"UserData", "cookie"}, "");
}

// Named once at start, after the screen is cleared, so that the user sees them.
void warn_about_settings(Session& session, const UserLogger& log) {
    for (const auto& typo : settings::likely_typos(session.config(), GloConfig::file_name)) log.warning(typo);
    const auto reader = session.config_reader();
    if (settings::debug(reader).enable) return;  // an invalid level has ended start-up already
    if (const auto problem = settings::debug_level_problem(reader))
        log.warning(*problem + "（开发者日志关闭时不使用此值，开启前请改正）");
}

void fail_at_start(std::string_view what) {
    std::cout.flush();
    // The message may quote the files' values, which may hold anything. Written as the console
    // units write, so that a Windows console shows it whatever its code page.
    terminal::write(stderr, "coursekit: 启动失败: " + printable(what) + "\n");
}

// The interpreter, if a Python plug-in started one, ends after the menu and its plug-ins are
// gone and before the log is.
struct PythonAtEnd {
    PythonAtEnd() = default;
    PythonAtEnd(const PythonAtEnd&) = delete;
    PythonAtEnd& operator=(const PythonAtEnd&) = delete;
    ~PythonAtEnd() { shutdown_python(); }
};

// Last, after the interpreter: nothing of a plug-in runs any more.
struct TrustedFilesAtEnd {
    explicit TrustedFilesAtEnd(const std::optional<UserLogger>& log) : log_(log) {}
    TrustedFilesAtEnd(const TrustedFilesAtEnd&) = delete;
    TrustedFilesAtEnd& operator=(const TrustedFilesAtEnd&) = delete;
    ~TrustedFilesAtEnd() {
        if (log_) put_back_trusted_files(*log_);
    }
    const std::optional<UserLogger>& log_;
};

}  // namespace

// Where the logs write: standard output, but for `run --json`, whose standard output is the
// plug-in's document, and `list`, whose standard output is the list.
std::shared_ptr<logging::Sink> log_sink(const Options& options) {
    const bool own_output = options.command == Options::Command::list || options.json;
    return own_output ? std::make_shared<logging::StreamSink>(stderr) : nullptr;
}

namespace {

// A scheduled run's standard error is its owner's mail or error log: only what went wrong goes
// there, unless --debug asks for more.
void keep_standard_error_for_problems(logging::Facility& facility, std::shared_ptr<logging::Sink> sink) {
    auto user = [](const logging::Record& r) { return r.channel && *r.channel == logging::user_channel; };
    facility.set_user_destination({std::move(sink), logging::Level::WARNING, user, logging::Format::User});
}

}  // namespace

int run(const Options& options) {
    const auto started = std::chrono::system_clock::now();  // a save's temporary file older than this is a leftover
    Session session;  // outlives the interpreter and the log, which may write while they end
    const Session::Current current(session);
    std::optional<UserLogger> log;
    const TrustedFilesAtEnd trusted_files_at_end(log);
    const PythonAtEnd python_at_end;
    const bool unattended = options.command != Options::Command::dialogue;
    try {
        forbid_core_dumps();          // first: config.yml, read next, may hold the saved cookie
        note_the_program_handlers();  // before any plug-in is loaded
        session.resolve_files();
        prepare_console();
        show_waits_at_the_console(session);
        const bool quiet = unattended && !options.debug;
        if (quiet) session.log().remove_all();  // the dialogue's start says that the settings loaded
        start_requests(session);
        session.log().remove_all();
        const auto sink = log_sink(options);
        log.emplace(sink);
        if (quiet && sink) keep_standard_error_for_problems(session.log(), sink);
        get_config(session, options.debug, sink);
        for (const auto& left : remove_save_leftovers(session.files().config, started))
            dev::info("Removed " + left.string() + ", left by a save that was killed part-way");
        // No one may be at the console: no clearing, no instructions, no Enter to wait for.
        const auto& functions = session.files().functions;
        if (unattended) warn_about_settings(session, *log);
        if (options.command == Options::Command::list) return list_plugins(session, *log);
        if (options.command == Options::Command::run) return run_plugin(session, options, functions, *log);
        if (options.command == Options::Command::plugin) return manage_plugins(session, options.plugin, *log);
        if (options.command == Options::Command::sign_in) return sign_in_from_browser(session, options, *log);
        const auto infoStr = settings::info_texts(session.config_reader());
        auto& console = session.console();
        console.clear();
        warn_about_settings(session, *log);
        console.print(infoStr.instructions);
        console.prompt("\n回车确认后正式使用本软件:");
        User user = sign_in(console, session.requests(), session.config(), infoStr, true, *log);
        get_course(session.requests(), user, *log);
        confine_plugins(fence_inputs(session), std::nullopt, *log);
        Menu menu(session, load_plugins(functions, *log), infoStr, *log);
        menu.run(std::move(user));
    } catch (const ProgramEnd& end) {
        return end.status;
    } catch (const InputClosed&) {
        if (log) log->error("输入已结束，程序退出，未保存任何设置");
        return unattended ? exit_status::input_ended : exit_status::cannot_start;
    } catch (const std::exception& e) {
        fail_at_start(e.what());
        return 1;
    }
}

}  // namespace coursekit::front

extern "C" int coursekit_main(int argc, char** argv) {
    coursekit::front::set_program_arguments({argv, argv + argc});
    coursekit::front::Options options;
    if (const auto status = coursekit::front::handle_arguments({argv + 1, argv + argc}, options))
        return coursekit::front::with_output_written(*status);
    const int status = coursekit::front::run(options);
    coursekit::Console console;             // the run's has ended with it
    coursekit::hold_console_open(console);  // a window of its own would close with the program
    return coursekit::front::with_output_written(status);
}
