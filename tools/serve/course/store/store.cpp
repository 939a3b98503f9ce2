/*
 * Keeps the course's hand-ins, sign-ins, sessions, downloads and settings in one SQLite file,
 * through one connection that writes, under write_mutex_, and one that reads, under read_mutex_.
 * Hand-ins arriving together share one commit, which is on the disk before add_hand_in returns.
 * Sessions and first downloads are also held in maps with mutexes of their own, filled by the
 * constructor, so that looking them up reads no disk. Where add_session and end_session hold two
 * mutexes, write_mutex_ comes first; keep that order, or two threads can block each other.
 */
#include "serve/course/store/store.h"

#include "base/course_time.h"
#include "base/refusal.h"
#include "serve/course/base/limits.h"
#include "serve/course/store/schema.h"
#include "serve/sqlite/sqlite.h"

#include <algorithm>
#include <exception>

namespace {

// A sign-in's outcome in the table sign_ins: empty for one that signed in.
constexpr const char* failed_outcome = "failed";
// A failed one as an ID not in the batch: kept, the last of them all, so
// that such a try costs what one at a student's ID costs.
constexpr const char* failed_unknown_outcome = "failed, not in the batch";

} // namespace

// One caller's hand-in, living on that caller's stack while waiting_ and the committing thread
// point to it. commit fills kept_as; done and failure are set under waiting_mutex_, and until done
// is true the caller may not return.
struct course_store::waiting_hand_in {
    std::string student_id;
    std::string answer;
    bool correct;
    std::string at;
    std::string address;
    std::int64_t kept_as;
    bool done = false;
    std::exception_ptr failure;
};

