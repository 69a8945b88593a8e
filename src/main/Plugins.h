// Finding and loading the function plug-ins of the functions folder.
#pragma once

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// What a plug-in says it asks to reach (its descriptor's coursekit_plugin_needs, or `needs` of a
// Python module): shown to the user, never a grant.
struct PluginNeeds {
    std::vector<std::string> read;
    std::vector<std::string> write;
    bool empty() const { return read.empty() && write.empty(); }
};

// One loaded function, native or Python, read through its descriptor's four names at the
// moments the menu needs them.
class FunctionPlugin {
public:
    virtual ~FunctionPlugin() = default;
    virtual std::string disName() const = 0;
    virtual std::optional<std::string> author() const = 0;       // nullopt: missing
    virtual std::optional<std::string> description() const = 0;  // nullopt: missing
    virtual bool has_run() const = 0;
    virtual PluginNeeds needs() const { return {}; }
    // The plug-in's work; its failures come out as std::exception, InputClosed passes through.
    virtual void run(User& user, UserLogger& log) = 0;
};

struct LoadedPlugin {
    std::string entry;  // the entry's name in the folder
    std::unique_ptr<FunctionPlugin> plugin;
};

// Loads every entry of `dir` in listing order. An entry that cannot be loaded, and a folder that
// cannot be listed, are reported on the user log and skipped; the libraries that load stay
// loaded for the rest of the run. Only code that no user but the effective one (and root) can
// change is loaded: a folder or file that another user owns or that group or others may write is
// refused before any of it runs, and when `dir` itself is such a folder nothing loads.
// With `only`, the entry of that whole name alone is loaded, as `coursekit run` needs.
std::vector<LoadedPlugin> load_plugins(const std::filesystem::path& dir, const UserLogger& log,
                                       const std::optional<std::string>& only = std::nullopt);

// Loads entry `name` of `dir` alone, with the same checks, and nothing else: for the child that
// reads a plug-in's descriptor behind the fence. Throws PluginError.
std::unique_ptr<FunctionPlugin> load_entry(const std::filesystem::path& dir, const std::string& name);

}  // namespace coursekit::front
