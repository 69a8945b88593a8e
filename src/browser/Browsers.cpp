#include "Browsers.h"
#include "ChromiumKeys.h"
#include "Crypt.h"
#include "Sqlite.h"
#include "pages/Json.h"
#include "text/Ascii.h"

#include <coursekit/log.h>

// after log.h: windows.h, which PathText.h brings, defines ERROR
#include "system/PathText.h"
#ifdef _WIN32
#include "system/Windows.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <tuple>

namespace coursekit::browser {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return "“" + text + "”"; }

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path base_folder(Base base, const Places& places) {
    switch (base) {
        case Base::home: return places.home;
        case Base::config_home: return places.config_home;
        case Base::app_data: return places.app_data;
        case Base::local_app_data: return places.local_app_data;
    }
    return {};
}

// The first of the browser's folders that exists, or the first of them as it would be.
fs::path browser_folder(const BrowserKind& kind, const Places& places) {
    std::optional<fs::path> first;
    for (const auto& place : kind.places) {
        const fs::path base = base_folder(place.base, places);
        if (base.empty()) continue;
        const fs::path folder = base / sys::path_from_text(std::string(place.folder));
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder;
        if (!first) first = folder;
    }
    return first.value_or(fs::path());
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "、") + quoted(i);
    return out;
}

[[noreturn]] void several(const BrowserKind& kind, const std::vector<std::string>& names) {
    throw BrowserError(std::string(kind.name) + " 有多个配置（" + joined(names) +
                       "），没有默认的一个：请写出要用的配置，如 " + std::string(kind.word) + ":" + names.front());
}

[[noreturn]] void unknown_profile(const BrowserKind& kind, const std::string& wanted,
                                  const std::vector<std::string>& names) {
    throw BrowserError(std::string(kind.name) + " 没有名为" + quoted(wanted) + "的配置" +
                       (names.empty() ? std::string() : "（有 " + joined(names) + "）") + "：请写出其中一个的名称");
}

// A profile chosen: its folder and the name that messages show.
struct Profile {
    fs::path folder;
    std::string shown;
};

std::optional<Profile> absolute_profile(const std::string& wanted) {
    const fs::path p = sys::path_from_text(wanted);
    std::error_code ec;
    if (!p.is_absolute() || !fs::is_directory(p, ec)) return std::nullopt;
    return Profile{p, sys::path_text(p.filename())};
}

// --- Firefox: profiles.ini ---------------------------------------------------------------------

using IniSection = std::map<std::string, std::string>;

