// The command line of unattended runs: -C DIR, `run ENTRY [ARGS...]` and `list`.
#pragma once

#include "Options.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// Adds -C and the two subcommands to the program's parser, writing into `options`.
void add_commands(CLI::App& app, Options& options);

// Takes from `args` what follows the "--" after `run`: the plug-in's own arguments, whatever they
// look like. (CLI11 2.1 hands a "--" after a subcommand's first argument back to the program.)
std::vector<std::string> take_passed_on(std::vector<std::string>& args);

// Completes `options` once parsed, with `passed_on` from take_passed_on; what is wrong, if
// something is.
std::optional<std::string> finish_commands(Options& options, const std::vector<std::string>& passed_on);

// Enters the folder of -C, if one was given; the exit status when that fails.
std::optional<int> enter_directory(const Options& options);

}  // namespace coursekit::front
