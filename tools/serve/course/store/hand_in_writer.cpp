/*
 * Puts hand-ins into the database in groups, so that threads arriving together share one flush. A
 * call to add queues its hand-in, then either waits or commits the whole queue for everyone;
 * commit writes that group in one transaction and fills in each number. The waiting mutex guards
 * the queue and the flags, and is let go while commit runs, so that others can queue meanwhile.
 * Reads take the reading connection, so they do not queue behind a commit.
 */
#include "serve/course/store/hand_in_writer.h"

#include "base/course_time.h"
#include "base/refusal.h"
#include "serve/course/store/record.h"
#include "serve/sqlite/sqlite.h"

#include <exception>

// Lives on the stack of the add that made it. The queue holds only its address, so add must not
// return before done is set.
struct hand_in_writer::waiting_hand_in {
    std::string student_id;
    std::string answer;
    bool correct;
    std::string at;
    std::string address;
    std::int64_t kept_as;
    bool done = false;
    std::exception_ptr failure;
};

submission hand_in_writer::add(const std::string& student_id, const std::string& answer,
                               bool correct, const std::string& address) {
    const unix_seconds at = database_.now();
    waiting_hand_in mine{student_id, answer, correct, utc_time(at), address, 0, false, nullptr};
    std::unique_lock<std::mutex> lock(waiting_mutex_);
    waiting_.push_back(&mine);
    // The first to find no commit under way commits every hand-in waiting,
    // its own among them; the others wait for that commit, or the next.
    while (!mine.done) {
        if (committing_) {
            committed_.wait(lock);
            continue;
        }
        // One thread commits at a time. If B and C queue while A commits, A's notify wakes both:
        // the first to get the lock takes both hand-ins, and the other finds its own done or waits
        // again.
        committing_ = true;
        std::vector<waiting_hand_in*> group;
        group.swap(waiting_);
        lock.unlock();
        std::exception_ptr failure;
        try {
            commit(group);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        for (waiting_hand_in* each : group) {
            // The group was one transaction, so a failure is shared: no hand-in of it was kept,
            // and each add rethrows it in its own thread.
            each->failure = failure;
            each->done = true;
        }
        committing_ = false;
        committed_.notify_all();
    }
    if (mine.failure) {
        std::rethrow_exception(mine.failure);
    }
    return {student_id, answer, at, mine.kept_as};
}

void hand_in_writer::commit(const std::vector<waiting_hand_in*>& group) {
    const std::string& file = database_.file();
    database_.writing([&](sqlite3* writer) {
        // Committed into a file removed or replaced, a hand-in would be lost.
        int moved = 0;
        // Once set, moved_ refuses each later hand-in without asking again. A check that itself
        // fails counts as moved.
        if (moved_ ||
            sqlite3_file_control(writer, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
            moved != 0) {
            moved_ = true;
            throw refusal(file + ": is no longer the database this server opened "
                                 "(removed or replaced); stop the server, put the "
                                 "database back, and start it again");
        }
        // A hand-in a student saw answered is in the write-ahead log on the
        // disk: it survives a kill of the server and a power cut.
        run(writer, file, "PRAGMA synchronous=FULL; BEGIN IMMEDIATE");
        try {
            for (waiting_hand_in* each : group) {
                statement insert(writer, file,
                                 "INSERT INTO hand_ins (student_id, answer, at, address, correct) "
                                 "VALUES (?, ?, ?, ?, ?)",
                                 {each->student_id, each->answer, each->at, each->address});
                insert.bind(5, each->correct ? 1 : 0);
                insert.step();
                // Read before the next insert changes it; the write lock keeps other writers off
                // this connection.
                each->kept_as = sqlite3_last_insert_rowid(writer);
            }
            // SQLite does not change the synchronous level inside a transaction, so it is raised
            // before BEGIN and lowered after COMMIT.
            run(writer, file, "COMMIT; PRAGMA synchronous=NORMAL");
        } catch (...) {
            // The connection takes the next commit (measured with a failed flush).
            sqlite3_exec(writer, "ROLLBACK; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            throw;
        }
    });
}

std::vector<kept_hand_in> hand_in_writer::of(const std::string& student_id) {
    return database_.reading([&](sqlite3* reader) {
        statement select(reader, database_.file(),
                         "SELECT at, correct FROM hand_ins WHERE student_id = ? ORDER BY id",
                         {student_id});
        std::vector<kept_hand_in> found;
        while (select.step()) {
            found.push_back({parsed_time(select.text(0)).value_or(0), select.number(1) != 0});
        }
        return found;
    });
}

std::vector<submission> hand_in_writer::submissions_of(const std::string& student_id) {
    return database_.reading(
        [&](sqlite3* reader) { return hand_ins_in(reader, database_.file(), student_id); });
}

std::vector<submission> hand_in_writer::all() {
    return database_.reading(
        [&](sqlite3* reader) { return hand_ins_in(reader, database_.file()); });
}
