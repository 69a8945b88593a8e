// Start-up: the run's session made and made current, config.yml and platform.yml read, the logs
// set up, then the dialogue, `run` or `list` as the options ask.
#pragma once

#include "Options.h"

namespace coursekit::front {

// Runs the whole program as `options` ask; returns its exit status.
int run(const Options& options);

}  // namespace coursekit::front
