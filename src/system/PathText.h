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

// A path written in a settings file, which is UTF-8 text: on Windows a narrow string would be
// read in the ANSI code page and a name like 证书/ca.pem would come out mangled.
inline std::filesystem::path path_from_text(const std::string& utf8) {
#ifdef _WIN32
    return path_from_utf8(utf8);
#else
    return utf8;
#endif
}

}  // namespace coursekit::sys
