// How a Chromium-based browser seals its cookie values on this system: on Linux under a key from
// "peanuts" (v10) or from the desktop keyring's password (v11); on Windows under an AES-256 key
// that DPAPI seals in the user-data folder's Local State (v10), or bound to the browser itself
// (v20), which no other program can open.
#pragma once

#include "Browsers.h"
#include "Crypt.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace coursekit::browser {

// What the messages name: "Chromium 的配置“Default”".
struct ProfileShown {
    const BrowserKind& kind;
    std::string profile;
    std::string text() const;       // the browser and the profile, as the sentences begin
    std::string developer() const;  // the same for the developer log
};

class ChromiumKeys {
public:
    ChromiumKeys(const ProfileShown& shown, std::filesystem::path user_data)
        : shown_(shown), user_data_(std::move(user_data)) {}
    ChromiumKeys(const ChromiumKeys&) = delete;
    ChromiumKeys& operator=(const ChromiumKeys&) = delete;
    // The keys go with the reading: wiped.
    ~ChromiumKeys() {
        for (auto* key : {&v10_, &v11_})
            if (*key) crypt::wipe(**key);
    }
    // The value in the clear; BrowserError when it cannot be opened.
    std::string open(std::string_view sealed);

private:
    const ProfileShown& shown_;
    std::filesystem::path user_data_;
    std::optional<std::string> v10_, v11_;  // the keys, found on first use
};

}  // namespace coursekit::browser
