// A hand-in answered as handed in is on the disk: its flush comes before the
// answer; a commit that fails is answered as not handed in and costs the
// student no turn; a database removed under the server takes no hand-in.
#include "course_server.h"
#include "files/csv.h"
#include "serve/course/base/limits.h"
#include "serve/course/store/store.h"
#include "serve/footing/bounds.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs the course server as a process on a small batch and checks that a hand-in answered with 303
// can be read back from the database file. The server tests share one path: start a server, sign
// in as a student, post answers over HTTP, then compare the statuses with what the grade tool
// finds or with the server's log. Faults come from outside the server: strace watches or fails its
// flushes, its database file is renamed away, or the backup tool copies it while answers arrive. A
// server is ended with SIGTERM before its trace is read, so that the trace is complete.
class acknowledged_means_kept : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
    }
    std::unique_ptr<course_server> start(const std::vector<std::string>& wrapper = {}) {
        // Each server writes to the same log path, so a test that starts two reads the lines of
        // the last one alone.
        fs::remove(log_); // its first line is the new server's address
        auto server =
            std::make_unique<course_server>(batch_, log_, std::vector<std::string>{}, wrapper);
        // An EXPECT, since gtest's ASSERT macros return without a value and this function returns
        // one. A server that gave no address is therefore still handed to the caller, with its log
        // in the failure message.
        EXPECT_FALSE(server->address().empty()) << read_file(log_);
        return server;
    }
    // The answers graded from the database `file`: "ID,answer" each.
    std::vector<std::string> recorded(const fs::path& file = {}) {
        // An empty `file`, the default, stands for the batch's own course.sqlite. Grading runs as
        // a separate process, so what it finds comes from the file and not from the memory of the
        // server under test.
        const run_result graded =
            run_tool({"grade", "--show-answers", batch_.string(),
                      (file.empty() ? batch_ / "course.sqlite" : file).string()});
        EXPECT_EQ(graded.exit_status, 0) << graded.errors;
        std::vector<std::string> answers;
        const std::vector<csv_record> rows = read_csv_table(graded.output);
        // Row 0 is the header. Of the others, the first field is the student's ID and the last the
        // answer that --show-answers adds; a row with an empty last field is left out. The order
        // of the rows is kept, and tests that compare whole vectors rely on it: two hand-ins of
        // one student give "ID,first" and then "ID,second".
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (!rows[i].fields.back().empty()) {
                answers.push_back(rows[i].fields.front() + "," + rows[i].fields.back());
            }
        }
        return answers;
    }

    fs::path batch_ = path("batch");
    fs::path log_ = path("server.log");
    // Filled by SetUp. The tests use entries 0 and 1, so the small class list must name at least
    // two students.
    std::vector<student_of_batch> students_;
};

TEST_F(acknowledged_means_kept, flushes_a_hand_in_before_it_answers) {
    const fs::path trace = path("trace.txt");
    // With -y strace prints the path beside each file descriptor, which the search for
    // "course.sqlite-wal>" below needs. With -s 4096 it prints up to 4096 bytes of a buffer
    // instead of its default 32, so request lines and status lines can be found. The calls listed
    // cover several ways to read and write a socket, so the test does not hang on which of them
    // the server uses.
    const auto server = start(traced_by_strace(
        {"-y", "-s", "4096", "-o", trace.string(), "-e",
         "trace=fdatasync,fsync,recvmsg,recvfrom,read,sendmsg,sendto,write,writev"}));
    const auto client = server->client();
    const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, student, students_[0].password), 303);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));

    // Each call as strace shows it when it returns: a call cut in two by
    // another thread's shows its result on the line that resumes it.
    std::istringstream lines(read_file(trace));
    std::string line;
    // The states go forward one step at a time, and the else-if chain lets a line make one step at
    // most. A 303 sent before the hand-in's request is read, such as one for an earlier request,
    // finds the state still at `before` and is passed over.
    enum { before, read, flushed, answered } seen = before;
    while (std::getline(lines, line) && seen != answered) {
        if (seen == before && line.find("POST /student/answers") != std::string::npos) {
            seen = read;
        } else if (seen == read && line.find("sync(") == std::string::npos &&
                   line.find("\"HTTP/1.1 303 ") != std::string::npos) {
            // A 303 while the state is `read` means that no successful flush of the log was seen
            // after the request came in. FAIL leaves the test here, so the line shown is the
            // answer that came too early.
            FAIL() << "answered before any flush:\n" << line;
        } else if (seen == read && line.find("course.sqlite-wal>") != std::string::npos &&
                   line.find("sync") != std::string::npos &&
                   line.find("= 0") != std::string::npos) {
            // A line such as "fdatasync(9</batch/course.sqlite-wal>) = 0" meets all three
            // conditions. A flush that failed shows "= -1" and does not move the state.
            seen = flushed;
        } else if (seen == flushed && line.find("\"HTTP/1.1 303 ") != std::string::npos) {
            seen = answered;
        }
    }
    // A failure prints the state as a number: 0 when the request was not found in the trace, 1
    // when it was read and no flush followed, 2 when the flush was seen but no 303 after it.
    EXPECT_EQ(seen, answered) << "the hand-in read, its log flushed, then the answer";
}

