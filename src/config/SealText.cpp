// The saved text of a sealed value, the same on every system: a prefix naming the form, then
// base64 of the sealed bytes.
#include "Seal.h"

#include <sodium.h>

#include <cstring>

namespace coursekit::seal {

std::string encode(std::string_view form, const unsigned char* bytes, std::size_t size) {
    std::string b64(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(form) + b64;
}

std::optional<std::vector<unsigned char>> decode(std::string_view b64) {
    if (b64.empty()) return std::nullopt;
    std::vector<unsigned char> bytes(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len == 0)
        return std::nullopt;
    bytes.resize(len);
    return bytes;
}

}  // namespace coursekit::seal
