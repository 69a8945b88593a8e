// The ciphers with which Chromium-based browsers seal a cookie's value, from nettle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace coursekit::browser::crypt {

// PBKDF2-HMAC-SHA1 of `password` with the salt "saltysalt" and one iteration: the key that the
// browsers derive on Linux from their keyring password (or from "peanuts" without a keyring).
std::string linux_key(std::string_view password);

// AES-128-CBC with an IV of 16 spaces, PKCS#7 padding taken off; nothing when the padding is
// wrong, which is what a wrong key gives.
std::optional<std::string> aes128_cbc_open(std::string_view key, std::string_view sealed);

// AES-256-GCM: `sealed` is the 12-byte nonce, the cipher text and the 16-byte tag; nothing when
// the tag does not match.
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view sealed);

std::string sha256(std::string_view data);

// Overwrites the bytes of a key or password once it is no longer needed, in a way that the
// compiler keeps, and empties it.
void wipe(std::string& secret);

// Nothing for text that is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace coursekit::browser::crypt
