// What the command line asks of a run.
#pragma once

#include "PluginOptions.h"
#include "console/Terminal.h"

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
    ColourChoice colour = ColourChoice::automatic;  // --color=WHEN

    // -C DIR: the folder to run in, entered before anything else is read.
    std::optional<std::string> directory;
    // `run ENTRY [ARGS...]` and `list`, for scripts; the dialogue without either.
    // `help [COMMAND]` answers at once, as --help does.
    enum class Command { dialogue, run, list, plugin, sign_in, help } command = Command::dialogue;
    std::string help_topic;
    std::string entry;
    std::vector<std::string> plugin_arguments;
    bool json = false;     // run --json
    PluginRequest plugin;  // `coursekit plugin ACTION ...`
    // sign-in --from-browser BROWSER[:PROFILE]
    std::string from_browser;
    // The hidden --completion-words[=WHAT]: the words the shells' completion offers.
    std::optional<std::string> completion_words;
};

}  // namespace coursekit::front
