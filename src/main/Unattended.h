// `coursekit run` and `coursekit list`: the program for scripts and schedules, without the menu.
#pragma once

#include "Options.h"

#include <coursekit/classis/UserLogger.h>

#include <filesystem>
#include <string>
#include <vector>

namespace coursekit {
class Session;
}

namespace coursekit::front {

// The name that `run` takes for `entry` among the folder's `entries`: its file name without
// .so, .py or .dll when no other entry shares that, else the entry's whole name.
std::string run_name(const std::string& entry, const std::vector<std::string>& entries);

// Signs in with the saved cookie, reads the courses, runs the plug-in `options.entry` of
// `functions` and saves as the menu's save and leave; gives the exit status (ExitStatus.h).
// `session` is the run's: its request layer, tree and files.
int run_plugin(Session& session, const Options& options, const std::filesystem::path& functions, UserLogger& log);

// Prints each plug-in of the session's functions folder, its run name and its menu line; gives the
// exit status.
int list_plugins(Session& session, const UserLogger& log);

}  // namespace coursekit::front
