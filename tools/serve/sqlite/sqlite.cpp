/*
 * Turns SQLite's error codes into thrown refusals that begin with the file's name. A statement is
 * prepared and given its texts when it is made, takes integers through bind, and is then stepped;
 * its columns are read after a step that returned true. The schema helpers build on this:
 * add_columns_if_missing asks has_column and alters the table through run.
 */
#include "serve/sqlite/sqlite.h"

#include "base/refusal.h"

statement::statement(sqlite3* db, const std::string& file, const char* sql,
                     std::initializer_list<std::string_view> texts)
    : db_(db), file_(file), stmt_(nullptr, sqlite3_finalize) {
    sqlite3_stmt* made = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &made, nullptr));
    // stmt_ owns the statement before any text is bound, so it is finalized even if a bind below
    // throws out of the constructor.
    stmt_.reset(made);
    // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy each text, so the views need
    // not outlive the constructor.
    int index = 1;
    for (std::string_view text : texts) {
        check(sqlite3_bind_text(made, index++, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
    }
}

void statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_.get(), index, value));
}

bool statement::step() {
    const int code = sqlite3_step(stmt_.get());
    // Both codes differ from SQLITE_OK, so check would throw on them too.
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
        check(code);
    }
    return code == SQLITE_ROW;
}

std::string statement::text(int column) const {
    // The text is asked for before its byte count, so that the count is of the UTF-8 form. A NULL
    // column reads as an empty string.
    const unsigned char* value = sqlite3_column_text(stmt_.get(), column);
    return value == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(value),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::int64_t statement::number(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

void statement::check(int code) const {
    if (code != SQLITE_OK) {
        throw refusal(file_ + ": " + sqlite3_errmsg(db_) +
                      "; check that the disk has room and the file is yours");
    }
}

bool has_table(sqlite3* db, const std::string& file, const char* table) {
    statement has(db, file, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                  {table});
    return has.step();
}

bool has_column(sqlite3* db, const std::string& file, const char* table, const char* column) {
    statement has(db, file, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column});
    return has.step();
}

void add_columns_if_missing(sqlite3* db, const std::string& file,
                            std::initializer_list<added_column> added) {
    for (const added_column& each : added) {
        if (!has_column(db, file, each.table, each.column)) {
            // Names cannot be bound as parameters here, so the parts are joined unescaped and must
            // be fixed texts of the program.
            run(db, file,
                (std::string("ALTER TABLE ") + each.table + " ADD COLUMN " + each.column + " " +
                 each.declaration)
                    .c_str());
        }
    }
}

void run(sqlite3* db, const std::string& file, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied first, since the message is SQLite's memory and is freed next.
        const std::string why = message ? message : "failed";
        sqlite3_free(message);
        throw refusal(file + ": " + why + "; check that it is the course server's database");
    }
}

database_handle open_database(const std::string& file, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and has to be
        // closed.
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw refusal(file + ": cannot be opened: " + why);
    }
    database_handle opened(db, sqlite3_close);
    sqlite3_busy_timeout(db, 5000);
    return opened;
}
