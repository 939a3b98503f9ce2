// `restore`: a backup put in place of the course's database while no server
// runs on the batch, the database it replaces kept, and what that one held
// after the backup told, counted.
#include "served_batch.h"

#include "serve/course/store/record.h"
#include "serve/sqlite/sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Adds to the served batch what the restore tests share: where the course's database lies, how a
// backup is taken, and which files restore has set aside.
class restore_test : public served_batch_test {
  protected:
    fs::path database() const {
        return batch_ / "course.sqlite";
    }
    // Takes a backup with the tool into `file`.
    void back_up(const fs::path& file) {
        // A fatal failure in here returns from this helper only; the calling test is marked failed
        // but runs on, so its later failures may merely follow from this one.
        const run_result made = run_tool({"backup", batch_.string(), file.string()});
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }
    // Every file of the batch folder that names an earlier database.
    std::vector<std::string> replaced_files() const {
        // The folder is listed in no set order, and a write-ahead log kept beside its database
        // would be listed too, as its name begins the same way. A test that wants the database
        // itself has to pick it out.
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(batch_)) {
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the name begins with the prefix.
            if (entry.path().filename().string().rfind("course-replaced-", 0) == 0) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }
};

// The lines restore prints when it replaced a database, the backup's time
// and the kept file's name left as patterns.
std::regex restored_lines(const fs::path& batch, const std::string& backup,
                          const std::string& lacking) {
    // Puts a backslash before each character that means something in a pattern, so paths and plain
    // sentences match only themselves: "course.sqlite" becomes "course\.sqlite". In the
    // replacement, $& stands for the character matched.
    const auto quoted = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
    };
    // The name restore makes up holds a time, so only its shape is known here: eight digits, T,
    // six digits, Z, as in course-replaced-20270104T093000Z.sqlite.
    const std::string kept =
        quoted((batch / "course-replaced-").string()) + "[0-9]{8}T[0-9]{6}Z\\.sqlite";
    // The kept file's path is the first group, as the brackets in quoted text are escaped.
    // `lacking` goes in unquoted, so a caller can write \1 in it to demand the same path again,
    // but must escape its own plain text.
    return std::regex(
        quoted("restored " + (batch / "course.sqlite").string() + " from " + backup +
               ", a backup made ") +
        "[A-Z][a-z]{2} [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+01:00\n" +
        quoted("the database it replaced is kept as ") + "(" + kept + ")\n" + lacking +
        quoted("access codes renewed since the backup stay renewed: they are kept in " +
               (batch / "access_codes.csv").string() + ", which a restore leaves as it is\n"));
}

// The server has to stay held in `server` to the end of the test, since the refusal depends on it
// still running. The backup itself is taken while it runs, which the tool allows.
TEST_F(restore_test, is_refused_while_a_server_runs_on_the_batch_and_changes_nothing) {
    const auto server = start();
    const fs::path backup = path("backup.sqlite");
    back_up(backup);
    // Taken after the backup, so that the two snapshots differ only by what the refused restore
    // did.
    const auto before = folder_snapshot(batch_);
    const run_result refused = run_tool({"restore", batch_.string(), backup.string()});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.output, "");
    // Compared whole, so the line must name the batch, the address of the running server and the
    // signals that stop it, and nothing else may be printed.
    EXPECT_EQ(refused.errors, "login_gate_batch: " + batch_.string() +
                                  ": is served already, by the server at " + server->address() +
                                  "; stop that server (SIGINT or SIGTERM) before you restore a "
                                  "backup; nothing was restored\n");
    EXPECT_EQ(folder_snapshot(batch_), before);
}

