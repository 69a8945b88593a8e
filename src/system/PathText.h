// A path as UTF-8 text for messages, on every system.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include "system/Windows.h"
#endif

namespace coursekit::sys {

inline std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // path::string() gives UTF-8 with MinGW's library too, but throws on a name that is not
    // valid UTF-16, which Windows allows; a message must not fail over a name.
    return utf8(path);
#else
    return path.string();
#endif
}

}  // namespace coursekit::sys
