// Reading the service settings; the request layer holds those in force.
#pragma once

#include "TrustedFile.h"

#include <coursekit/service.h>

#include <filesystem>
#include <memory>
#include <string>

namespace coursekit {

class ConfigNode;

// Reads and checks the file; a missing file or key, or a wrong value, fails with ConfigError.
// platform.yml and the CA file it names are read only from trusted files (read_trusted), each told
// to `after_check` between its check and its reading.
PlatformSettings load_service_settings(const std::filesystem::path& file = PlatformSettings::file_name,
                                       const AfterTrustCheck& after_check = {});
// The same checks on a tree already read; `source` names it in messages.
PlatformSettings service_settings_from_tree(const ConfigNode& tree, const std::string& source,
                                            const AfterTrustCheck& after_check = {});

// The certificates of the CA file `file` (absolute) as they were read and checked when settings
// naming it were loaded; read and checked now when none were. libcurl gets these bytes, never the
// name, which may lead elsewhere by the time of a request.
std::shared_ptr<const std::string> ca_certificates(const std::filesystem::path& file);

}  // namespace coursekit
