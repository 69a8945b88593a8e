// Sealing on Windows: DPAPI under the current user's key, which Windows keeps in the user's
// profile, so there is no key file of ours to guard.
#include "Seal.h"

#include "system/DpapiBlob.h"
#include "system/Windows.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace coursekit::seal {
namespace {

// Part of the seal: a value that another program sealed under the same user with DPAPI is not
// taken for a cookie of ours.
constexpr char entropy_text[] = "coursekit saved cookie";
constexpr wchar_t description[] = L"coursekit saved cookie";

DATA_BLOB entropy() {
    return {static_cast<DWORD>(sizeof entropy_text - 1), reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text))};
}

[[noreturn]] void damaged() { throw SealError("保存的 Cookie 已损坏，无法解密"); }

}  // namespace

std::string seal(std::string_view plain) {
    if (plain.size() > 1u << 20) throw SealError("Cookie 太长，无法加密保存");
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra = entropy();
    sys::DpapiBlob box;
    if (!::CryptProtectData(&in, description, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, box.out()))
        throw SealError("无法用 Windows 数据保护 (DPAPI) 加密 Cookie: " + sys::error_text(::GetLastError()));
    return encode(dpapi_prefix, box.data(), box.size());
}

std::string unseal(std::string_view sealed) {
    if (sealed.starts_with(prefix))
        throw SealError("保存的 Cookie 是在 Linux 等系统上用密钥文件加密的，在 Windows 上无法解密");
    if (!sealed.starts_with(dpapi_prefix)) throw SealError("Cookie 不是加密保存的格式");
    auto box = decode(sealed.substr(dpapi_prefix.size()));
    if (!box) damaged();
    DATA_BLOB in{static_cast<DWORD>(box->size()), box->data()};
    DATA_BLOB extra = entropy();
    sys::DpapiBlob plain;
    if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, plain.out()))
        throw SealError(
            "保存的 Cookie 无法用当前 Windows 用户的数据保护密钥解密（它是其他用户或在其他电脑上加密的，或已损坏）: " +
            sys::error_text(::GetLastError()));
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

}  // namespace coursekit::seal
