// What the loaders of both systems share: the descriptor that a library's entry point gives,
// checked, as a FunctionPlugin, and the log lines of the loading.
#pragma once

#include "Plugins.h"

#include <coursekit/log.h>
#include <coursekit/plugin.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace coursekit::front {

// An entry that cannot be loaded; the text names it and says why, for the user log.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error for entry `name` that cannot be loaded for `why`, in the one wording the user log uses.
inline PluginError cannot_load(const std::string& name, const std::string& why) {
    return PluginError("功能 " + name + " 无法加载: " + why);
}

// How the user log names a plug-in's failure in `run`: "功能“name”（functions/entry）<verb>: " and
// the failure's last line (or `shown`, when given: a Chinese text of the program's own), with
// the hint where the whole text is.
std::string run_failure_text(const std::string& name, const std::string& entry, const std::string& verb,
                             const std::string& failure, const std::string& shown = {});

using EntryPoint = const Plugin* (*)();
using NeedsPoint = const coursekit::PluginNeeds* (*)();

// Calls the entry point of entry `name` and checks what it gives: a descriptor, of this ABI,
// with a name. PluginError otherwise. `needs_point`, when the library has one, says what it asks for.
std::unique_ptr<FunctionPlugin> describe(EntryPoint entry_point, const std::string& name,
                                         NeedsPoint needs_point = nullptr);

// Loads entry `name` with `load` and appends it, between its two developer log lines; a
// PluginError is named on both logs and the entry skipped.
// The lines name the caller's place, as the loader's own lines.
void add_entry(std::vector<LoadedPlugin>& plugins, const std::string& name, const UserLogger& log,
               const std::function<std::unique_ptr<FunctionPlugin>()>& load,
               source_location where = source_location::current());

// The folder `shown` is missing, or cannot be listed for `reason`: said on both logs.
void no_function_folder(const std::string& shown, const UserLogger& log);
void cannot_list(const std::string& shown, const std::string& reason, const UserLogger& log);

}  // namespace coursekit::front
