#include "BrowserProfiles.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/gcm.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace coursekit::test {
namespace {

namespace fs = std::filesystem;

const std::uint8_t* u8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string key_from(const std::string& password) {
    std::string key(16, '\0');
    const std::string salt = "saltysalt";
    pbkdf2_hmac_sha1(password.size(), u8(password), 1, salt.size(), u8(salt), key.size(),
                     reinterpret_cast<std::uint8_t*>(key.data()));
    return key;
}

std::string cbc(const std::string& key, std::string plain) {
    const std::size_t pad = 16 - plain.size() % 16;
    plain.append(pad, static_cast<char>(pad));
    aes128_ctx ctx{};
    aes128_set_encrypt_key(&ctx, u8(key));
    std::uint8_t iv[16];
    std::fill(std::begin(iv), std::end(iv), ' ');
    std::string out(plain.size(), '\0');
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, iv, plain.size(),
                reinterpret_cast<std::uint8_t*>(out.data()), u8(plain));
    return out;
}

std::string gcm(const std::string& key, const std::string& plain) {
    const std::string nonce = "twelve-bytes";
    gcm_aes256_ctx ctx{};
    gcm_aes256_set_key(&ctx, u8(key));
    gcm_aes256_set_iv(&ctx, nonce.size(), u8(nonce));
    std::string body(plain.size(), '\0');
    gcm_aes256_encrypt(&ctx, plain.size(), reinterpret_cast<std::uint8_t*>(body.data()), u8(plain));
    std::string tag(GCM_DIGEST_SIZE, '\0');
    gcm_aes256_digest(&ctx, tag.size(), reinterpret_cast<std::uint8_t*>(tag.data()));
    return nonce + body + tag;
}

std::string sha256_of(const std::string& text) {
    sha256_ctx ctx{};
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), u8(text));
    std::string d(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&ctx, d.size(), reinterpret_cast<std::uint8_t*>(d.data()));
    return d;
}

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

Stmt prepare(const SqliteDb& db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db.get()));
    return Stmt(raw);
}

void done(const SqliteDb& db, sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db.get()));
}

// Chromium counts microseconds since 1601.
std::int64_t chromium_time(std::int64_t unix_seconds) {
    return unix_seconds == 0 ? 0 : (unix_seconds + 11'644'473'600LL) * 1'000'000;
}

}  // namespace

std::vector<CookiePair> cookie_pairs(std::string_view header) {
    std::vector<CookiePair> out;
    auto trimmed = [](std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return t;
    };
    for (std::size_t start = 0; start <= header.size();) {
        const auto semi = std::min(header.find(';', start), header.size());
        const std::string_view pair = trimmed(header.substr(start, semi - start));
        start = semi + 1;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        out.push_back({std::string(trimmed(pair.substr(0, eq))), std::string(trimmed(pair.substr(eq + 1)))});
    }
    return out;
}

std::int64_t later() { return std::time(nullptr) + 365 * 86400; }
std::int64_t earlier() { return std::time(nullptr) - 86400; }

SqliteDb::SqliteDb(const fs::path& file) {
    sqlite3* raw = nullptr;
    const auto name = file.u8string();  // SQLite takes UTF-8 names, on Windows too
    const int rc = sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &raw);
    db_.reset(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
}

void SqliteDb::exec(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string what = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("sqlite: " + what + " in " + sql);
    }
}

// The columns of Firefox's moz_cookies (schema version 12 and later).
void write_firefox_cookies(const fs::path& profile, const std::vector<StoredCookie>& cookies) {
    fs::create_directories(profile);
    const SqliteDb db(profile / "cookies.sqlite");
    db.exec("PRAGMA user_version = 12");
    db.exec(
        "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
        "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure "
        "INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite "
        "INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT moz_uniqueid UNIQUE (name, host, path, "
        "originAttributes))");
    insert_firefox_cookies(db, cookies);
}

void insert_firefox_cookies(const SqliteDb& db, const std::vector<StoredCookie>& cookies) {
    const auto s = prepare(db,
                           "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, "
                           "isSecure, isHttpOnly) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, ?6, 1)");
    for (const auto& c : cookies) {
        sqlite3_reset(s.get());
        sqlite3_bind_text(s.get(), 1, c.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 2, c.value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 3, c.host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 4, c.path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s.get(), 5, c.expires == 0 ? later() : c.expires);
        sqlite3_bind_int(s.get(), 6, c.secure ? 1 : 0);
        done(db, s.get());
    }
}

std::string chromium_sealed(const ChromiumStore& store, const std::string& host, const std::string& value) {
    const std::string plain = (store.meta_version >= 24 && !host.empty() ? sha256_of(host) : "") + value;
    switch (store.seal) {
        case ChromiumSeal::v10_linux: return "v10" + cbc(key_from("peanuts"), plain);
        case ChromiumSeal::v11_linux: return "v11" + cbc(key_from(store.key), plain);
        case ChromiumSeal::v10_windows: return "v10" + gcm(store.key, plain);
    }
    return {};
}

// The columns of Chromium's cookies table as versions 18 to 24 have it.
void write_chromium_cookies(const fs::path& profile, const ChromiumStore& store,
                            const std::vector<StoredCookie>& cookies) {
    fs::create_directories(profile);
    const SqliteDb db(profile / "Cookies");
    db.exec("CREATE TABLE meta (key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
    db.exec("INSERT INTO meta VALUES ('version', '" + std::to_string(store.meta_version) +
            "'), ('last_compatible_version', '18')");
    db.exec(
        "CREATE TABLE cookies (creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT NOT "
        "NULL, name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL, path TEXT NOT NULL, "
        "expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, last_access_utc "
        "INTEGER NOT NULL, has_expires INTEGER NOT NULL, is_persistent INTEGER NOT NULL, priority INTEGER NOT NULL, "
        "samesite INTEGER NOT NULL, source_scheme INTEGER NOT NULL, source_port INTEGER NOT NULL, last_update_utc "
        "INTEGER NOT NULL)");
    const auto s = prepare(db,
                           "INSERT INTO cookies VALUES (?1, ?2, '', ?3, '', ?4, ?5, ?6, ?7, 1, 0, ?8, ?8, 1, 0, 2, "
                           "443, 0)");
    std::int64_t created = 13'300'000'000'000'000;
    for (const auto& c : cookies) {
        const std::string sealed = chromium_sealed(store, c.host, c.value);
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, created++);
        sqlite3_bind_text(s.get(), 2, c.host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s.get(), 4, sealed.data(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 5, c.path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s.get(), 6, chromium_time(c.expires));
        sqlite3_bind_int(s.get(), 7, c.secure ? 1 : 0);
        sqlite3_bind_int(s.get(), 8, c.expires != 0 ? 1 : 0);
        done(db, s.get());
    }
}

std::vector<std::pair<std::string, std::string>> folder_contents(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const auto name = fs::relative(entry.path(), folder).u8string();
        out.emplace_back(std::string(name.begin(), name.end()), bytes.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace coursekit::test