course_store::course_store(const std::filesystem::path& file, clock_reading now)
    : file_(file), now_(std::move(now)),
      writer_(open_database(file.string(),
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX)) {
    // Sessions and downloads reach the disk with the next hand-in, or
    // at the latest when the log is folded into the database: a power
    // cut may cost a student a sign-in, never a hand-in (see commit).
    run(writer_.get(), file_.string(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // A database restored from a backup is a backup no more: backup
    // must never take it for one of its own and replace it.
    run(writer_.get(), file_.string(), "PRAGMA application_id = 0;");
    // The tables have to be there before the next lines: a read-only connection can neither create
    // the file nor lay out what its statements select from.
    lay_out_course_tables(writer_.get(), file_.string());
    reader_ = open_database(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
    statement kept(reader_.get(), file_.string(),
                   "SELECT cookie_digest, student_id, credential_digest, form_token, expires "
                   "FROM sessions ORDER BY rowid",
                   {});
    statement downloads(reader_.get(), file_.string(), "SELECT student_id, first_at FROM downloads",
                        {});
    while (downloads.step()) {
        first_downloads_.emplace(downloads.text(0), parsed_time(downloads.text(1)).value_or(0));
    }
    while (kept.step()) {
        sessions_[kept.text(0)] = {
            {kept.text(1), kept.text(2), kept.text(3)}, kept.number(4), ++sessions_made_};
    }
}

course_store::~course_store() = default;

// Queues the hand-in and returns once a commit has settled it. Say A finds committing_ false and
// commits alone while B and C queue up; when A wakes them, the first to get the lock takes both in
// one commit, and the other finds its done set. Three hand-ins then cost two commits, not three.
submission course_store::add_hand_in(const std::string& student_id, const std::string& answer,
                                     bool correct, const std::string& address) {
    const unix_seconds at = now_();
    waiting_hand_in mine{student_id, answer, correct, utc_time(at), address, 0, false, nullptr};
    std::unique_lock<std::mutex> lock(waiting_mutex_);
    waiting_.push_back(&mine);
    // The first to find no commit under way commits every hand-in waiting,
    // its own among them; the others wait for that commit, or the next.
    while (!mine.done) {
        // The wait is inside the loop since a waiter can wake to find its hand-in still queued,
        // and must then commit it itself or wait again.
        if (committing_) {
            committed_.wait(lock);
            continue;
        }
        committing_ = true;
        // Swapped out under the lock: a hand-in queued from here on goes into the emptied waiting_
        // and a later commit, not into a group already being written. The lock is then let go, so
        // that others can queue during the commit.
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
            // The group is one transaction, so its callers share a failure. Once the lock is free,
            // a caller whose done is set may return and its waiting_hand_in is gone, so none of
            // the group is touched after this loop.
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

// Writes the group in one transaction, so that all of it is kept or none. write_mutex_ keeps out
// the other writers, which share the connection and would otherwise land inside this transaction.
void course_store::commit(const std::vector<waiting_hand_in*>& group) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    // Committed into a file removed or replaced, a hand-in would be lost.
    int moved = 0;
    // moved_ latches: once the file was found gone, or the check itself failed, each later commit
    // is refused without asking again, even if a file is back at that path.
    if (moved_ ||
        sqlite3_file_control(writer_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved != 0) {
        moved_ = true;
        throw refusal(file_.string() + ": is no longer the database this server opened "
                                       "(removed or replaced); stop the server, put the "
                                       "database back, and start it again");
    }
    // A hand-in a student saw answered is in the write-ahead log on the
    // disk: it survives a kill of the server and a power cut.
    run(writer_.get(), file_.string(), "PRAGMA synchronous=FULL; BEGIN IMMEDIATE");
    // synchronous is raised before BEGIN and lowered after COMMIT because SQLite does not let it
    // change inside a transaction. Other writes on this connection go on at NORMAL, without a
    // flush each.
    try {
        for (waiting_hand_in* each : group) {
            statement insert(writer_.get(), file_.string(),
                             "INSERT INTO hand_ins (student_id, answer, at, address, correct) "
                             "VALUES (?, ?, ?, ?, ?)",
                             {each->student_id, each->answer, each->at, each->address});
            insert.bind(5, each->correct ? 1 : 0);
            insert.step();
            // id is the table's INTEGER PRIMARY KEY and so its rowid; it has to be read before the
            // next insert on this connection replaces it.
            each->kept_as = sqlite3_last_insert_rowid(writer_.get());
        }
        run(writer_.get(), file_.string(), "COMMIT; PRAGMA synchronous=NORMAL");
    } catch (...) {
        // The connection takes the next commit (measured with a failed flush).
        sqlite3_exec(writer_.get(), "ROLLBACK; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr);
        throw;
    }
}

std::vector<kept_hand_in> course_store::hand_ins_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    statement select(reader_.get(), file_.string(),
                     "SELECT at, correct FROM hand_ins WHERE student_id = ? ORDER BY id",
                     {student_id});
    std::vector<kept_hand_in> found;
    while (select.step()) {
        found.push_back({parsed_time(select.text(0)).value_or(0), select.number(1) != 0});
    }
    return found;
}

std::vector<submission> course_store::submissions_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    statement select(reader_.get(), file_.string(),
                     "SELECT student_id, answer, at, id FROM hand_ins WHERE student_id = ? "
                     "ORDER BY id",
                     {student_id});
    std::vector<submission> found;
    while (select.step()) {
        found.push_back(
            {select.text(0), select.text(1), parsed_time(select.text(2)), select.number(3)});
    }
    return found;
}

std::vector<submission> course_store::hand_ins() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    return hand_ins_in(reader_.get(), file_.string());
}

course_settings course_store::settings() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    return settings_in(reader_.get(), file_.string());
}

std::map<std::string, extension> course_store::extensions() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    return extensions_in(reader_.get(), file_.string());
}

void course_store::keep_extension(const std::string& student_id,
                                  const std::optional<extension>& granted) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    keep_extension_in(writer_.get(), file_.string(), student_id, granted);
}

