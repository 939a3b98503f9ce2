/*
 * Keeps the history of sign-ins and first downloads in the course's database and plays it back
 * merged with the hand-ins. Sign-ins go through note, which adds a row and then prunes older ones
 * of the same outcome within one writing call, so repeated tries cannot pile up. First downloads
 * are held twice, in a table and in a map filled from it at construction. The map, guarded by its
 * mutex, decides whether a download is the first, so a repeat writes nothing.
 */
#include "serve/course/store/term_record.h"

#include "base/course_time.h"
#include "serve/sqlite/sqlite.h"

namespace {

// A sign-in's outcome in the table sign_ins: empty for one that signed in.
constexpr const char* signed_in_outcome = "";
// Must stay non-empty: read tells failures from sign-ins by outcome <> '', and failed_sign_ins_of
// matches this exact text, also in rows stored earlier.
constexpr const char* failed_outcome = "failed";
// A failed one as an ID not in the batch: kept, the last of them all, so
// that such a try costs what one at a student's ID costs.
constexpr const char* failed_unknown_outcome = "failed, not in the batch";

} // namespace

term_record::term_record(course_database& database, const course_limits& limits)
    : database_(database), kept_(limits.sign_ins_kept_per_student) {
    // No lock is needed while the object is still being built. A time that does not parse becomes
    // 0, and the student still counts as having downloaded.
    database_.reading([&](sqlite3* reader) {
        statement downloads(reader, database_.file(), "SELECT student_id, first_at FROM downloads",
                            {});
        while (downloads.step()) {
            first_downloads_.emplace(downloads.text(0), parsed_time(downloads.text(1)).value_or(0));
        }
    });
}

void term_record::note(sqlite3* writer, const std::string& student_id, const std::string& address,
                       const char* outcome, bool of_all) {
    const std::string& file = database_.file();
    statement(writer, file,
              "INSERT INTO sign_ins (student_id, at, address, outcome) VALUES (?, ?, ?, ?)",
              {student_id, utc_time(database_.now()), address, outcome})
        .step();
    // Made-up IDs can differ at each try, so a limit for each ID would not bound their rows; the
    // limit is on the outcome as a whole.
    if (of_all) {
        statement oldest(writer, file,
                         "DELETE FROM sign_ins WHERE outcome = ? AND id NOT IN (SELECT id FROM "
                         "sign_ins WHERE outcome = ? ORDER BY id DESC LIMIT ?)",
                         {outcome, outcome});
        oldest.bind(3, kept_);
        oldest.step();
        return;
    }
    // Kept apart: a guesser's failures push out no sign-in of the student's.
    statement oldest(writer, file,
                     "DELETE FROM sign_ins WHERE student_id = ? AND outcome = ? AND id NOT IN "
                     "(SELECT id FROM sign_ins WHERE student_id = ? AND outcome = ? ORDER BY id "
                     "DESC LIMIT ?)",
                     {student_id, outcome, student_id, outcome});
    // The limit is bound as a number, after the four texts. With kept_ at 3 and matching ids 4, 7,
    // 9 and 12, the inner SELECT keeps 12, 9 and 7, and 4 is deleted.
    oldest.bind(5, kept_);
    oldest.step();
}

void term_record::note_sign_in(const std::string& student_id, const std::string& address) {
    database_.writing(
        [&](sqlite3* writer) { note(writer, student_id, address, signed_in_outcome, false); });
}

void term_record::note_failed_sign_in(const std::string& student_id, const std::string& address,
                                      bool in_batch) {
    database_.writing([&](sqlite3* writer) {
        note(writer, student_id, address, in_batch ? failed_outcome : failed_unknown_outcome,
             !in_batch);
    });
}

std::vector<term_record::failed_sign_in>
term_record::failed_sign_ins_of(const std::string& student_id, unix_seconds since) {
    // Times are compared as the text utc_time writes, so that format must sort in the order of
    // time. Failures at IDs not in the batch have another outcome and are not found here.
    return database_.reading([&](sqlite3* reader) {
        statement select(reader, database_.file(),
                         "SELECT at, address FROM sign_ins WHERE student_id = ? AND outcome = ? "
                         "AND at >= ? ORDER BY id DESC",
                         {student_id, failed_outcome, utc_time(since)});
        std::vector<failed_sign_in> found;
        while (select.step()) {
            found.push_back({parsed_time(select.text(0)).value_or(0), select.text(1)});
        }
        return found;
    });
}

void term_record::note_download(const std::string& student_id, const std::string& address) {
    const unix_seconds now = database_.now();
    {
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        // Looking up and claiming are one step under the lock: of two downloads at once, one
        // inserts and goes on to write, the other returns.
        if (!first_downloads_.emplace(student_id, now).second) {
            return;
        }
    }
    // Written after the lock is released, so that first_downloads and other students' downloads do
    // not wait for the database.
    try {
        database_.writing([&](sqlite3* writer) {
            statement(writer, database_.file(),
                      "INSERT INTO downloads (student_id, first_at, first_address, count) "
                      "VALUES (?, ?, ?, 1) ON CONFLICT (student_id) DO NOTHING",
                      {student_id, utc_time(now), address})
                .step();
        });
    } catch (...) {
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        first_downloads_.erase(student_id); // noted by the next download
        throw;
    }
}

std::map<std::string, unix_seconds> term_record::first_downloads() {
    const std::lock_guard<std::mutex> lock(downloaded_mutex_);
    return first_downloads_;
}

void term_record::read(const std::function<bool(const recorded&)>& each) {
    // A connection of its own, which holds up no other read while the
    // events are sent.
    const database_handle db = database_.own_reader();
    const std::string& file = database_.file();
    // Merged by SQLite from the four in the order of their indexes by time:
    // nothing is sorted but the events of one second.
    statement events(db.get(), file,
                     "SELECT at, 0, id, student_id, address, '' FROM sign_ins WHERE outcome <> '' "
                     "UNION ALL SELECT at, 1, id, student_id, address, '' FROM sign_ins "
                     "WHERE outcome = '' "
                     "UNION ALL SELECT first_at, 2, rowid, student_id, first_address, '' "
                     "FROM downloads "
                     "UNION ALL SELECT at, 3, id, student_id, address, answer FROM hand_ins "
                     "ORDER BY 1, 2, 3",
                     {});
    recorded event{};
    bool more = true;
    while (more && events.step()) {
        // The constants 0 to 3 in the query must match the order of recorded::kind.
        event.what = static_cast<recorded::kind>(events.number(1));
        // Ids of the other tables could equal a hand-in's, so other events carry 0.
        event.sent = {events.text(3), events.text(5), parsed_time(events.text(0)),
                      event.what == recorded::kind::hand_in ? events.number(2) : 0};
        event.address = events.text(4);
        more = each(event);
    }
}
