// What the command line asks of a run.
#pragma once

#include <coursekit/log.h>

#include <optional>

namespace coursekit::front {

struct Options {
    bool version = false;
    bool forget = false;
    // --debug[=LEVEL]: the developer log on for this run at this level, whatever config.yml says.
    std::optional<logging::Level> debug;
};

}  // namespace coursekit::front