// Puts the six settings in place as a whole. A value that is absent, or for title, zone and
// points_possible empty, deletes its row, so that no earlier value is read back after a restart.
void course_store::keep_settings(const course_settings& kept) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    const auto keep = [&](const char* name, const std::optional<std::string>& value) {
        if (value) {
            statement(writer_.get(), file_.string(),
                      "INSERT INTO settings (name, value) VALUES (?, ?) "
                      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                      {name, *value})
                .step();
        } else {
            statement(writer_.get(), file_.string(), "DELETE FROM settings WHERE name = ?", {name})
                .step();
        }
    };
    const auto time = [](const std::optional<unix_seconds>& at) {
        return at ? std::optional<std::string>(utc_time(*at)) : std::nullopt;
    };
    run(writer_.get(), file_.string(), "BEGIN IMMEDIATE");
    try {
        keep("due", time(kept.times.due));
        keep("closes", time(kept.times.closes));
        keep("late_points", kept.times.late_points);
        keep("title", kept.title.empty() ? std::nullopt : std::optional<std::string>(kept.title));
        keep("zone", kept.zone.empty() ? std::nullopt : std::optional<std::string>(kept.zone));
        keep("points_possible", kept.points_possible.empty()
                                    ? std::nullopt
                                    : std::optional<std::string>(kept.points_possible));
        run(writer_.get(), file_.string(), "COMMIT");
    } catch (...) {
        sqlite3_exec(writer_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Records a student's first download; later ones find the student in the map and return without a
// write. The map is claimed before the database is written, so that of two downloads at once just
// one inserts.
void course_store::note_download(const std::string& student_id, const std::string& address) {
    const unix_seconds now = now_();
    {
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        if (!first_downloads_.emplace(student_id, now).second) {
            return;
        }
    }
    try {
        const std::lock_guard<std::mutex> lock(write_mutex_);
        statement(writer_.get(), file_.string(),
                  "INSERT INTO downloads (student_id, first_at, first_address, count) "
                  "VALUES (?, ?, ?, 1) ON CONFLICT (student_id) DO NOTHING",
                  {student_id, utc_time(now), address})
            .step();
    } catch (...) {
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        first_downloads_.erase(student_id); // noted by the next download
        throw;
    }
}

std::map<std::string, unix_seconds> course_store::first_downloads() {
    const std::lock_guard<std::mutex> lock(downloaded_mutex_);
    return first_downloads_;
}

// Writes the session and the sign-in to the database, then brings the map to the same state. A
// session without a student_id, the instructor's, leaves no row in sign_ins, but the limit per
// student holds for such sessions together.
void course_store::add_session(const std::string& cookie_digest, const session& signed_in,
                               std::int64_t expires, const std::string& address) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    store_session(cookie_digest, signed_in, expires);
    if (!signed_in.student_id.empty()) {
        note_sign_in(signed_in.student_id, address, "");
    }
    // As in the database: the expired, and the student's oldest beyond
    // sessions_per_student, are gone.
    const std::lock_guard<std::mutex> in_memory(sessions_mutex_);
    sessions_[cookie_digest] = {signed_in, expires, ++sessions_made_};
    std::vector<std::pair<std::uint64_t, std::string>> theirs;
    for (auto each = sessions_.begin(); each != sessions_.end();) {
        // The present is taken from expires, not from the clock: if sessions last 3600 and this
        // one expires at 10000, it began at 6400, and those expired by then go. The caller
        // therefore has to set expires a full lifetime ahead.
        if (each->second.expires <= expires - limits::session_lifetime_seconds) {
            each = sessions_.erase(each);
            continue;
        }
        if (each->second.signed_in.student_id == signed_in.student_id) {
            theirs.emplace_back(each->second.order, each->first);
        }
        ++each;
    }
    std::sort(theirs.rbegin(), theirs.rend());
    for (std::size_t i = limits::sessions_per_student; i < theirs.size(); ++i) {
        sessions_.erase(theirs[i].second);
    }
}

// Adds one sign-in, then trims the student's rows of the same outcome to the newest within the
// limit. The caller holds write_mutex_, as for store_session.
void course_store::note_sign_in(const std::string& student_id, const std::string& address,
                                const char* outcome) {
    statement(writer_.get(), file_.string(),
              "INSERT INTO sign_ins (student_id, at, address, outcome) VALUES (?, ?, ?, ?)",
              {student_id, utc_time(now_()), address, outcome})
        .step();
    // Kept apart: a guesser's failures push out no sign-in of the student's.
    statement oldest(writer_.get(), file_.string(),
                     "DELETE FROM sign_ins WHERE student_id = ? AND outcome = ? AND id NOT IN "
                     "(SELECT id FROM sign_ins WHERE student_id = ? AND outcome = ? ORDER BY id "
                     "DESC LIMIT ?)",
                     {student_id, outcome, student_id, outcome});
    oldest.bind(5, limits::sign_ins_kept_per_student);
    oldest.step();
}

// in_batch picks what is trimmed. For a student of the batch the limit counts that student's
// failures alone; for other IDs it counts their failures together, so that making up new IDs adds
// no more rows than the limit.
void course_store::note_failed_sign_in(const std::string& student_id, const std::string& address,
                                       bool in_batch) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    if (in_batch) {
        note_sign_in(student_id, address, failed_outcome);
        return;
    }
    statement(writer_.get(), file_.string(),
              "INSERT INTO sign_ins (student_id, at, address, outcome) VALUES (?, ?, ?, ?)",
              {student_id, utc_time(now_()), address, failed_unknown_outcome})
        .step();
    statement oldest(writer_.get(), file_.string(),
                     "DELETE FROM sign_ins WHERE outcome = ? AND id NOT IN (SELECT id FROM "
                     "sign_ins WHERE outcome = ? ORDER BY id DESC LIMIT ?)",
                     {failed_unknown_outcome, failed_unknown_outcome});
    oldest.bind(3, limits::sign_ins_kept_per_student);
    oldest.step();
}

