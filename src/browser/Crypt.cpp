#include "Crypt.h"

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/cbc.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <sodium/utils.h>

namespace coursekit::browser::crypt {
namespace {

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

std::string linux_key(std::string_view password) {
    constexpr std::string_view salt = "saltysalt";
    std::string key(16, '\0');
    pbkdf2_hmac_sha1(password.size(), bytes(password), 1, salt.size(), bytes(salt), key.size(), bytes(key));
    return key;
}

std::optional<std::string> aes128_cbc_open(std::string_view key, std::string_view sealed) {
    if (key.size() != AES128_KEY_SIZE || sealed.empty() || sealed.size() % AES_BLOCK_SIZE != 0) return std::nullopt;
    aes128_ctx ctx{};
    aes128_set_decrypt_key(&ctx, bytes(key));
    std::uint8_t iv[AES_BLOCK_SIZE];
    for (auto& b : iv) b = ' ';
    std::string plain(sealed.size(), '\0');
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, iv, sealed.size(),
                bytes(plain), bytes(sealed));
    sodium_memzero(&ctx, sizeof ctx);  // the key schedule is as good as the key
    const auto pad = static_cast<unsigned char>(plain.back());
    if (pad == 0 || pad > AES_BLOCK_SIZE) return std::nullopt;
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad) return std::nullopt;
    plain.resize(plain.size() - pad);
    return plain;
}

std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view sealed) {
    constexpr std::size_t nonce_size = 12;
    if (key.size() != AES256_KEY_SIZE || sealed.size() < nonce_size + GCM_DIGEST_SIZE) return std::nullopt;
    gcm_aes256_ctx ctx{};
    gcm_aes256_set_key(&ctx, bytes(key));
    gcm_aes256_set_iv(&ctx, nonce_size, bytes(sealed));
    const std::string_view body = sealed.substr(nonce_size, sealed.size() - nonce_size - GCM_DIGEST_SIZE);
    std::string plain(body.size(), '\0');
    gcm_aes256_decrypt(&ctx, body.size(), bytes(plain), bytes(body));
    std::uint8_t tag[GCM_DIGEST_SIZE];
    gcm_aes256_digest(&ctx, GCM_DIGEST_SIZE, tag);
    sodium_memzero(&ctx, sizeof ctx);
    if (!memeql_sec(tag, bytes(sealed.substr(sealed.size() - GCM_DIGEST_SIZE)), GCM_DIGEST_SIZE)) return std::nullopt;
    return plain;
}

std::string sha256(std::string_view data) {
    sha256_ctx ctx{};
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), bytes(data));
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&ctx, digest.size(), bytes(digest));
    return digest;
}

void wipe(std::string& secret) {
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

std::optional<std::string> base64_decode(std::string_view text) {
    base64_decode_ctx ctx{};
    base64_decode_init(&ctx);
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    std::size_t length = out.size();
    if (!base64_decode_update(&ctx, &length, bytes(out), text.size(), reinterpret_cast<const char*>(text.data())) ||
        !base64_decode_final(&ctx))
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace coursekit::browser::crypt
