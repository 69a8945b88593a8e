// The files of the current run (the session's, Session::resolve_files), for the parts below the
// session that read or write them.
#pragma once

#include <filesystem>

namespace coursekit::paths {

// Absolute once resolved at start; before that (parts used on their own, as tests do) the names
// as they stand, relative to the working folder.
const std::filesystem::path& config_file();
const std::filesystem::path& platform_file();
const std::filesystem::path& functions_dir();

}  // namespace coursekit::paths
