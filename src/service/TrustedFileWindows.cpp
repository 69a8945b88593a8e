#include "TrustedFile.h"

#include "config/AtomicFile.h"
#include "config/Yaml.h"

#include <coursekit/config.h>

namespace coursekit {

std::optional<std::string> read_trusted(const std::filesystem::path& file, const std::string&, const AfterTrustCheck&) {
    try {
        return read_settings_file(file);
    } catch (const MissingSettingsFile&) {
        return std::nullopt;
    }
}

}  // namespace coursekit