std::vector<std::pair<std::string, IniSection>> read_ini(const std::string& text) {
    std::vector<std::pair<std::string, IniSection>> sections;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[') && line.ends_with(']')) {
            sections.emplace_back(line.substr(1, line.size() - 2), IniSection{});
        } else if (const auto eq = line.find('='); eq != std::string::npos && !sections.empty()) {
            sections.back().second[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return sections;
}

Profile firefox_profile(const BrowserKind& kind, const fs::path& folder, const std::string& wanted) {
    if (!wanted.empty())
        if (auto p = absolute_profile(wanted)) return *p;
    const fs::path ini = folder / "profiles.ini";
    std::error_code ec;
    if (folder.empty() || !fs::is_regular_file(ini, ec))
        throw BrowserError("没有找到 " + std::string(kind.name) + " 的配置（" + sys::path_text(ini) +
                           " 不存在）：请确认已安装并运行过该浏览器，或用 " + std::string(kind.word) +
                           ":配置文件夹的完整路径 指定");
    struct Entry {
        std::string name, path;  // path as the file gives it
        bool relative, is_default;
    };
    std::vector<Entry> entries;
    std::string install_default;  // the profile that this installation starts with
    for (const auto& [section, section_keys] : read_ini(read_whole(ini))) {
        const auto& keys = section_keys;  // clang 14 captures no structured binding
        const auto get = [&keys](const char* key) {
            const auto it = keys.find(key);
            return it == keys.end() ? std::string() : it->second;
        };
        if (section.starts_with("Install") && install_default.empty()) install_default = get("Default");
        if (section.starts_with("Profile") && !get("Path").empty())
            entries.push_back({get("Name").empty() ? get("Path") : get("Name"), get("Path"), get("IsRelative") != "0",
                               get("Default") == "1"});
    }
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    const auto as_profile = [&](const Entry& e) {
        const fs::path p = sys::path_from_text(e.path);
        return Profile{e.relative ? folder / p : p, e.name};
    };
    if (!wanted.empty()) {
        for (const auto& e : entries)
            if (e.name == wanted || sys::path_text(sys::path_from_text(e.path).filename()) == wanted)
                return as_profile(e);
        unknown_profile(kind, wanted, names);
    }
    for (const auto& e : entries)
        if (!install_default.empty() && e.path == install_default) return as_profile(e);
    for (const auto& e : entries)
        if (e.is_default) return as_profile(e);
    if (entries.size() == 1) return as_profile(entries.front());
    if (entries.empty())
        throw BrowserError(std::string(kind.name) + " 还没有配置（" + sys::path_text(ini) +
                           " 中没有）：请先运行该浏览器并登录平台");
    several(kind, names);
}

// --- Chromium: the user-data folder and Local State ----------------------------------------------

fs::path chromium_cookie_file(const fs::path& profile) {
    std::error_code ec;
    if (fs::is_regular_file(profile / "Network" / "Cookies", ec)) return profile / "Network" / "Cookies";
    return profile / "Cookies";
}

bool has_cookie_file(const fs::path& profile) {
    std::error_code ec;
    return fs::is_regular_file(chromium_cookie_file(profile), ec);
}

Profile chromium_profile(const BrowserKind& kind, const fs::path& user_data, const std::string& wanted) {
    if (!wanted.empty())
        if (auto p = absolute_profile(wanted)) return *p;
    std::error_code ec;
    if (user_data.empty() || !fs::is_directory(user_data, ec))
        throw BrowserError("没有找到 " + std::string(kind.name) + " 的用户数据文件夹（" + sys::path_text(user_data) +
                           "）：请确认已安装并运行过该浏览器，或用 " + std::string(kind.word) +
                           ":配置文件夹的完整路径 指定");
    // The names that the browser shows for its profiles, by folder, and the one used last.
    std::map<std::string, std::string> shown;
    std::string last_used;
    try {
        const auto state = parse_json(read_whole(user_data / "Local State"), "Local State");
        if (const auto p = state.find("profile"); p != state.end() && p->is_object()) {
            if (const auto cache = p->find("info_cache"); cache != p->end() && cache->is_object())
                for (const auto& [folder, info] : cache->items())
                    if (info.is_object() && info.contains("name") && info["name"].is_string())
                        shown[folder] = info["name"].get<std::string>();
            if (const auto last = p->find("last_used"); last != p->end() && last->is_string()) last_used = *last;
        }
    } catch (const std::exception& e) {
        dev::debug(std::string("No profile names from Local State: ") + e.what());
    }
    std::vector<std::string> folders;
    for (fs::directory_iterator it(user_data, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && has_cookie_file(it->path()))
            folders.push_back(sys::path_text(it->path().filename()));
    std::sort(folders.begin(), folders.end());
    const auto name_of = [&](const std::string& folder) {
        const auto it = shown.find(folder);
        return it == shown.end() ? folder : it->second;
    };
    const auto as_profile = [&](const std::string& folder) {
        return Profile{user_data / sys::path_from_text(folder), folder};
    };
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f);
    if (!wanted.empty()) {
        for (const auto& f : folders)
            if (f == wanted || name_of(f) == wanted) return as_profile(f);
        unknown_profile(kind, wanted, names);
    }
    for (const std::string& preferred : {std::string("Default"), last_used})
        if (std::find(folders.begin(), folders.end(), preferred) != folders.end()) return as_profile(preferred);
    if (folders.size() == 1) return as_profile(folders.front());
    if (folders.empty())
        throw BrowserError(std::string(kind.name) + " 的用户数据文件夹 " + sys::path_text(user_data) +
                           " 中没有存有 Cookie 的配置：请先用该浏览器登录平台");
    several(kind, names);
}

// --- the copy --------------------------------------------------------------------------------

// A private folder with copies of a database and its journals, removed with everything in it
// when it goes; the browser's own files are only read.
class Copy {
public:
    Copy(const fs::path& temporary, const fs::path& database, const ProfileShown& shown) {
        make_folder(temporary);
        file_ = folder_.path / "cookies.db";
        copy(database, file_, shown, true);
        for (const char* journal : {"-wal", "-shm", "-journal"}) {
            fs::path from = database;
            from += journal;
            fs::path to = file_;
            to += journal;
            copy(from, to, shown, false);
        }
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    const fs::path& file() const { return file_; }

private:
    // Removed with what is in it when the copy goes, and when making it fails half-way: a copy of
    // the whole store must not stay where later plug-ins of the run may read.
    struct Folder {
        fs::path path;
        Folder() = default;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    };

    void make_folder(const fs::path& temporary) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path folder = temporary / ("browser-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(folder, ec)) {
                folder_.path = folder;
                fs::permissions(folder, fs::perms::owner_all, ec);
                return;
            }
        }
        throw BrowserError("无法在临时文件夹 " + sys::path_text(temporary) + " 中建立 Cookie 数据库的副本");
    }

    static void copy(const fs::path& from, const fs::path& to, const ProfileShown& shown, bool required) {
        std::error_code ec;
        if (!fs::exists(from, ec)) {
            if (!required) return;
            throw BrowserError(shown.text() + "中没有 Cookie 数据库（" + sys::path_text(from) +
                               " 不存在）：请先用该浏览器登录平台");
        }
#ifdef _WIN32
        // The browser holds its database open without sharing it while it runs.
        if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return;
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            throw BrowserError(shown.text() + "的 Cookie 数据库正被浏览器锁定，无法读取：请先关闭该浏览器再试");
        const std::string why = sys::error_text(error);
#else
        if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return;
        const std::string why = ec.message();
#endif
        throw BrowserError("无法读取" + shown.text() + "的 Cookie 数据库 " + sys::path_text(from) + "（" + why +
                           "）：请确认该文件可读，或先关闭该浏览器再试");
    }

    Folder folder_;
    fs::path file_;
};

