// A backup of a database the server has open in WAL mode, in process: one
// file that stands alone (no write-ahead log beside it, the rows the log
// held inside it), marked as a backup, and private. And backup --keep's
// backups, named by their batch.
#include "serve/course/store/record.h"
#include "serve/course/store/store.h"
#include "served_batch.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void run_sql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << ": " << sql;
}

TEST(backup_copy, stands_alone_with_every_row_marked_as_a_backup_and_private) {
    const fs::path dir =
        fs::temp_directory_path() / ("login_gate_backup_copy_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path database = dir / "course.sqlite";
    const fs::path copy = dir / "backup.sqlite";
    sqlite3* open = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &open), SQLITE_OK);
    // Held open, as the server holds it: the rows stay in its write-ahead log.
    run_sql(open, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                  "CREATE TABLE hand_ins (answer TEXT); INSERT INTO hand_ins VALUES ('one'), "
                  "('two')");
    ASSERT_TRUE(fs::exists(dir / "course.sqlite-wal"));

    back_up_course_database(database.string(), copy);
    sqlite3_close(open);

    std::ifstream in(copy, std::ios::binary);
    const std::string header((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_GE(header.size(), 100U);
    // Bytes 18 and 19: 1 for a database with a rollback journal, 2 for WAL,
    // whose rows may be in a -wal file that a copy of the one file lacks.
    EXPECT_EQ(header[18], 1);
    EXPECT_EQ(header[19], 1);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(header[at]); };
    EXPECT_EQ(static_cast<std::int32_t>(std::uint32_t{byte(68)} << 24 |
                                        std::uint32_t{byte(69)} << 16 |
                                        std::uint32_t{byte(70)} << 8 | byte(71)),
              course_backup_application_id);
    EXPECT_FALSE(fs::exists(dir / "backup.sqlite-wal"));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::rename(copy, dir / "alone.sqlite");
    sqlite3* restored = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((dir / "alone.sqlite").c_str(), &restored, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(restored, "SELECT COUNT(*) FROM hand_ins", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    sqlite3_finalize(count);
    sqlite3_close(restored);
    fs::remove_all(dir);
}

using backup_keep = served_batch_test;

// backup --keep names each backup by the batch's folder, given with a
// trailing slash or not, and keeps as many of them as it is told, the
// newest.
TEST_F(backup_keep, names_the_backups_by_the_batchs_folder_however_it_is_given) {
    { const course_store made(batch_ / "course.sqlite"); } // as the server makes it
    for (const std::string& given :
         {batch_.string() + "/", batch_.string(), batch_.string() + "/"}) {
        const run_result made =
            run_tool({"backup", "--keep", "2", given, path("backups").string()});
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }
    std::vector<std::string> kept;
    for (const fs::directory_entry& each : fs::directory_iterator(path("backups"))) {
        kept.push_back(each.path().filename().string());
    }
    EXPECT_EQ(kept.size(), 2U) << "the oldest of the three removed";
    const std::regex named(R"(batch-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?\.sqlite)");
    for (const std::string& each : kept) {
        EXPECT_TRUE(std::regex_match(each, named)) << each;
    }
}

} // namespace
