#include "ChromiumKeys.h"
#include "Crypt.h"
#include "pages/Json.h"
#include "system/PathText.h"

#include "system/DpapiBlob.h"
#include "system/Windows.h"

#include <wincrypt.h>

#include <fstream>
#include <sstream>

namespace coursekit::browser {
namespace {

std::string unprotect(const ProfileShown& shown, std::string_view sealed) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    sys::DpapiBlob plain;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, plain.out()))
        throw BrowserError(shown.text() + "的 Cookie 密钥无法用当前 Windows 用户的数据保护 (DPAPI) 解开（" +
                           sys::error_text(::GetLastError()) +
                           "）：请以使用该浏览器的 Windows 用户运行本程序，或在登录对话中输入 Cookie");
    return plain.text();
}

// The AES-256 key that the browser keeps in Local State, under DPAPI.
std::string local_state_key(const ProfileShown& shown, const std::filesystem::path& user_data) {
    const auto file = user_data / "Local State";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string where = shown.text() + "的 " + sys::path_text(file);
    if (!in) throw BrowserError("无法读取" + where + "：请确认该浏览器已安装并运行过，或在登录对话中输入 Cookie");
    std::string encoded;
    try {
        const auto json = parse_json(text.str(), "Local State");
        encoded = json.at("os_crypt").at("encrypted_key").get<std::string>();
    } catch (const std::exception&) {
        throw BrowserError(where +
                           " 中没有 Cookie 的密钥 (os_crypt.encrypted_key)：请更新本程序，或在登录对话中输入 Cookie");
    }
    const auto key = crypt::base64_decode(encoded);
    constexpr std::string_view prefix = "DPAPI";
    if (!key || !key->starts_with(prefix))
        throw BrowserError(where + " 中的 Cookie 密钥格式不认识：请更新本程序，或在登录对话中输入 Cookie");
    return unprotect(shown, std::string_view(*key).substr(prefix.size()));
}

}  // namespace

std::string ChromiumKeys::open(std::string_view sealed) {
    const std::string_view version = sealed.substr(0, 3);
    if (version == "v20")
        throw BrowserError(shown_.text() +
                           "的 Cookie 由浏览器绑定加密（v20），其他程序都无法读取：请改用 Firefox 登录平台后用 "
                           "firefox，或在登录对话中输入 Cookie");
    if (version == "v10" || version == "v11") {
        if (!v10_) v10_ = local_state_key(shown_, user_data_);
        if (auto plain = crypt::aes256_gcm_open(*v10_, sealed.substr(3))) return std::move(*plain);
        throw BrowserError(shown_.text() +
                           "中的平台 Cookie 无法解密：请在该浏览器中重新登录平台后再试，或在登录对话中输入 Cookie");
    }
    // Before version 80 the value itself was sealed by DPAPI.
    return unprotect(shown_, sealed);
}

}  // namespace coursekit::browser