TEST_F(acknowledged_means_kept, answers_a_failed_commit_as_not_handed_in_and_takes_the_next) {
    // The result is not kept, so this server object is destroyed at the end of the statement,
    // before the next one starts on the same database. Without this run the injected error could
    // strike the making of the database instead of a hand-in.
    start(); // the database made before, with no flush left to come
    // The first flush on each thread fails, as a failing disk's would:
    // strace counts calls thread by thread.
    const auto server = start(traced_by_strace(
        {"-o", "/dev/null", "-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=1"}));
    const auto client = server->client();
    const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
    // The server's own limit, under strace as a process of its own: its
    // settings' defaults.
    const int limit = static_cast<int>(course_limits{}.hand_ins_per_window);
    int failed = 0;
    int taken = 0;
    // A thread's first flush is the one that fails, so there can be at most one failure for each
    // answering thread. One failure more than that ends the loop, which would otherwise run on
    // against a server that refuses everything, and the check of `taken` then reports it.
    while (taken < limit && failed <= static_cast<int>(footing_bounds{}.answering_threads)) {
        // Posted directly and not through hand_in, because the body is checked as well as the
        // status. The text is numbered by `taken`, so a refused answer is sent again unchanged:
        // "try-0" refused, "try-0" taken, then "try-1". A refused answer that was kept all the
        // same would show up as a duplicate in the comparison below.
        const httplib::Result answered =
            client->Post("/student/answers", {{"Cookie", student.cookie}},
                         httplib::Params{{"form_token", student.form_token},
                                         {"answer", "try-" + std::to_string(taken)}});
        ASSERT_TRUE(answered) << read_file(log_);
        if (answered->status == 303) {
            ++taken;
            continue;
        }
        ++failed;
        EXPECT_EQ(answered->status, 503);
        EXPECT_NE(answered->body.find("Your answer was not handed in: the server could not keep "
                                      "it. Try again in a minute; if this page comes back, tell "
                                      "your instructor."),
                  std::string::npos)
            << answered->body;
    }
    // Without a single failure the remaining checks would pass and prove nothing about failed
    // commits.
    EXPECT_GE(failed, 1) << "no flush failed";
    EXPECT_EQ(taken, limit) << "the " << failed << " that failed cost no turn";
    // Exactly `limit` answers were taken although more were sent, and the next one is turned away.
    // Together the two checks show that a taken hand-in uses up a turn and a refused one does not.
    EXPECT_EQ(hand_in(*client, student, "one too many"), 429);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    const std::vector<std::string> answers = recorded();
    std::vector<std::string> expected;
    for (int i = 0; i < limit; ++i) {
        expected.push_back(students_[0].id + ",try-" + std::to_string(i));
    }
    EXPECT_EQ(answers, expected) << "those answered as handed in, and no other";
    EXPECT_NE(read_file(log_).find("a hand-in was refused: " + (batch_ / "course.sqlite").string() +
                                   ": disk I/O error"),
              std::string::npos);
}