Database open_copy(const Copy& copy, const ProfileShown& shown) {
    try {
        return Database::open_read_only(copy.file());
    } catch (const SqliteError& e) {
        dev::error("Cookie database of " + shown.developer() + " cannot be read: " + e.what());
        throw BrowserError(shown.text() + "的 Cookie 数据库无法读取（" + e.what() +
                           "）：它可能已损坏，或正被写入；请关闭该浏览器后再试");
    }
}

[[noreturn]] void unknown_schema(const ProfileShown& shown, const std::string& why) {
    dev::error("Cookie database of " + shown.developer() + " has an unknown schema: " + why);
    throw BrowserError(shown.text() + "的 Cookie 数据库结构不认识（" + why +
                       "）：该浏览器的版本可能太新或太旧，请更新本程序，或在登录对话中输入 Cookie");
}

// --- which rows ------------------------------------------------------------------------------

std::string like_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The WHERE clause on column `host` that the database itself applies, so that no other site's
// row is ever read out of it, and its values in order.
struct Filter {
    std::string where;
    std::vector<std::string> values;
};

Filter filter_for(const std::vector<CookieDomain>& domains, const std::string& host) {
    Filter f;
    std::vector<std::string> parts;
    for (const auto& scope : domains) {
        // The scope itself, and a domain cookie of it or of a domain above it.
        f.values.push_back(scope.name);
        for (std::string d = scope.name;; d = d.substr(d.find('.') + 1)) {
            f.values.push_back("." + d);
            if (d.find('.') == std::string::npos) break;
        }
        if (scope.with_subdomains) f.values.push_back("%." + like_escaped(scope.name));
    }
    int index = 1;
    for (const auto& v : f.values) {
        const std::string placeholder = "?" + std::to_string(index++);
        parts.push_back(v.starts_with('%') ? host + " LIKE " + placeholder + " ESCAPE '\\'"
                                           : "lower(" + host + ") = " + placeholder);
    }
    for (const auto& p : parts) f.where += (f.where.empty() ? "" : " OR ") + p;
    f.where = "(" + (f.where.empty() ? std::string("0") : f.where) + ")";
    return f;
}