// What came after the backup stays in the kept database, counted: the
// backup has the first sign-in, and nothing after it.
TEST_F(restore_test, keeps_the_database_it_replaces_and_counts_what_the_backup_lacks) {
    // Not const, as a second server is started into the same variable once the restore is done.
    auto server = start();
    auto client = server->client();
    ASSERT_FALSE(sign_in(*client, students_[0].id, students_[0].code).cookie.empty());
    const fs::path backup = path("backup.sqlite");
    // The first sign-in is already in the database here, so the backup holds it. The same student
    // signs in again below, and that counts as something the backup lacks.
    back_up(backup);
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, first, students_[0].password), 303);
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    // A wrong answer is recorded like a right one and is answered 303 as well. With the first
    // student's one hand-in, the second student's two make the 3 that restore must count; the two
    // sign-ins after the backup make its 2.
    ASSERT_EQ(hand_in(*client, second, "not the password"), 303);
    ASSERT_EQ(hand_in(*client, second, students_[1].password), 303);
    // The extension is given by the tool while the server runs, so the database has changes from
    // two processes to be counted.
    ASSERT_EQ(run_tool({"serve", "--extend", students_[1].id, "--due", "2099-01-15 23:59",
                        batch_.string()})
                  .exit_status,
              0);
    // Restore refuses while the server runs, so the test waits for its end and does not just send
    // the signal.
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    const course_record before = read_course_record(database().string());
    // Makes sure the three hand-ins are in the database before it is replaced; otherwise a wrong
    // count further down could come from the set-up and not from restore.
    ASSERT_EQ(before.hand_ins.size(), 3U);

    // Under umask 022 a file created with mode 0666 is readable by everyone (0644). The check for
    // owner-only permissions below can thus pass only if restore sets them itself, and not by a
    // strict umask inherited from the test run.
    child_process::setup usual_umask;
    usual_umask.umask = 022;
    const run_result restored =
        run_tool({"restore", batch_.string(), backup.string()}, usual_umask);
    EXPECT_EQ(restored.exit_status, 0) << restored.errors;
    // What restore tells goes to standard error, even when it succeeds.
    EXPECT_EQ(restored.output, "");
    std::smatch told;
    // The whole text must match, so no line may be missing or added. `told` points into
    // restored.errors and is good only as long as that string lives and is unchanged.
    ASSERT_TRUE(std::regex_match(
        restored.errors, told,
        restored_lines(batch_, backup.string(),
                       "the backup lacks what came after it: 3 hand-ins, 1 extension given, "
                       "changed or taken back, 2 sign-ins; they are in (\\1) "
                       "\\(login_gate_batch grade " +
                           std::regex_replace(batch_.string(), std::regex(R"([/.])"), R"(\$&)") +
                           " \\1 grades it\\)\n")))
        << restored.errors;
    const fs::path kept = told[1].str();
    // Exactly one file is set aside, the one named in the message, with no log or other file
    // beside it after a clean stop.
    EXPECT_EQ(replaced_files(), std::vector<std::string>{kept.filename().string()});

    // The backup's record is in place, the server's own again, private.
    const course_record now = read_course_record(database().string());
    // The three hand-ins and the extension all came after the backup, so the restored record has
    // none of them.
    EXPECT_TRUE(now.hand_ins.empty());
    EXPECT_TRUE(now.settings.extensions.empty());
    EXPECT_EQ(fs::status(database()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // An SQLite header keeps the application id in the four bytes from offset 68, so 72 bytes
    // reach just to its end. The bytes joined by | give 0 only if each of them is 0, which is the
    // id of a database that carries no mark.
    unsigned char header[72] = {};
    std::ifstream(database(), std::ios::binary).read(reinterpret_cast<char*>(header), 72);
    EXPECT_EQ(header[68] | header[69] | header[70] | header[71], 0) << "still marked a backup";
    // What it replaced, whole, hand-ins and extension.
    const course_record replaced = read_course_record(kept.string());
    // Fatal, because the next line reads the third element. That one is the last hand-in made, the
    // second student's right answer after the wrong one.
    ASSERT_EQ(replaced.hand_ins.size(), 3U);
    EXPECT_EQ(replaced.hand_ins[2].answer, students_[1].password);
    EXPECT_EQ(replaced.settings.extensions.count(students_[1].id), 1U);

    // The server starts on the restored database.
    server = start();
    // The restored file must also serve as a live database, not just be readable: a server has to
    // open it and come up.
    EXPECT_FALSE(server->address().empty());
}

// A server killed leaves its last hand-ins in the write-ahead log beside
// the database: the log goes with the database it belongs to, and is
// counted there; none of it is read into the backup put in place.
TEST_F(restore_test, keeps_the_write_ahead_log_with_the_database_it_replaces) {
    const auto server = start();
    const auto client = server->client();
    const fs::path backup = path("backup.sqlite");
    back_up(backup);
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, first, students_[0].password), 303);
    // SIGKILL leaves the process no chance to close its database. A clean close by the last
    // connection would fold the log into the database file and remove it, and the case would be
    // lost.
    server->send_signal(SIGKILL);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    // The rest of the test means something only if the log is really there, so its absence stops
    // the test here.
    ASSERT_TRUE(fs::exists(batch_ / "course.sqlite-wal"));

    const run_result restored = run_tool({"restore", batch_.string(), backup.string()});
    EXPECT_EQ(restored.exit_status, 0) << restored.errors;
    // One of each is told in the singular. The hand-in is counted although it may be in the log
    // alone, so the count has to read the log together with its database.
    EXPECT_NE(restored.errors.find("the backup lacks what came after it: 1 hand-in, 1 sign-in;"),
              std::string::npos)
        << restored.errors;
    const std::vector<std::string> kept = replaced_files();
    ASSERT_FALSE(kept.empty());
    // SQLite takes a file of this name beside the database for that database's own log, so an old
    // one must not stay beside the backup put in place.
    EXPECT_FALSE(fs::exists(batch_ / "course.sqlite-wal"));
    EXPECT_TRUE(read_course_record(database().string()).hand_ins.empty());
    // The database's name is the start of its log's name, and the shorter of two such strings
    // sorts first: "x.sqlite" comes before "x.sqlite-wal". The smallest name is therefore the
    // database, whatever order the folder was listed in.
    const fs::path replaced = batch_ / *std::min_element(kept.begin(), kept.end());
    // Reading the kept database finds the hand-in made just before the kill, which shows that the
    // log was moved under a name that still fits it.
    EXPECT_EQ(read_course_record(replaced.string()).hand_ins.size(), 1U);
}

