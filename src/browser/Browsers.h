// Reading the platform's cookies out of a browser's own cookie store, so that a student who signs
// in by QR code or single sign-on need not copy a Cookie header by hand. Only cookies that the
// platform's hosts would be sent are read; the store is read from a copy, never written.
#pragma once

#include "net/Cookies.h"
#include "values/Host.h"

#include <coursekit/response.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit::browser {

// One sentence for the user: the browser, the profile, what went wrong and what to do.
class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Family { firefox, chromium };

// Where a browser keeps its profiles, below one of the user's folders.
enum class Base { home, config_home, app_data, local_app_data };
struct Place {
    Base base;
    std::string_view folder;
};

struct BrowserKind {
    std::string_view word;  // as typed: firefox
    std::string_view name;  // as shown: Firefox
    Family family;
    std::vector<Place> places;      // the first that exists is used
    std::string_view keyring_name;  // Chromium on Linux: the Secret Service item's application
    std::string_view safe_storage;  // and its label, as the user sees it in a keyring manager
};

const std::vector<BrowserKind>& browser_kinds();
// "firefox、librewolf、…" for messages and the hint.
std::string browser_words();

// BROWSER or BROWSER:PROFILE. PROFILE is a profile's name, its folder's name or the folder's
// absolute path; empty for the browser's default profile. BrowserError for an unknown browser.
struct Choice {
    const BrowserKind* kind = nullptr;
    std::string profile;
};
Choice parse_choice(std::string_view text);

// The user's folders, as the environment names them.
struct Places {
    std::filesystem::path home, config_home;         // POSIX
    std::filesystem::path app_data, local_app_data;  // Windows
    static Places from_environment();
};

// Which cookies are wanted: those for the request layer's cookie domains; a Secure one only when
// an https host of the platform lies within its domain; none that has expired at `now` (UNIX
// seconds).
struct Wanted {
    std::vector<CookieDomain> domains;
    std::vector<Host> hosts;
    std::int64_t now = 0;
};

struct Found {
    std::string browser;  // as shown
    std::string profile;  // as shown
    std::vector<Cookie> cookies;
    // As a cookie sign-in takes it: each name=value followed by ";".
    std::string cookie_string() const;
};

// Copies the profile's cookie database (with its journals) into a private folder made under
// `temporary`, reads the wanted cookies from the copy and removes it. BrowserError, one sentence,
// for every failure, a profile without any platform cookie included.
Found read_cookies(const Choice& choice, const Places& places, const Wanted& wanted,
                   const std::filesystem::path& temporary);

}  // namespace coursekit::browser
