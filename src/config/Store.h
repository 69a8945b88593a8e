// The program's side of the configuration store: reading config.yml at start, saving it on
// leaving, and the sealed cookie inside it.
#pragma once

#include <coursekit/config.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace coursekit::store {

// Reads config.yml into GloConfig::data, the current session's tree: the run's one reading of it.
void init_yaml_data();
// Reads config.yml (or `file`); a missing one fails with what to do about it.
ConfigNode load_file(const std::filesystem::path& file = GloConfig::file_name);
// Writes GloConfig::data to config.yml.
void release_yaml_data();

// The saved cookie string: unsealed when sealed, as it stands when in the clear, empty when
// none. Throws SealError for a sealed value that cannot be unsealed.
std::string saved_cookie();
// Sets UserData -> cookie to the sealed form of `cookie` (empty stays empty).
void set_saved_cookie(std::string_view cookie);

}  // namespace coursekit::store
