// Reading the service settings; the request layer holds those in force.
#pragma once

#include <coursekit/service.h>

#include <filesystem>
#include <memory>
#include <string>

namespace coursekit {

class ConfigNode;

// Reads and checks the file; a missing file or key, or a wrong value, fails with ConfigError.
PlatformSettings load_service_settings(const std::filesystem::path& file = PlatformSettings::file_name);
// The same checks on a tree already read; `source` names it in messages.
PlatformSettings service_settings_from_tree(const ConfigNode& tree, const std::string& source);

// The certificates of the CA file `file` (absolute) as they were read and checked when settings
// naming it were loaded; read and checked now when none were. libcurl gets these bytes, never the
// name, which may lead elsewhere by the time of a request.
std::shared_ptr<const std::string> ca_certificates(const std::filesystem::path& file);

// For tests: called between the trust check of a file and the reading of its bytes.
inline void (*after_trust_check)(const std::filesystem::path& file) = nullptr;
}  // namespace coursekit
