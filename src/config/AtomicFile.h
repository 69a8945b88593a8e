// Settings files on disk: read whole with a bound, replaced whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace coursekit {

// The bytes of the settings file `path`, following links: MissingSettingsFile when there is none,
// ConfigError when it cannot be read, is not a regular file or is larger than max_settings_file.
std::string read_settings_file(const std::filesystem::path& path);

// Writes `text` as the file `link` names: a temporary file in the same folder, flushed to disk,
// then put in place of the old one, which stays whole if anything fails. A symbolic link is
// followed: the file it names is replaced, in that file's folder, and the link stays. On POSIX
// the new file keeps the old one's mode and the folder is flushed too; on Windows ReplaceFileW
// keeps the old file's attributes and access rules. Throws ConfigError.
void replace_file(const std::filesystem::path& link, std::string_view text);

}  // namespace coursekit
