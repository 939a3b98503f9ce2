// The SQLite wrapper every store writes through: a step that fails is a
// refusal naming the file, whatever the failure, so that no commit follows
// a row that was not written; and a database opened waits for another
// writer instead of failing at once.
#include "tools/tool_process.h"

#include "base/refusal.h"
#include "serve/sqlite/sqlite.h"

#include <sys/resource.h>

#include <csignal>
#include <functional>

namespace fs = std::filesystem;

namespace {

class sqlite_wrapper : public tool_workspace {
  protected:
    database_handle open(const fs::path& file) const {
        return database_handle(
            open_database(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    }
};

// How a step is made to fail, with the result code SQLite gives it.
struct failing_step {
    const char* name;
    int code;
    // Readies `db` (of `file`) so that the next insert of a large row fails;
    // returns what undoes it, run once the step has been tried.
    std::function<std::function<void()>(sqlite3* db, const fs::path& file)> arrange;

    friend void PrintTo(const failing_step& test, std::ostream* out) {
        *out << test.name;
    }
};

class sqlite_step_fails : public sqlite_wrapper,
                          public testing::WithParamInterface<failing_step> {};

TEST_P(sqlite_step_fails, is_a_refusal_naming_the_file) {
    const fs::path file = path("course.sqlite");
    const database_handle db = open(file);
    run(db.get(), file.string(), "CREATE TABLE hand_ins (answer TEXT)");
    const std::function<void()> undo = GetParam().arrange(db.get(), file);
    statement insert(db.get(), file.string(), "INSERT INTO hand_ins (answer) VALUES (?)",
                     {std::string(1 << 20, 'x')});
    std::string told;
    try {
        insert.step();
    } catch (const refusal& error) {
        told = error.what();
    }
    undo();
    EXPECT_EQ(sqlite3_extended_errcode(db.get()) & 0xff, GetParam().code)
        << sqlite3_errmsg(db.get());
    EXPECT_EQ(told.rfind(file.string() + ": ", 0), 0U) << "not refused, or not naming it: " << told;
    statement count(db.get(), file.string(), "SELECT count(*) FROM hand_ins", {});
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.number(0), 0) << "the row that failed is not there";
}

INSTANTIATE_TEST_SUITE_P(failures, sqlite_step_fails,
                         testing::Values(
                             // The database may grow no more: as a full disk.
                             failing_step{"full", SQLITE_FULL,
                                          [](sqlite3* db, const fs::path& file) {
                                              run(db, file.string(), "PRAGMA max_page_count = 3");
                                              return [] {};
                                          }},
                             // A write the system refuses (here: past the file-size limit).
                             failing_step{"io_error", SQLITE_IOERR,
                                          [](sqlite3*, const fs::path& file) {
                                              const auto previous = std::signal(SIGXFSZ, SIG_IGN);
                                              rlimit limit{};
                                              ::getrlimit(RLIMIT_FSIZE, &limit);
                                              const rlimit was = limit;
                                              limit.rlim_cur = fs::file_size(file) + 4096;
                                              ::setrlimit(RLIMIT_FSIZE, &limit);
                                              return std::function<void()>([was, previous] {
                                                  ::setrlimit(RLIMIT_FSIZE, &was);
                                                  std::signal(SIGXFSZ, previous);
                                              });
                                          }},
                             // Another connection holds the write lock, and this one waits no more.
                             failing_step{"busy", SQLITE_BUSY,
                                          [](sqlite3* db, const fs::path& file) {
                                              auto other =
                                                  std::make_shared<database_handle>(open_database(
                                                      file.string(), SQLITE_OPEN_READWRITE));
                                              run(other->get(), file.string(), "BEGIN IMMEDIATE");
                                              sqlite3_busy_timeout(db, 0);
                                              return std::function<void()>([other, file] {
                                                  run(other->get(), file.string(), "ROLLBACK");
                                              });
                                          }}),
                         testing::PrintToStringParamName());

// A writer that holds the database for a moment holds up the next one for
// as long, up to 5 s, instead of failing it at once.
TEST_F(sqlite_wrapper, waits_five_seconds_for_another_writer) {
    const fs::path file = path("course.sqlite");
    const database_handle db = open(file);
    statement timeout(db.get(), file.string(), "PRAGMA busy_timeout", {});
    ASSERT_TRUE(timeout.step());
    EXPECT_EQ(timeout.number(0), 5000);
}

} // namespace
