// Finding and loading the function plug-ins of the functions folder.
#pragma once

#include <coursekit/classis/UserLogger.h>
#include <coursekit/plugin.h>

#include <filesystem>
#include <string>
#include <vector>

namespace coursekit::front {

struct LoadedPlugin {
    std::string entry;  // the entry's name in the folder
    const Plugin* plugin = nullptr;
};

// Loads every entry of `dir` in listing order. An entry that cannot be loaded, and a folder that
// cannot be listed, are reported on the user log and skipped; the libraries that load stay
// loaded for the rest of the run. Only code that no user but the effective one (and root) can
// change is loaded: a folder or file that another user owns or that group or others may write is
// refused before any of it runs, and when `dir` itself is such a folder nothing loads.
std::vector<LoadedPlugin> load_plugins(const std::filesystem::path& dir, const UserLogger& log);

}  // namespace coursekit::front
