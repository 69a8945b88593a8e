// Sealing of the saved cookie under a per-user key (libsodium secretbox).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coursekit {

// A sealed value that cannot be opened: another user's key, or damaged text.
class SealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace seal {

constexpr std::string_view prefix = "sealed:v1:";

bool is_sealed(std::string_view value);
// $XDG_CONFIG_HOME/coursekit/seal.key, or ~/.config/coursekit/seal.key
std::filesystem::path key_path();
// Seals with the key file's key, creating the key (0600, in a 0700 folder) on first use.
std::string seal(std::string_view plain);
std::string unseal(std::string_view sealed);

}  // namespace seal
}  // namespace coursekit
