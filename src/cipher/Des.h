// The block cipher under the login form's password cipher.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace coursekit::detail {

// DES-ECB of whole 8-byte blocks under a raw 8-byte key.
std::vector<std::uint8_t> des_ecb_encrypt(std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t> blocks);

}  // namespace coursekit::detail
