// Sealing of the saved cookie: under a per-user key file (libsodium secretbox) on POSIX systems,
// with the Windows data protection API (DPAPI, the user's own key) on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit {

// A sealed value that cannot be opened: another user's key, no key here, damaged text, or a value
// sealed on the other kind of system.
class SealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key file, or the place for it, cannot be used as it stands: others could read or replace
// it, it is damaged, or it cannot be made. The message, in Chinese, names the file, what is wrong
// and how to fix it, since only the user can. Windows has no key file: there it is never thrown.
class SealKeyError : public SealError {
public:
    using SealError::SealError;
};

namespace seal {

// The two saved forms, each followed by base64: the key file's (POSIX) and DPAPI's (Windows).
constexpr std::string_view prefix = "sealed:v1:";
constexpr std::string_view dpapi_prefix = "sealed:dpapi:v1:";

// Either form, on either system: a config.yml carried from one system to the other holds a
// sealed value that cannot be opened there, and it must be refused, never sent as a cookie.
inline bool is_sealed(std::string_view value) { return value.starts_with(prefix) || value.starts_with(dpapi_prefix); }

// The saved text of sealed bytes in `form` (one of the two prefixes), and the bytes of the text
// after its prefix: nullopt when that is empty or not base64.
std::string encode(std::string_view form, const unsigned char* bytes, std::size_t size);
std::optional<std::vector<unsigned char>> decode(std::string_view b64);

#ifdef _WIN32
// Seals with CryptProtectData under the current user's key, without any dialog. SealError when
// Windows refuses (no user profile loaded, say).
std::string seal(std::string_view plain);
// SealError for a value that DPAPI cannot open here (another user or computer, damaged text)
// and for one sealed under a key file.
std::string unseal(std::string_view sealed);
#else
// $XDG_CONFIG_HOME/coursekit/seal.key, or ~/.config/coursekit/seal.key; SealKeyError when
// neither variable gives a place.
std::filesystem::path key_path();
// Seals with the key file's key, creating the key (0600, in a 0700 folder) on first use.
// The key is used only while it is the user's alone: a regular file of the user's that no one
// else may read or write, in folders that only the user or root can change, from its own up to
// the home folder (or to / outside it). SealKeyError otherwise.
std::string seal(std::string_view plain);
// The same rules for the key; SealError for a value that this key cannot open, and for one
// sealed with DPAPI.
std::string unseal(std::string_view sealed);
// Reads the key (made first when there is none, under the same rules) and keeps it in memory for
// the rest of the run, so that seal and unseal no longer need the file: the fence around the
// plug-ins shuts the file out. SealKeyError as seal.
void hold_key();
// Wipes the held key: the run behind a keeper holds none, and seals and unseals by asking it.
void forget_key();
#endif

}  // namespace seal
}  // namespace coursekit
