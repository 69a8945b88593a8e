#include "PluginRun.h"

#include "CrashNotice.h"
#include "ExitStatus.h"
#include "net/Door.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

namespace coursekit::front {

std::optional<StepFailure> failure_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const ShownFailure& e) {
        return StepFailure{e.what(), e.shown};
    } catch (const std::exception& e) {
        return StepFailure{e.what(), {}};
    } catch (const InputClosed&) {
        throw;
    } catch (const ProgramEnd&) {
        throw;
    } catch (...) {
        return StepFailure{"the function threw a value that is not an error object", "抛出的不是错误对象"};
    }
    return std::nullopt;
}

void run_plugin_code(FunctionPlugin& plugin, const std::string& name, const std::string& entry, User& user,
                     UserLogger& log) {
    if (!plugin.has_run()) throw ShownFailure("function " + entry + " has no run", "没有 run");
    dev::debug("Running function " + entry);
    (void)door::take_refused();  // a failure line names only what this run was refused
    const CrashNotice crash_notice("“" + printable_inline(name) + "”（functions/" + printable_inline(entry) + "）");
    plugin.run(user, log);
}

std::string failure_name(const FunctionPlugin& plugin, const std::string& entry) {
    try {
        return plugin.disName();
    } catch (const std::exception&) {
        return entry;
    }
}

}  // namespace coursekit::front
