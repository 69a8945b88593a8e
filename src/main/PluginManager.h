// `coursekit plugin add/list/update/remove/verify/accept/new/search`: installing plug-ins with
// where they came from, a pin of every file, and the grants the user gives at install. The
// manager runs outside the fence and never loads a plug-in into its own process.
#pragma once

#include "Options.h"

#include <coursekit/classis/UserLogger.h>

#include <CLI/CLI.hpp>

#include <filesystem>

namespace coursekit {
class Session;
}

namespace coursekit::front {

// Adds the `plugin` subcommand and its actions to the program's parser.
void add_plugin_command(CLI::App& app, Options& options);

// Does what `request` asks with the entries of the session's functions folder, its grants in the
// session's config.yml; the exit status.
int manage_plugins(Session& session, const PluginRequest& request, const UserLogger& log);

}  // namespace coursekit::front
