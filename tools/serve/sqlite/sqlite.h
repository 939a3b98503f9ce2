#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// SQLite as the stores use it: every failure a refusal that names the file.

// A statement with its text parameters bound in order.
class statement {
  public:
    statement(sqlite3* db, const std::string& file, const char* sql,
              std::initializer_list<std::string_view> texts);
    void bind(int index, std::int64_t value);
    // Whether a row came; throws refusal on failure.
    bool step();
    std::string text(int column) const;
    std::int64_t number(int column) const;

  private:
    void check(int code) const;

    sqlite3* db_;
    std::string file_;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt_;
};

// Runs `sql`, one statement or more, on the database `file`.
void run(sqlite3* db, const std::string& file, const char* sql);

// Whether the database has `table` (one kept before it may lack it).
bool has_table(sqlite3* db, const std::string& file, const char* table);

// Whether `table` of the database has `column`.
bool has_column(sqlite3* db, const std::string& file, const char* table, const char* column);
// A column a store added to a table since its first databases, declared
// as `declaration`; and each of `added`, added where a database kept
// before it lacks it.
struct added_column {
    const char* table;
    const char* column;
    const char* declaration;
};
void add_columns_if_missing(sqlite3* db, const std::string& file,
                            std::initializer_list<added_column> added);

// An open database that closes itself.
using database_handle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// The database `file`, opened with `flags`; waits for another writer up to
// 5 s.
database_handle open_database(const std::string& file, int flags);