// Both passes use the same batch and database. In the second, a file with the same name and
// contents stands in the old one's place, so a server that merely checked whether the path exists
// would take the hand-in.
TEST_F(acknowledged_means_kept, refuses_hand_ins_once_its_database_is_removed_and_says_so) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        const auto server = start();
        const auto client = server->client();
        const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
        ASSERT_EQ(hand_in(*client, student, "kept"), 303);
        const fs::path database = batch_ / "course.sqlite";
        // A rename leaves the file itself open in the server, so writes to it could still succeed.
        // They would land in a file that the database's path no longer names, which is why the
        // next hand-in has to be refused.
        fs::rename(database, path("elsewhere.sqlite"));
        if (replaced) {
            fs::copy_file(path("elsewhere.sqlite"), database);
        }
        EXPECT_EQ(hand_in(*client, student, "lost"), 503);
        server->send_signal(SIGTERM);
        ASSERT_TRUE(server->ends_within(ends_promptly));
        // The stop was asked for and orderly, yet the status is 1: whoever started the server has
        // to learn that the database was lost while it ran.
        EXPECT_EQ(server->exit_status(), 1);
        const std::string log = read_file(log_);
        EXPECT_NE(log.find("a hand-in was refused: " + database.string() +
                           ": is no longer the database this server opened (removed or "
                           "replaced); stop the server, put the database back, and start it "
                           "again\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("stopped; " + database.string() +
                           " was removed or replaced while the server ran; the hand-ins it "
                           "answered are in the file that was there, and it refused those "
                           "after; put that file back before grading\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("every hand-in is in"), std::string::npos);
        // Puts the first file back for the next pass. Neither remove_all nor remove fails on a
        // missing file, so the pass without a replacement can use the same lines. The -wal and
        // -shm files go too, because SQLite finds them by name and would read a leftover log as
        // belonging to whichever database has that name.
        fs::remove_all(database);
        fs::remove(batch_ / "course.sqlite-wal");
        fs::remove(batch_ / "course.sqlite-shm");
        fs::rename(path("elsewhere.sqlite"), database);
    }
}

// A backup taken while hand-ins arrive holds every hand-in answered before
// it began, opens with grade, and is its owner's alone; a file that is no
// backup is not replaced.
TEST_F(acknowledged_means_kept, backs_up_every_hand_in_answered_before_it_began) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    std::vector<std::string> answered;
    // Ten hand-ins by one student, each expected to be taken, so the server's limit for a window
    // must be at least ten.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(hand_in(*client, first, "before-" + std::to_string(i)), 303);
        answered.push_back(students_[0].id + ",before-" + std::to_string(i));
    }
    std::atomic<bool> backed_up{false};
    // The second student sends these over a client of its own, so the first student's turns and
    // connection are not touched. The statuses are ignored, since it does not matter how many are
    // taken. No ASSERT may stand between here and join: it would return from the test and destroy
    // a running thread, which ends the whole process.
    std::thread meanwhile([&] {
        const auto other = server->client();
        for (int i = 0; i < 20 && !backed_up; ++i) {
            hand_in(*other, second, "meanwhile-" + std::to_string(i));
        }
    });
    const fs::path copy = path("backup.sqlite");
    const run_result backup = run_tool({"backup", batch_.string(), copy.string()});
    backed_up = true;
    meanwhile.join();
    EXPECT_EQ(backup.exit_status, 0) << backup.errors;
    EXPECT_EQ(backup.errors,
              "backed up " + (batch_ / "course.sqlite").string() + " to " + copy.string() + "\n");
    // The mask drops bits such as set-user-ID and leaves the nine permission bits, which must come
    // to 0600.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> kept = recorded(copy);
    // Looks for each earlier answer instead of comparing whole lists, because the copy may also
    // hold any number of the "meanwhile" ones.
    for (const std::string& each : answered) {
        EXPECT_NE(std::find(kept.begin(), kept.end(), each), kept.end()) << each;
    }
    // Looks through the workspace folder itself, where the copy was written, for a name that holds
    // "incomplete".
    EXPECT_EQ(std::count_if(fs::directory_iterator(path("")), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) {
                                return entry.path().filename().string().find("incomplete") !=
                                       std::string::npos;
                            }),
              0)
        << "nothing left beside it";

    const fs::path grades = write("grades.csv", "not a backup\n");
    const run_result refused = run_tool({"backup", batch_.string(), grades.string()});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.errors, "login_gate_batch: " + grades.string() +
                                  ": is not a backup made by login_gate_batch backup (not an "
                                  "SQLite database); choose a new file name\n");
    EXPECT_EQ(read_file(grades), "not a backup\n");
}