// The request layer's rule, exactly; the database's filter above is a coarser one.
bool wanted_row(const Wanted& wanted, std::string host, bool secure, std::int64_t expires_unix, bool expires) {
    host = ascii::lower(host);
    const bool tailmatch = host.starts_with('.');
    const std::string domain = tailmatch ? host.substr(1) : host;
    if (expires && expires_unix <= wanted.now) return false;
    if (std::none_of(wanted.domains.begin(), wanted.domains.end(),
                     [&](const CookieDomain& scope) { return cookie_for_scope(domain, tailmatch, scope); }))
        return false;
    if (!secure) return true;
    // A Secure cookie goes only over https: kept when an https host of the platform would get it.
    return std::any_of(wanted.hosts.begin(), wanted.hosts.end(), [&](const Host& h) {
        return h.scheme() == Scheme::https && (tailmatch ? h.within(domain) : h.name() == domain);
    });
}

// A name once: the cookie of the most specific domain and the longest path, as a browser
// sends it first.
struct Row {
    Cookie cookie;
    std::string host, path;
};

std::vector<Cookie> chosen(std::vector<Row> rows) {
    const auto specificity = [](const Row& r) {
        const bool domain_cookie = r.host.starts_with('.');
        return std::tuple(r.host.size() - (domain_cookie ? 1 : 0), !domain_cookie, r.path.size());
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return specificity(a) > specificity(b); });
    std::vector<Cookie> out;
    for (auto& r : rows)
        if (std::none_of(out.begin(), out.end(), [&](const Cookie& c) { return c.name == r.cookie.name; }))
            out.push_back(std::move(r.cookie));
    return out;
}

// --- the two stores --------------------------------------------------------------------------

