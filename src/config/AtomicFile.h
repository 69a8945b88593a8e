// Replacing a file whole or not at all.
#pragma once

#include <filesystem>
#include <string_view>

namespace coursekit {

// Writes `text` as the file `link` names: a temporary file in the same folder with the old file's
// mode, flushed to disk, renamed over it, the folder flushed. A symbolic link is followed: the
// file it names is replaced, in that file's folder, and the link stays. Throws ConfigError.
void replace_file(const std::filesystem::path& link, std::string_view text);

}  // namespace coursekit