// A backup goes into a new file, or over an older backup that backup made,
// and nothing else: not a running server's database, nor one not running,
// nor the database it copies under another name, nor another SQLite
// database; a pipe, a folder or a device is refused without waiting on it.
// What is refused is left as it was.
TEST_F(acknowledged_means_kept, backs_up_into_a_new_file_or_over_its_own_older_backup_alone) {
    const fs::path other = path("other");
    make_served_batch(other, small_class_list());
    const auto server = start();
    // Built directly, since start works on batch_ and log_ and would delete the log of the server
    // already running.
    const auto other_server =
        std::make_unique<course_server>(other, path("other.log"), std::vector<std::string>{});
    ASSERT_FALSE(other_server->address().empty()) << read_file(path("other.log"));
    const auto client = server->client();
    const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, student, "first"), 303);

    const fs::path older = path("older.sqlite");
    ASSERT_EQ(run_tool({"backup", batch_.string(), older.string()}).exit_status, 0);
    // Handed in between the two backups into the same file, so finding both answers there proves
    // that the second backup replaced the contents and was not just accepted.
    ASSERT_EQ(hand_in(*client, student, "second"), 303);
    ASSERT_EQ(run_tool({"backup", batch_.string(), older.string()}).exit_status, 0)
        << "over its own older backup";
    EXPECT_EQ(recorded(older),
              (std::vector<std::string>{students_[0].id + ",first", students_[0].id + ",second"}));

    fs::create_directory(path("elsewhere"));
    // A genuine backup, so its contents would pass; its name alone must get it refused.
    fs::copy_file(older, path("elsewhere/course.sqlite"));
    // A second name for the database's own file. Neither the name nor the path gives it away, so
    // the tool has to compare the files themselves.
    fs::create_hard_link(batch_ / "course.sqlite", path("linked.sqlite"));
    fs::create_symlink(older, path("link.sqlite"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path("precious.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE precious (kept TEXT); "
                               "INSERT INTO precious VALUES ('irreplaceable')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // Another program's file, which marks its own kind as backup marks
        // its backups.
        ASSERT_EQ(sqlite3_open(path("marked.sqlite").c_str(), &db), SQLITE_OK);
        // The file carries the same ID as a backup but holds a table of its own, so a tool that
        // went by the ID alone would overwrite it.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA application_id = 1095779668; CREATE TABLE precious "
                               "(kept TEXT); INSERT INTO precious VALUES ('irreplaceable')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening a pipe for reading or writing normally waits until its other end is opened, which is
    // why the runs below have a time limit.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_directory(path("folder"));

    const std::string mark = ": is not a backup made by login_gate_batch backup";
    const std::string choose = "; choose a new file name";
    const std::string named = ": is named course.sqlite, as a course server's database is, "
                              "which a backup never replaces" +
                              choose;
    const struct {
        const char* name;
        fs::path file;
        std::string rule; // after the file's name
    } refused[] = {
        {"a running server's database", other / "course.sqlite", named},
        {"its own batch's database", batch_ / "course.sqlite", named},
        {"a file named course.sqlite elsewhere, though a backup", path("elsewhere/course.sqlite"),
         named},
        {"its own database under another name", path("linked.sqlite"),
         ": is " + (batch_ / "course.sqlite").string() + " itself, the database backed up" +
             choose},
        {"a symbolic link to a backup", path("link.sqlite"),
         ": is a symbolic link, which a backup never replaces; give the file it points to, or a "
         "new file name"},
        {"another SQLite database", path("precious.sqlite"),
         mark + " (another SQLite database)" + choose},
        {"another program's SQLite file, with an application ID of its own", path("marked.sqlite"),
         mark + " (another SQLite database)" + choose},
        {"a named pipe", path("pipe"),
         ": is a named pipe, not a backup made by "
         "login_gate_batch backup" +
             choose},
        {"a folder", path("folder"),
         ": is a folder, not a backup made by login_gate_batch backup" + choose},
        {"a device", "/dev/null",
         ": is a device, not a backup made by login_gate_batch backup" + choose},
    };
    for (const auto& each : refused) {
        SCOPED_TRACE(each.name);
        // symlink_status does not follow links, so the symbolic link is seen as a link and not as
        // the backup it points to. Contents are read for regular files alone: reading the pipe
        // would block, and a folder has no bytes to read.
        const auto before = fs::symlink_status(each.file).type();
        const std::string bytes =
            before == fs::file_type::regular ? read_file(each.file) : std::string();
        // The name linked.sqlite shares its file with the batch's database, a count of 2. Had the
        // tool put a new file in its place, the count would fall to 1 even if the bytes were the
        // same.
        const auto links = fs::hard_link_count(each.file);
        // Started without waiting, unlike run_tool above, so that a tool stuck on the pipe can be
        // killed and reported instead of hanging the test.
        child_process backup(tool_command({"backup", batch_.string(), each.file.string()}), {});
        if (!backup.ends_within(ends_promptly)) {
            backup.send_signal(SIGKILL);
            FAIL() << "waits on it";
        }
        EXPECT_EQ(backup.exit_status(), 1);
        EXPECT_EQ(backup.errors(), "login_gate_batch: " + each.file.string() + each.rule + "\n");
        EXPECT_EQ(fs::symlink_status(each.file).type(), before);
        EXPECT_EQ(fs::hard_link_count(each.file), links);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(read_file(each.file), bytes) << "left byte for byte";
        }
    }
    EXPECT_EQ(fs::read_symlink(path("link.sqlite")), older);
    EXPECT_EQ(std::count_if(fs::directory_iterator(path("")), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) {
                                return entry.path().filename().string().find("incomplete") !=
                                       std::string::npos;
                            }),
              0)
        << "nothing left beside them";
    EXPECT_EQ(hand_in(*client, student, "third"), 303) << "its own server goes on";
}

} // namespace

