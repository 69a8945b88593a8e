// The files of a run, resolved against the working folder once, at start: a plug-in that changes
// the working folder later moves neither the save of config.yml nor anything read after it.
#pragma once

#include <filesystem>

namespace coursekit::paths {

// Fixes the three against the working folder as it is now; start-up calls it first.
void resolve();

// Absolute once resolved; before that (parts used on their own, as tests do) the names as they
// stand, relative to the working folder.
const std::filesystem::path& config_file();
const std::filesystem::path& platform_file();
const std::filesystem::path& functions_dir();

}  // namespace coursekit::paths
