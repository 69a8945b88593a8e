#include "ChromiumKeys.h"
#include "Crypt.h"

#include <coursekit/log.h>

#include <dlfcn.h>

#include <cstdint>

namespace coursekit::browser {
namespace {

// libsecret's declarations, as far as the one lookup needs them: the program is built and runs
// without a desktop, so the library is opened only when a value sealed under the keyring needs it.
struct SecretSchemaAttribute {
    const char* name;
    int type;  // SECRET_SCHEMA_ATTRIBUTE_STRING
};
struct SecretSchema {
    const char* name;
    int flags;
    SecretSchemaAttribute attributes[32];
    int reserved;
    void* reserved1[7];
};
struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};
constexpr int schema_dont_match_name = 1 << 1;
using Lookup = char* (*)(const SecretSchema*, void* cancellable, GError** error, ...);
using FreePassword = void (*)(char*);
using FreeError = void (*)(GError*);

std::string no_keyring(const ProfileShown& shown, const std::string& why) {
    dev::info("Keyring not reached for " + shown.developer() + ": " + why);
    return std::string(shown.kind.name) + " 的 Cookie 用桌面钥匙环加密，但没有找到钥匙环服务（" + shown.text() +
           "）：请在已登录并解锁钥匙环的桌面会话中运行本程序，或改用 Firefox，或在登录对话中输入 Cookie";
}

// The password that the Secret Service (GNOME Keyring, or KWallet where it offers the service)
// holds for the browser, by the attribute under which the browsers store it.
std::string keyring_password(const ProfileShown& shown) {
    // Opened once and kept: GLib, which it brings, cannot be unloaded once its types exist.
    static void* const library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) throw BrowserError(no_keyring(shown, "libsecret-1.so.0 cannot be loaded"));
    const auto lookup = reinterpret_cast<Lookup>(::dlsym(library, "secret_password_lookup_sync"));
    const auto free_password = reinterpret_cast<FreePassword>(::dlsym(library, "secret_password_free"));
    const auto free_error = reinterpret_cast<FreeError>(::dlsym(library, "g_error_free"));
    if (!lookup || !free_password || !free_error) throw BrowserError(no_keyring(shown, "libsecret lacks its lookup"));
    SecretSchema schema{};
    schema.name = "chrome_libsecret_os_crypt_password_v2";
    schema.flags = schema_dont_match_name;  // the older schema's items too
    schema.attributes[0] = {"application", 0};
    GError* error = nullptr;
    const std::string application(shown.kind.keyring_name);
    char* password = lookup(&schema, nullptr, &error, "application", application.c_str(), nullptr);
    if (error) {
        const std::string why = error->message ? error->message : "unknown error";
        free_error(error);
        if (password) free_password(password);
        throw BrowserError(no_keyring(shown, why));
    }
    if (!password)
        throw BrowserError("钥匙环中没有 " + std::string(shown.kind.safe_storage) + " 的密码（" + shown.text() +
                           "）：请先用该浏览器登录平台一次，或改用 Firefox，或在登录对话中输入 Cookie");
    std::string text = password;
    free_password(password);
    return text;
}

}  // namespace

std::string ChromiumKeys::open(std::string_view sealed) {
    const std::string_view version = sealed.substr(0, 3);
    std::optional<std::string>* key = nullptr;
    if (version == "v10") {
        if (!v10_) v10_ = crypt::linux_key("peanuts");
        key = &v10_;
    } else if (version == "v11") {
        if (!v11_) {
            std::string password = keyring_password(shown_);
            v11_ = crypt::linux_key(password);
            crypt::wipe(password);
        }
        key = &v11_;
    } else {
        throw BrowserError(
            shown_.text() +
            "中有平台的 Cookie 用本程序不认识的格式加密：请更新本程序，或改用 Firefox，或在登录对话中输入 Cookie");
    }
    if (auto plain = crypt::aes128_cbc_open(**key, sealed.substr(3))) return std::move(*plain);
    throw BrowserError(shown_.text() + "中的平台 Cookie 无法解密" +
                       (version == "v11" ? "（钥匙环中的密码与加密时的不同）" : "") +
                       "：请在该浏览器中重新登录平台后再试，或在登录对话中输入 Cookie");
}

}  // namespace coursekit::browser