// A database restored from a backup is the course's own once a server opens
// it: a copy of it under another name is never taken for a backup, and kept.
TEST_F(acknowledged_means_kept, takes_a_restored_database_for_a_backup_no_more) {
    { course_store made(batch_ / "course.sqlite"); }
    // The store in the block above is closed again by now: opening it was just a way to make a
    // course database without a server.
    const fs::path backed_up = path("backed_up.sqlite");
    ASSERT_EQ(run_tool({"backup", batch_.string(), backed_up.string()}).exit_status, 0);
    // A plain file copy still carries whatever marks the file as a backup. Opening it as a store,
    // on the next line, is what has to take that mark away.
    fs::copy_file(backed_up, path("restored.sqlite"));
    { course_store opened(path("restored.sqlite")); } // as the server opens it
    // Copies the main file alone, so the store has to be closed first: SQLite moves what is in the
    // write-ahead log into the main file when the last connection closes.
    fs::copy_file(path("restored.sqlite"), path("copied.sqlite"));
    const std::string before = read_file(path("copied.sqlite"));
    const run_result refused =
        run_tool({"backup", batch_.string(), path("copied.sqlite").string()});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.errors.find("is not a backup made by login_gate_batch backup"),
              std::string::npos)
        << refused.errors;
    EXPECT_EQ(read_file(path("copied.sqlite")), before);
}
