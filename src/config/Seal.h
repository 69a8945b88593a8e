// Sealing of the saved cookie under a per-user key (libsodium secretbox).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coursekit {

// A sealed value that cannot be opened: another user's key, no key here, or damaged text.
class SealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key file, or the place for it, cannot be used as it stands: others could read or replace
// it, it is damaged, or it cannot be made. The message, in Chinese, names the file, what is wrong
// and how to fix it, since only the user can.
class SealKeyError : public SealError {
public:
    using SealError::SealError;
};

namespace seal {

constexpr std::string_view prefix = "sealed:v1:";

bool is_sealed(std::string_view value);
// $XDG_CONFIG_HOME/coursekit/seal.key, or ~/.config/coursekit/seal.key; SealKeyError when
// neither variable gives a place.
std::filesystem::path key_path();
// Seals with the key file's key, creating the key (0600, in a 0700 folder) on first use.
// The key is used only while it is the user's alone: a regular file of the user's that no one
// else may read or write, in folders that only the user or root can change, from its own up to
// the home folder (or to / outside it). SealKeyError otherwise.
std::string seal(std::string_view plain);
// The same rules for the key; SealError for a value that this key cannot open.
std::string unseal(std::string_view sealed);

}  // namespace seal
}  // namespace coursekit
