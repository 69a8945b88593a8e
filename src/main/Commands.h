// The command line of unattended runs: -C DIR, `run ENTRY [ARGS...]` and `list`.
#pragma once

#include "Options.h"

#include <CLI/CLI.hpp>

#include <optional>

namespace coursekit::front {

// Adds -C and the two subcommands to the program's parser, writing into `options`.
void add_commands(CLI::App& app, Options& options);

// Enters the folder of -C, if one was given; the exit status when that fails.
std::optional<int> enter_directory(const Options& options);

}  // namespace coursekit::front
