#include "Unattended.h"

#include "ExitStatus.h"
#include "PluginDescriptor.h"
#include "PluginLock.h"
#include "PluginRun.h"
#include "Plugins.h"
#include "SaveSettings.h"
#include "SignIn.h"
#include "console/TerminalOs.h"
#include "fence/Confinement.h"
#include "net/RequestLayer.h"
#include "session/Session.h"
#include "system/PathText.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

// windows.h (through PathText.h) defines ERROR, the name of a log level here.
#ifdef ERROR
#undef ERROR
#endif

namespace coursekit::front {
namespace {

namespace fs = std::filesystem;

// ENTRY names no plug-in, or more than one.
struct UnknownEntry : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string short_name(const std::string& entry) {
    for (const std::string_view suffix : {".so", ".py", ".dll"})
        if (entry.size() > suffix.size() && entry.ends_with(suffix))
            return entry.substr(0, entry.size() - suffix.size());
    return entry;
}

// The entries' names in listing order; none when the folder cannot be listed (the loader says why).
std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != lock_file_name) names.push_back(sys::path_text(it->path().filename()));
    return names;
}

std::string quoted(const std::string& name) { return "\"" + printable_inline(name) + "\""; }

std::string resolve_entry(const fs::path& dir, const std::string& wanted) {
    const auto entries = entry_names(dir);
    if (std::find(entries.begin(), entries.end(), wanted) != entries.end()) return wanted;
    std::vector<std::string> matches;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(matches),
                 [&](const std::string& e) { return short_name(e) == wanted; });
    if (matches.size() == 1) return matches.front();
    if (matches.empty())
        throw UnknownEntry(printable_inline(sys::path_text(dir)) + " 中没有名为 " + quoted(wanted) +
                           " 的插件（coursekit list 列出全部插件）");
    std::string all;
    for (const auto& m : matches) all += (all.empty() ? "" : "、") + quoted(m);
    throw UnknownEntry(quoted(wanted) + " 可以指 " + all + "，请写出完整的名称");
}

User signed_in(Session& session, const UserLogger& log) {
    try {
        return sign_in_unattended(session.requests(), session.config(), log);
    } catch (const AutomaticSignInImpossible& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "coursekit: 无法自动登录: %s，请在控制台运行 coursekit 重新登录并保存设置\n",
                     printable_inline(e.what()).c_str());
        throw ProgramEnd{exit_status::no_automatic_sign_in};
    }
}

// The plug-in's failure, named as the menu names it: `what` whole on the developer log, and its
// last line, or `shown` when given, on the user log.
int plugin_failed(const std::string& entry, const std::string& shown_name, const std::string& what,
                  const UserLogger& log, const std::string& shown = {}) {
    dev::error("Function " + entry + " failed: " + what);
    log.error(run_failure_text(shown_name, entry, "运行失败", what, shown));
    return exit_status::plugin_failed;
}

int run_loaded(FunctionPlugin& plugin, const std::string& entry, User& user, UserLogger& log) {
    const std::string name = failure_name(plugin, entry);
    if (const auto failed = failure_of([&] { run_plugin_code(plugin, name, entry, user, log); }))
        return plugin_failed(entry, name, failed->what, log, failed->shown);
    return exit_status::done;
}

}  // namespace

std::string run_name(const std::string& entry, const std::vector<std::string>& entries) {
    const std::string name = short_name(entry);
    if (name == entry) return entry;
    const auto same = std::count_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return e == name || short_name(e) == name; });
    return same == 1 ? name : entry;
}

int run_plugin(Session& session, const Options& options, const fs::path& functions, UserLogger& log) {
    std::string entry;
    try {
        entry = resolve_entry(functions, options.entry);
    } catch (const UnknownEntry& e) {
        std::fprintf(stderr, "coursekit: %s\n", e.what());
        return exit_status::bad_arguments;
    }
    session.set_report_request(options.json ? ReportFormat::json : ReportFormat::text, options.plugin_arguments);
    User user = signed_in(session, log);
    get_course(session.requests(), user, log);
    confine_plugins(fence_inputs(session), entry, log);
    auto plugins = load_plugins(functions, log, entry);
    if (plugins.empty()) return plugin_failed(entry, entry, "it could not be loaded", log, "无法加载（原因见上）");
    if (const int status = run_loaded(*plugins.front().plugin, entry, user, log); status != exit_status::done)
        return status;
    const Saved saved =
        save_settings(session.config(), session.files().config, user, log, OnSealFailure::keep_file_cookie);
    return saved == Saved::all ? exit_status::done : exit_status::not_saved;
}

int list_plugins(Session& session, const UserLogger& log) {
    const fs::path& functions = session.files().functions;
    confine_plugins(fence_inputs(session), std::nullopt, log);
    const auto plugins = load_plugins(functions, log);
    const auto entries = entry_names(functions);
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    for (const auto& p : plugins) {
        rows.emplace_back(printable_inline(run_name(p.entry, entries)), printable_inline(p.plugin->disName()));
        width = std::max(width, display_width(rows.back().first));
    }
    // Aligned for a person; for a script, one tab between the two, which neither can hold.
    const bool terminal = terminal::is_terminal(1);
    auto& console = session.console();
    for (const auto& [name, disName] : rows)
        console.print((terminal ? pad_to(name, width + 2) : name + "\t") + disName);
    return exit_status::done;
}

}  // namespace coursekit::front
