// Reading the service settings; the request layer holds those in force.
#pragma once

#include <coursekit/service.h>

#include <filesystem>
#include <string>

namespace coursekit {

class ConfigNode;

// Reads and checks the file; a missing file or key, or a wrong value, fails with ConfigError.
PlatformSettings load_service_settings(const std::filesystem::path& file = PlatformSettings::file_name);
// The same checks on a tree already read; `source` names it in messages.
PlatformSettings service_settings_from_tree(const ConfigNode& tree, const std::string& source);
}  // namespace coursekit
