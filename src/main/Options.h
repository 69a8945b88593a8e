// What the command line asks of a run.
#pragma once

#include "PluginOptions.h"

#include <coursekit/log.h>

#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

struct Options {
    bool version = false;
    bool forget = false;
    // --debug[=LEVEL]: the developer log on for this run at this level, whatever config.yml says.
    std::optional<logging::Level> debug;

    // -C DIR: the folder to run in, entered before anything else is read.
    std::optional<std::string> directory;
    // `run ENTRY [ARGS...]` and `list`, for scripts; the dialogue without either.
    enum class Command { dialogue, run, list, plugin, sign_in } command = Command::dialogue;
    std::string entry;
    std::vector<std::string> plugin_arguments;
    bool json = false;  // run --json
    PluginRequest plugin;  // `coursekit plugin ACTION ...`
    // sign-in --from-browser BROWSER[:PROFILE]
    std::string from_browser;
};

}  // namespace coursekit::front
