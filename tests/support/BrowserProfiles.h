// Browser profiles as the browsers leave them, for the tests of the browser sign-in: real SQLite
// cookie databases with the browsers' schemas, values sealed the browsers' way.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit::test {

struct StoredCookie {
    std::string host;  // ".demo.localhost" for a domain cookie, "space.demo.localhost" for one host
    std::string name, value;
    std::int64_t expires = 0;  // UNIX seconds; 0: a session cookie
    bool secure = true;
    std::string path = "/";
};

// The name=value pairs of a Cookie header, as a browser's store holds them one by one.
struct CookiePair {
    std::string name, value;
};
std::vector<CookiePair> cookie_pairs(std::string_view cookie_header);

// A year from now, and a day ago.
std::int64_t later();
std::int64_t earlier();

// An open database of the test's own, closed when it goes.
class SqliteDb {
public:
    explicit SqliteDb(const std::filesystem::path& file);
    void exec(const std::string& sql) const;
    sqlite3* get() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// Firefox: cookies.sqlite with moz_cookies, in `profile` (made).
void write_firefox_cookies(const std::filesystem::path& profile, const std::vector<StoredCookie>& cookies);
// Adds rows to an open Firefox database.
void insert_firefox_cookies(const SqliteDb& db, const std::vector<StoredCookie>& cookies);

// How a Chromium-family browser sealed its values.
enum class ChromiumSeal { v10_linux, v11_linux, v10_windows };

struct ChromiumStore {
    int meta_version = 24;  // 24 and later put the host's SHA-256 digest before the value
    ChromiumSeal seal = ChromiumSeal::v10_linux;
    std::string key;  // v11: the keyring's password; v10 on Windows: the 32-byte AES key
};

// The profile's Cookies database (the folder is made).
void write_chromium_cookies(const std::filesystem::path& profile, const ChromiumStore& store,
                            const std::vector<StoredCookie>& cookies);

// The value as the store seals it (without a digest when `host` is empty).
std::string chromium_sealed(const ChromiumStore& store, const std::string& host, const std::string& value);

// Every file below `folder` with its bytes: a profile must be the same after it was read.
std::vector<std::pair<std::string, std::string>> folder_contents(const std::filesystem::path& folder);

}  // namespace coursekit::test
