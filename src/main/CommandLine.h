// The program's options, parsed by CLI11; without any, the dialogue starts.
#pragma once

#include "Options.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// The parser of the program's arguments, writing into `options`, which must outlive it. Its help
// is the program's; a subcommand is one more `add_subcommand` on what it returns.
std::unique_ptr<CLI::App> make_parser(Options& options);

// What the arguments came to: the options of the run, or the exit status when they have been
// answered already (help, version, a mistake in them).
struct Arguments {
    Options options;
    std::optional<int> status;
};
Arguments parse_arguments(const std::vector<std::string>& args);

// Carries out the options in `args` (the arguments after the program's name) that end the
// program at once, giving the exit status; nothing when the dialogue should start, with the
// options for it in `options`.
std::optional<int> handle_arguments(const std::vector<std::string>& args, Options& options);

// `status`, or a failure when what went to standard output could not all be written (a full disk,
// a closed pipe): a program whose output was lost has not done what it was asked.
int with_output_written(int status);

}  // namespace coursekit::front