TEST_F(restore_test, puts_the_backup_in_place_of_a_database_gone_with_its_disk) {
    auto server = start();
    const fs::path backup = path("backup.sqlite");
    back_up(backup);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    // Removed only after the server has ended, so the batch has no database and no process holds
    // the old one open.
    fs::remove(database());
    const run_result restored = run_tool({"restore", batch_.string(), backup.string()});
    EXPECT_EQ(restored.exit_status, 0) << restored.errors;
    // The search begins with a line break, so the sentence must start a line of its own after the
    // first one.
    EXPECT_NE(restored.errors.find("\nthere was no " + database().string() +
                                   " before: nothing was replaced, and nothing came after the "
                                   "backup that can be counted\n"),
              std::string::npos)
        << restored.errors;
    // With nothing to replace, no empty file may be left that looks like an earlier database.
    EXPECT_TRUE(replaced_files().empty());
    EXPECT_TRUE(read_course_record(database().string()).hand_ins.empty());
}

// Anything but a backup of this batch that backup made is refused in one
// line naming it, and the batch is left as it was.
struct not_a_backup_case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and no two cases may share one.
    const char* name;
    // Makes the BACKUP given, beside `backup`, a true one.
    std::function<fs::path(const fs::path& dir, const fs::path& backup)> make;
    const char* rule; // after "BACKUP: "

    // GoogleTest finds this function by the type of its argument. PrintToStringParamName turns
    // what it writes into the test's name, so it must write the name and nothing more.
    friend void PrintTo(const not_a_backup_case& test, std::ostream* out) {
        *out << test.name;
    }
};

// The fixture does not derive from TestWithParam, so the parameter is mixed in beside it; GetParam
// comes from the second base.
class restore_refuses_test : public restore_test,
                             public testing::WithParamInterface<not_a_backup_case> {};