std::vector<course_store::failed_sign_in>
course_store::failed_sign_ins_of(const std::string& student_id, unix_seconds since) {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    // Newest first. at is compared as text, so this depends on utc_time writing times that sort as
    // text in the order of time. Tries at IDs outside the batch have another outcome and are left
    // out.
    statement select(reader_.get(), file_.string(),
                     "SELECT at, address FROM sign_ins WHERE student_id = ? AND outcome = ? "
                     "AND at >= ? ORDER BY id DESC",
                     {student_id, failed_outcome, utc_time(since)});
    std::vector<failed_sign_in> found;
    while (select.step()) {
        found.push_back({parsed_time(select.text(0)).value_or(0), select.text(1)});
    }
    return found;
}

// Hands the events over one by one, oldest first, until the callback returns false or none is
// left. They come from one read of the database, so what is committed after the first step is not
// among them.
void course_store::record(const std::function<bool(const recorded&)>& each) {
    // A connection of its own, which holds up no other read while the
    // events are sent.
    const database_handle db = open_database(file_.string(), SQLITE_OPEN_READONLY);
    // Merged by SQLite from the four in the order of their indexes by time:
    // nothing is sorted but the events of one second.
    statement events(db.get(), file_.string(),
                     "SELECT at, 0, id, student_id, address, '' FROM sign_ins WHERE outcome <> '' "
                     "UNION ALL SELECT at, 1, id, student_id, address, '' FROM sign_ins "
                     "WHERE outcome = '' "
                     "UNION ALL SELECT first_at, 2, rowid, student_id, first_address, '' "
                     "FROM downloads "
                     "UNION ALL SELECT at, 3, id, student_id, address, answer FROM hand_ins "
                     "ORDER BY 1, 2, 3",
                     {});
    // One object filled anew for each row: a callback that needs an event after it returns has to
    // copy it.
    recorded event{};
    bool more = true;
    while (more && events.step()) {
        // The query's 0 to 3 (failed sign-in, sign-in, download, hand-in) are cast as they stand,
        // so they must stay equal to the values of recorded::kind. They also set the order among
        // events with the same time.
        event.what = static_cast<recorded::kind>(events.number(1));
        event.sent = {events.text(3), events.text(5), parsed_time(events.text(0)),
                      event.what == recorded::kind::hand_in ? events.number(2) : 0};
        event.address = events.text(4);
        more = each(event);
    }
}

// The database's half of add_session, with the same rules as its loop over the map. A change to
// one has to be made in both, or a restart would bring back sessions the map had dropped, or lose
// some it kept.
void course_store::store_session(const std::string& cookie_digest, const session& signed_in,
                                 std::int64_t expires) {
    statement expired(writer_.get(), file_.string(), "DELETE FROM sessions WHERE expires <= ?", {});
    expired.bind(1, expires - limits::session_lifetime_seconds);
    expired.step();
    statement insert(
        writer_.get(), file_.string(),
        "INSERT INTO sessions (cookie_digest, student_id, credential_digest, "
        "form_token, expires) VALUES (?, ?, ?, ?, ?)",
        {cookie_digest, signed_in.student_id, signed_in.credential_digest, signed_in.form_token});
    insert.bind(5, expires);
    insert.step();
    statement oldest(writer_.get(), file_.string(),
                     "DELETE FROM sessions WHERE student_id = ? AND rowid NOT IN (SELECT rowid "
                     "FROM sessions WHERE student_id = ? ORDER BY rowid DESC LIMIT ?)",
                     {signed_in.student_id, signed_in.student_id});
    oldest.bind(3, limits::sessions_per_student);
    oldest.step();
}

std::optional<session> course_store::session_of(const std::string& cookie_digest,
                                                std::int64_t now) {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto found = sessions_.find(cookie_digest);
    if (found == sessions_.end() || found->second.expires <= now) {
        return std::nullopt;
    }
    return found->second.signed_in;
}

// The row goes first: if the delete throws, the session stays in the map too and the two still
// agree.
void course_store::end_session(const std::string& cookie_digest) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    statement(writer_.get(), file_.string(), "DELETE FROM sessions WHERE cookie_digest = ?",
              {cookie_digest})
        .step();
    const std::lock_guard<std::mutex> in_memory(sessions_mutex_);
    sessions_.erase(cookie_digest);
}
