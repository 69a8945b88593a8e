#include "Sqlite.h"

#include "system/PathText.h"

#include <sqlite3.h>

namespace coursekit::browser {

void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Database Database::open_read_only(const std::filesystem::path& file) {
    Database d;
    sqlite3* raw = nullptr;
    const std::string name = sys::path_text(file);  // SQLite takes UTF-8 names on Windows too
    const int rc = sqlite3_open_v2(name.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
    d.db_.reset(raw);  // a handle comes back even when opening failed
    if (rc != SQLITE_OK) throw SqliteError(rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // Opening reads nothing yet: this first read tells a database from another file.
    char* error = nullptr;
    const int check = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error);
    const std::string text = error ? error : sqlite3_errstr(check);
    sqlite3_free(error);
    if (check != SQLITE_OK) throw SqliteError(check, text);
    return d;
}

bool Database::has_table(std::string_view name) const {
    Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.bind(1, name);
    return s.step();
}

Statement::Statement(const Database& db, std::string_view sql) : db_(db.get()) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    statement_.reset(raw);
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db_));
}

void Statement::bind(int index, std::string_view text) {
    const int rc =
        sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db_));
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError(rc, sqlite3_errmsg(db_));
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(statement_.get(), column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
             : std::string();
}

std::string Statement::blob(int column) const {
    const void* p = sqlite3_column_blob(statement_.get(), column);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
             : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

}  // namespace coursekit::browser