std::vector<Row> firefox_rows(const Database& db, const ProfileShown& shown, const Wanted& wanted) {
    if (!db.has_table("moz_cookies")) unknown_schema(shown, "没有 moz_cookies 表");
    const Filter filter = filter_for(wanted.domains, "host");
    std::optional<Statement> s;
    try {
        s.emplace(db, "SELECT host, name, value, path, expiry, isSecure FROM moz_cookies WHERE " + filter.where);
    } catch (const SqliteError& e) {
        unknown_schema(shown, e.what());
    }
    for (std::size_t i = 0; i < filter.values.size(); ++i) s->bind(static_cast<int>(i + 1), filter.values[i]);
    std::vector<Row> rows;
    while (s->step()) {
        std::int64_t expiry = s->integer(4);
        if (expiry > 100'000'000'000) expiry /= 1000;  // newer versions keep milliseconds
        if (!wanted_row(wanted, s->text(0), s->integer(5) != 0, expiry, expiry > 0)) continue;
        rows.push_back({{s->text(1), s->text(2)}, ascii::lower(s->text(0)), s->text(3)});
    }
    return rows;
}

// Microseconds since 1601, as Chromium counts, to UNIX seconds.
std::int64_t chromium_unix_seconds(std::int64_t micros) { return micros / 1'000'000 - 11'644'473'600; }

// From this version on, a value begins with the SHA-256 digest of its host_key.
constexpr int chromium_digest_version = 24;

std::vector<Row> chromium_rows(const Database& db, const ProfileShown& shown, const Wanted& wanted,
                               const fs::path& user_data) {
    if (!db.has_table("cookies") || !db.has_table("meta")) unknown_schema(shown, "没有 cookies 表或 meta 表");
    int version = 0;
    try {
        Statement v(db, "SELECT value FROM meta WHERE key = 'version'");
        if (v.step()) version = static_cast<int>(std::strtol(v.text(0).c_str(), nullptr, 10));
    } catch (const SqliteError& e) {
        unknown_schema(shown, e.what());
    }
    if (version <= 0) unknown_schema(shown, "meta 表中没有版本");
    const Filter filter = filter_for(wanted.domains, "host_key");
    std::optional<Statement> s;
    for (const char* secure : {"is_secure", "secure"}) {
        try {
            s.emplace(db, "SELECT host_key, name, value, encrypted_value, path, expires_utc, " + std::string(secure) +
                              " FROM cookies WHERE " + filter.where);
            break;
        } catch (const SqliteError& e) {
            if (std::string_view(secure) == "secure") unknown_schema(shown, e.what());
        }
    }
    for (std::size_t i = 0; i < filter.values.size(); ++i) s->bind(static_cast<int>(i + 1), filter.values[i]);
    ChromiumKeys keys(shown, user_data);
    std::vector<Row> rows;
    while (s->step()) {
        const std::int64_t expires = s->integer(5);
        const std::string host = s->text(0);
        if (!wanted_row(wanted, host, s->integer(6) != 0, chromium_unix_seconds(expires), expires != 0)) continue;
        std::string value = s->text(2);
        if (const std::string sealed = s->blob(3); value.empty() && !sealed.empty()) {
            value = keys.open(sealed);
            if (version >= chromium_digest_version) {
                if (value.size() < 32 || value.substr(0, 32) != crypt::sha256(host))
                    throw BrowserError(shown.text() +
                                       "中一个平台 Cookie 的内容与它的域名不符：请在该浏览器中重新登录平台后再试");
                value.erase(0, 32);
            }
        }
        rows.push_back({{s->text(1), std::move(value)}, ascii::lower(host), s->text(4)});
    }
    return rows;
}

}  // namespace

std::string ProfileShown::text() const { return std::string(kind.name) + " 的配置" + quoted(profile); }
std::string ProfileShown::developer() const { return std::string(kind.name) + " profile " + profile; }

const std::vector<BrowserKind>& browser_kinds() {
    static const std::vector<BrowserKind> kinds{
        {"firefox",
         "Firefox",
         Family::firefox,
         {{Base::home, ".mozilla/firefox"},
          {Base::home, "snap/firefox/common/.mozilla/firefox"},
          {Base::home, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
          {Base::app_data, "Mozilla/Firefox"}},
         "",
         ""},
        {"librewolf",
         "LibreWolf",
         Family::firefox,
         {{Base::home, ".librewolf"},
          {Base::home, ".var/app/io.gitlab.librewolf-community/.librewolf"},
          {Base::app_data, "librewolf"}},
         "",
         ""},
        {"waterfox", "Waterfox", Family::firefox, {{Base::home, ".waterfox"}, {Base::app_data, "Waterfox"}}, "", ""},
        {"chromium",
         "Chromium",
         Family::chromium,
         {{Base::config_home, "chromium"},
          {Base::home, "snap/chromium/common/chromium"},
          {Base::local_app_data, "Chromium/User Data"}},
         "chromium",
         "Chromium Safe Storage"},
        {"chrome",
         "Chrome",
         Family::chromium,
         {{Base::config_home, "google-chrome"}, {Base::local_app_data, "Google/Chrome/User Data"}},
         "chrome",
         "Chrome Safe Storage"},
        {"edge",
         "Edge",
         Family::chromium,
         {{Base::config_home, "microsoft-edge"}, {Base::local_app_data, "Microsoft/Edge/User Data"}},
         "microsoft-edge",
         "Microsoft Edge Safe Storage"},
        {"brave",
         "Brave",
         Family::chromium,
         {{Base::config_home, "BraveSoftware/Brave-Browser"},
          {Base::local_app_data, "BraveSoftware/Brave-Browser/User Data"}},
         "brave",
         "Brave Safe Storage"},
        {"vivaldi",
         "Vivaldi",
         Family::chromium,
         {{Base::config_home, "vivaldi"}, {Base::local_app_data, "Vivaldi/User Data"}},
         "vivaldi",
         "Vivaldi Safe Storage"},
    };
    return kinds;
}

std::string browser_words() {
    std::string out;
    for (const auto& k : browser_kinds()) out += (out.empty() ? "" : "、") + std::string(k.word);
    return out;
}

Choice parse_choice(std::string_view text) {
    const auto colon = text.find(':');
    const std::string word = ascii::lower(text.substr(0, colon));
    Choice c;
    for (const auto& k : browser_kinds())
        if (k.word == word) c.kind = &k;
    if (!c.kind)
        throw BrowserError("不认识的浏览器" + quoted(word) + "：可以写 " + browser_words() + "，其后可加 :配置名");
    if (colon != std::string_view::npos) {
        c.profile = std::string(text.substr(colon + 1));
        if (c.profile.empty()) throw BrowserError(std::string(c.kind->word) + ": 之后缺少配置名：不写冒号时用默认配置");
    }
    return c;
}

Places Places::from_environment() {
    const auto env = [](const char* name) -> fs::path {
        const char* v = std::getenv(name);
        return v && *v ? sys::path_from_text(v) : fs::path();
    };
    Places p;
#ifdef _WIN32
    p.app_data = env("APPDATA");
    p.local_app_data = env("LOCALAPPDATA");
    p.home = env("USERPROFILE");
#else
    p.home = env("HOME");
    p.config_home = env("XDG_CONFIG_HOME");
    if (p.config_home.empty() || !p.config_home.is_absolute())
        p.config_home = p.home.empty() ? fs::path() : p.home / ".config";
#endif
    return p;
}

std::string Found::cookie_string() const {
    std::string out;
    for (const auto& c : cookies) out += c.name + "=" + c.value + ";";
    return out;
}

Found read_cookies(const Choice& choice, const Places& places, const Wanted& wanted, const fs::path& temporary) {
    const BrowserKind& kind = *choice.kind;
    const fs::path folder = browser_folder(kind, places);
    const Profile profile = kind.family == Family::firefox ? firefox_profile(kind, folder, choice.profile)
                                                           : chromium_profile(kind, folder, choice.profile);
    const ProfileShown shown{kind, profile.shown};
    const fs::path database =
        kind.family == Family::firefox ? profile.folder / "cookies.sqlite" : chromium_cookie_file(profile.folder);
    dev::info("Reading the platform's cookies from " + sys::path_text(database));
    std::vector<Row> rows;
    {
        const Copy copy(temporary, database, shown);
        const Database db = open_copy(copy, shown);
        try {
            rows = kind.family == Family::firefox ? firefox_rows(db, shown, wanted)
                                                  : chromium_rows(db, shown, wanted, folder);
        } catch (const SqliteError& e) {
            dev::error("Cookie database of " + shown.developer() + " cannot be read: " + e.what());
            throw BrowserError(shown.text() + "的 Cookie 数据库无法读取（" + std::string(e.what()) +
                               "）：它可能已损坏；请关闭该浏览器后再试");
        }
    }
    Found found{std::string(kind.name), profile.shown, chosen(std::move(rows))};
    if (found.cookies.empty())
        throw BrowserError(shown.text() + "中没有平台的 Cookie（或都已过期）：请先在该浏览器中登录平台，然后再试");
    dev::info("Read " + std::to_string(found.cookies.size()) + " cookies of the platform from " + shown.developer());
    return found;
}

}  // namespace coursekit::browser
