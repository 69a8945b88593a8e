#include "SaveSettings.h"

#include "config/Seal.h"
#include "config/Settings.h"
#include "config/Store.h"
#include "fence/Confinement.h"
#include "session/Session.h"
#include "system/PathText.h"

#include <coursekit/config.h>
#include <coursekit/log.h>

#include <optional>
#include <string>

// windows.h (through PathText.h) defines ERROR, the name of a log level here.
#ifdef ERROR
#undef ERROR
#endif

namespace coursekit::front {

Saved save_settings(ConfigNode& tree, const std::filesystem::path& file, const User& user, const UserLogger& log,
                    OnSealFailure on_seal_failure) {
    const std::string where = sys::path_text(file);
    const ConfigReader reader(tree, GloConfig::file_name);
    Saved saved = Saved::all;
    try {
        // The plug-ins' grants are the front end's settings, which store::save does not know: a
        // tree that the next start would refuse is not written.
        try {
            check_plugin_settings(reader);
        } catch (const ConfigError& e) {
            throw ConfigError(std::string(e.what()) + "，下次启动时会被拒绝");
        }
        std::optional<std::string_view> cookie;
        if (settings::auto_sign(reader)) cookie = user.cookieStr;
        try {
            store::save(tree, file, cookie);
        } catch (const SealError& e) {
            if (!cookie) throw;  // a cookie that a plug-in set in the clear: it cannot be kept either
            dev::error(std::string("Cookie cannot be sealed: ") + e.what());
            log.error(std::string("无法加密保存 Cookie: ") + e.what());
            if (on_seal_failure == OnSealFailure::save_nothing) return Saved::cookie_not_sealed;
            store::save(tree, file, std::nullopt);  // the tree still holds the file's cookie
            saved = Saved::cookie_kept;
        }
    } catch (const std::exception& e) {
        dev::error("Settings not saved to " + where + ": " + e.what());
        log.error("设置无法保存到 " + where + ": " + e.what() + "。该文件保持原样，没有改动");
        return Saved::nothing;
    }
    dev::success("Saved " + where);
    log.success("设置已保存到 " + where);
    if (saved == Saved::cookie_kept) log.info("已保存其他设置，config.yml 中的 Cookie 保持原样");
    return saved;
}

}  // namespace coursekit::front
