// Reading a file that decides where the password and the cookies go: only while nobody but the
// user and root can change it. The POSIX form checks the descriptors it reads
// (TrustedFilePosix.cpp); Windows has no such check and reads the file as it stands
// (TrustedFileWindows.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace coursekit {

// Told of a file between its trust check and the reading of its bytes; the tests change a link
// there to show that what is read is what was checked.
using AfterTrustCheck = std::function<void(const std::filesystem::path& file)>;

// The bytes of `file`, following a link; nothing when there is no such file. `what` names the
// file in the ConfigError of one that is not trusted or cannot be read.
std::optional<std::string> read_trusted(const std::filesystem::path& file, const std::string& what,
                                        const AfterTrustCheck& after_check = {});

}  // namespace coursekit
