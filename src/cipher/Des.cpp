#include <coursekit/utils.h>

#include "Des.h"
#include "system/Wipe.h"

#include <nettle/des.h>

#include <array>

#include <stdexcept>

namespace coursekit {
namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c > 0x7f) return false;
    return true;
}

}  // namespace

namespace detail {

std::vector<std::uint8_t> des_ecb_encrypt(std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t> blocks) {
    if (blocks.size() % DES_BLOCK_SIZE != 0) throw std::invalid_argument("DES-ECB needs whole 8-byte blocks");
    des_ctx ctx;
    des_set_key(&ctx, key.data());  // a weak key still schedules; the platform fixes the key
    std::vector<std::uint8_t> out(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); i += DES_BLOCK_SIZE)
        des_encrypt(&ctx, DES_BLOCK_SIZE, out.data() + i, blocks.data() + i);
    return out;
}

}  // namespace detail

std::string encrypt_des(std::string_view msg, std::string_view key) {
    if (key.size() != DES_KEY_SIZE || !is_ascii(key))
        throw std::invalid_argument("登录密钥 login_key 必须恰好是 8 个 ASCII 字符");
    if (!is_ascii(msg)) throw std::invalid_argument("密码只能包含 ASCII 字符（英文字母、数字和符号）");
    std::vector<std::uint8_t> data;
    data.reserve(msg.size() + DES_BLOCK_SIZE);  // one buffer, wiped below: it holds the password
    data.assign(msg.begin(), msg.end());
    const std::size_t pad = DES_BLOCK_SIZE - data.size() % DES_BLOCK_SIZE;
    data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
    std::array<std::uint8_t, 8> raw_key;
    std::copy(key.begin(), key.end(), raw_key.begin());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    std::vector<std::uint8_t> cipher;
    try {
        cipher = detail::des_ecb_encrypt(raw_key, data);
    } catch (...) {
        sys::wipe(data);
        throw;
    }
    sys::wipe(data);
    for (std::uint8_t b : cipher) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace coursekit
