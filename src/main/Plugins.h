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
// loaded for the rest of the run.
std::vector<LoadedPlugin> load_plugins(const std::filesystem::path& dir, const UserLogger& log);

}  // namespace coursekit::front