// An SQLite database with `application_id`, and a hand-ins table.
fs::path sqlite_file(const fs::path& file, std::int32_t application_id) {
    const database_handle db(
        open_database(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    run(db.get(), file.string(),
        ("CREATE TABLE hand_ins (id INTEGER PRIMARY KEY, student_id TEXT); PRAGMA "
         "application_id = " +
         std::to_string(application_id))
            .c_str());
    return file;
}

// Each case starts from a true backup and a stopped server, so the only reason left to refuse is
// the file that `make` returns.
TEST_P(restore_refuses_test, anything_but_a_backup_of_the_batch) {
    auto server = start();
    const fs::path backup = path("backup.sqlite");
    back_up(backup);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    // Made before the snapshot is taken, so whatever `make` creates cannot show up as a change by
    // restore.
    const fs::path given = GetParam().make(path(""), backup);
    const auto before = folder_snapshot(batch_);
    const run_result refused = run_tool({"restore", batch_.string(), given.string()});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.output, "");
    // Each rule fills the middle of one fixed sentence, after the path given and before the
    // advice, so a rule has neither a full stop nor a line break.
    EXPECT_EQ(refused.errors,
              "login_gate_batch: " + given.string() + ": " + GetParam().rule +
                  "; give a backup of this batch that login_gate_batch backup made\n");
    EXPECT_EQ(folder_snapshot(batch_), before);
}

INSTANTIATE_TEST_SUITE_P(
    files, restore_refuses_test,
    testing::Values(
        not_a_backup_case{"a_folder",
                          [](const fs::path& dir, const fs::path&) {
                              fs::create_directory(dir / "backups");
                              return dir / "backups";
                          },
                          "is a folder, not a backup made by login_gate_batch backup"},
        not_a_backup_case{"a_named_pipe",
                          [](const fs::path& dir, const fs::path&) {
                              ::mkfifo((dir / "pipe").c_str(), 0600);
                              // Nothing ever writes to this pipe. Opening it to read would wait
                              // for a writer without end, so it has to be told by its kind before
                              // it is opened.
                              return dir / "pipe";
                          },
                          "is a named pipe, not a backup made by login_gate_batch backup"},
        not_a_backup_case{"another_programs_sqlite_file",
                          [](const fs::path& dir, const fs::path&) {
                              // It has a hand_ins table, so the table alone must not pass for a
                              // backup; the foreign application id decides.
                              return sqlite_file(dir / "other.sqlite", 0x12345678);
                          },
                          "is not a backup made by login_gate_batch backup (another SQLite "
                          "database)"},
        not_a_backup_case{"an_unmarked_course_database",
                          [](const fs::path& dir, const fs::path&) {
                              // An application id of 0 is what SQLite gives a database that never
                              // set one. Neither the file's name nor its table makes up for the
                              // missing mark.
                              return sqlite_file(dir / "course.sqlite", 0);
                          },
                          "is not a backup made by login_gate_batch backup (another SQLite "
                          "database)"},
        not_a_backup_case{"a_class_list",
                          [](const fs::path& dir, const fs::path&) {
                              // The stream is a temporary, so the file is written out and closed
                              // by the end of this statement, before restore reads it.
                              std::ofstream(dir / "roster.csv") << "student_id\n20270001\n";
                              return dir / "roster.csv";
                          },
                          "is not a backup made by login_gate_batch backup (not an SQLite "
                          "database)"},
        not_a_backup_case{"a_backup_of_another_batch",
                          [](const fs::path& dir, const fs::path& backup) {
                              const fs::path other = dir / "other-backup.sqlite";
                              // Copying a true backup keeps its mark, so this case gets past the
                              // check of the application id and is refused for its contents.
                              fs::copy_file(backup, other);
                              const database_handle db(
                                  open_database(other.string(), SQLITE_OPEN_READWRITE));
                              // The backup was taken before anyone handed in, so this row is the
                              // only one, and its student is the one the message must name.
                              run(db.get(), other.string(),
                                  "INSERT INTO hand_ins (student_id, answer, correct, at) "
                                  "VALUES ('99990001', 'x', 0, '2027-01-01T00:00:00Z')");
                              return other;
                          },
                          "holds hand-ins of 99990001, who has no set in the batch, so it is the "
                          "backup of another batch"},
        not_a_backup_case{"a_backup_without_its_hand_ins",
                          [](const fs::path& dir, const fs::path& backup) {
                              const fs::path other = dir / "no-hand-ins.sqlite";
                              fs::copy_file(backup, other);
                              const database_handle db(
                                  open_database(other.string(), SQLITE_OPEN_READWRITE));
                              // Dropping the table leaves the application id in the header as it
                              // was: the file is still marked a backup, but has no record to
                              // restore.
                              run(db.get(), other.string(), "DROP TABLE hand_ins");
                              return other;
                          },
                          "holds no course server's record (no hand-ins table)"}),
    testing::PrintToStringParamName());

} // namespace
