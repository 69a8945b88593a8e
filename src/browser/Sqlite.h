// SQLite's C API as the cookie readers use it: one database opened read-only, statements that
// are stepped row by row, each owned so that nothing is left open on any way out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace coursekit::browser {

// A failure of SQLite's: its result code and its own text.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class Database {
public:
    // Read-only, no mutex, no shared cache; SqliteError when it cannot be opened or is no
    // database at all.
    static Database open_read_only(const std::filesystem::path& file);
    sqlite3* get() const { return db_.get(); }
    bool has_table(std::string_view name) const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
public:
    // SqliteError when SQLite refuses the text (a column or table the schema does not have).
    Statement(const Database& db, std::string_view sql);
    void bind(int index, std::string_view text);
    // The next row: true while there is one.
    bool step();
    std::string text(int column) const;
    std::string blob(int column) const;
    std::int64_t integer(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace coursekit::browser
