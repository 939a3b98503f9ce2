/*
 * Keeps hand-ins, first downloads, sessions and settings in an SQLite file, written through one
 * connection under write_mutex_ and read through a second under read_mutex_, so a slow flush
 * leaves readers free. Hand-ins from many threads queue in waiting_ and one of those threads
 * commits the whole queue in a single transaction. Sessions also live in a map, filled at start
 * and changed only after the disk was, from which lookups are answered. Where two locks are held
 * together, write_mutex_ is taken before sessions_mutex_. The free functions open the file
 * read-only and share the reading helpers with the class.
 */
#include "serve/course_database.h"

#include "files/read_file.h"
#include "refusal.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>

namespace {

// Run at each start, so each statement must do nothing when its table or index is already there.
// Times are kept as text from utc_time, but a session's expiry is an integer because the clean-up
// compares it in SQL. The index serves hand_ins_of, which looks up by student.
constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS hand_ins (
    id INTEGER PRIMARY KEY,
    student_id TEXT NOT NULL,
    answer TEXT NOT NULL,
    correct INTEGER NOT NULL,
    at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS hand_ins_by_student ON hand_ins (student_id);
CREATE TABLE IF NOT EXISTS downloads (
    student_id TEXT PRIMARY KEY,
    first_at TEXT NOT NULL,
    count INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    cookie_digest TEXT PRIMARY KEY,
    student_id TEXT NOT NULL,
    credential_digest TEXT NOT NULL,
    form_token TEXT NOT NULL,
    expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL);
)";

using statement_ptr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// A statement with its text parameters bound in order.
class statement {
  public:
    // Text parameters take the places from 1 on, so SQL with integers too must put their
    // placeholders last: with three texts, the integer is bound at 4. SQLITE_TRANSIENT makes
    // SQLite copy each text, so the views need to last only as long as this constructor.
    statement(sqlite3* db, const std::string& file, const char* sql,
              std::initializer_list<std::string_view> texts)
        : db_(db), file_(file), stmt_(nullptr, sqlite3_finalize) {
        sqlite3_stmt* made = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &made, nullptr));
        // Owned before anything is bound: if a bind throws, the member is already constructed and
        // finalizes the statement.
        stmt_.reset(made);
        int index = 1;
        for (std::string_view text : texts) {
            check(sqlite3_bind_text(made, index++, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT));
        }
    }
    void bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_.get(), index, value));
    }
    // Whether a row came; throws refusal on failure.
    bool step() {
        const int code = sqlite3_step(stmt_.get());
        // ROW and DONE are both successes but neither is SQLITE_OK, so they must not reach check,
        // which throws for whatever is not OK.
        if (code != SQLITE_ROW && code != SQLITE_DONE) {
            check(code);
        }
        return code == SQLITE_ROW;
    }
    // The text is fetched before its length, since sqlite3_column_bytes then counts the bytes of
    // that same UTF-8 form. The explicit length keeps a NUL inside an answer, and SQL NULL becomes
    // an empty string.
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(stmt_.get(), column);
        return value == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(value),
                                              static_cast<std::size_t>(
                                                  sqlite3_column_bytes(stmt_.get(), column)));
    }
    std::int64_t number(int column) const {
        return sqlite3_column_int64(stmt_.get(), column);
    }

  private:
    void check(int code) const {
        if (code != SQLITE_OK) {
            throw refusal(file_ + ": " + sqlite3_errmsg(db_) +
                          "; check that the disk has room and the file is yours");
        }
    }
    sqlite3* db_;
    std::string file_;
    statement_ptr stmt_;
};

// For SQL without parameters, several statements at a time: sqlite3_exec stops at the first that
// fails. The message is SQLite's allocation, so it is copied and freed before the throw.
void run(sqlite3* db, const std::string& file, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : "failed";
        sqlite3_free(message);
        throw refusal(file + ": " + why + "; check that it is the course server's database");
    }
}

sqlite3* open_database(const std::string& file, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the reason and has to be
        // closed; it is null only when SQLite could not allocate one. The reason is copied first,
        // as closing frees it.
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw refusal(file + ": cannot be opened: " + why);
    }
    // Another process may hold the file's lock: a statement then retries for up to 5000 ms before
    // it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// Every hand-in, in the order they came: for grading.
std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file) {
    statement select(db, file, "SELECT student_id, answer, at FROM hand_ins ORDER BY id", {});
    std::vector<submission> hand_ins;
    while (select.step()) {
        hand_ins.push_back({select.text(0), select.text(1), parsed_time(select.text(2))});
    }
    return hand_ins;
}

// The course's settings; a database from before they were kept has none.
course_settings settings_in(sqlite3* db, const std::string& file) {
    course_settings kept;
    // Asked first because preparing a SELECT on a missing table is an error, and a read-only
    // connection cannot create the table.
    statement has(db, file, "SELECT 1 FROM sqlite_master WHERE name = 'settings'", {});
    if (!has.step()) {
        return kept;
    }
    statement select(db, file, "SELECT name, value FROM settings", {});
    while (select.step()) {
        // Names not listed here are passed over, and a late_points that valid_points rejects
        // leaves the default standing, so such a row does not make the settings unreadable.
        const std::string name = select.text(0);
        const std::string value = select.text(1);
        if (name == "due") {
            kept.times.due = parsed_time(value);
        } else if (name == "closes") {
            kept.times.closes = parsed_time(value);
        } else if (name == "late_points" && valid_points(value)) {
            kept.times.late_points = value;
        } else if (name == "title") {
            kept.title = value;
        }
    }
    return kept;
}

} // namespace

bool is_course_database(const std::string& file) {
    // The length is given because the header's 16th byte is the literal's NUL, at which a view
    // made from the bare literal would stop, at 15. Only these bytes are compared, not the tables.
    // A file that is missing or shorter than 16 bytes gives false.
    static constexpr std::string_view header{"SQLite format 3\0", 16};
    std::ifstream in(file, std::ios::binary);
    char start[16] = {};
    return in.read(start, sizeof start) && std::string_view(start, sizeof start) == header;
}

// Opened read-only without the create flag, so a missing file is refused, not made anew as an
// empty database.
course_record read_course_record(const std::string& file) {
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(open_database(file, SQLITE_OPEN_READONLY),
                                                         sqlite3_close);
    return {hand_ins_in(db.get(), file), settings_in(db.get(), file).times};
}

course_settings kept_course_settings(const std::string& file) {
    // Unlike read_course_record, a file that does not exist yet is no error here: the default
    // settings are returned.
    if (!std::filesystem::exists(file)) {
        return {};
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(open_database(file, SQLITE_OPEN_READONLY),
                                                         sqlite3_close);
    return settings_in(db.get(), file);
}

// Lives on the stack of the add_hand_in call that made it, while waiting_ and the committing
// thread hold pointers to it. That holds because the call does not return before done is set. Both
// done and failure are written and read under waiting_mutex_.
struct course_database::waiting_hand_in {
    std::string student_id;
    std::string answer;
    bool correct;
    std::string at;
    bool done = false;
    std::exception_ptr failure;
};

course_database::course_database(const std::filesystem::path& file)
    : file_(file), writer_(open_database(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                            SQLITE_OPEN_FULLMUTEX)) {
    try {
        // Sessions and downloads reach the disk with the next hand-in, or
        // at the latest when the log is folded into the database: a power
        // cut may cost a student a sign-in, never a hand-in (see commit).
        run(writer_, file_.string(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        run(writer_, file_.string(), schema);
        // Opened only after the writer has made the file and its tables, since a read-only
        // connection can make neither.
        reader_ = open_database(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
        statement kept(reader_, file_.string(),
                       "SELECT cookie_digest, student_id, credential_digest, form_token, expires "
                       "FROM sessions ORDER BY rowid",
                       {});
        while (kept.step()) {
            // Rows come in rowid order, so numbering them afresh keeps which session is older, and
            // the limit per student still drops the oldest after a restart. Expired rows are
            // loaded too; session_of refuses them and the next add_session removes them.
            sessions_[kept.text(0)] = {
                {kept.text(1), kept.text(2), kept.text(3)}, kept.number(4), ++sessions_made_};
        }
    } catch (...) {
        sqlite3_close(writer_);
        throw;
    }
}

course_database::~course_database() {
    sqlite3_close(reader_);
    sqlite3_close(writer_);
}

void course_database::add_hand_in(const std::string& student_id, const std::string& answer,
                                  bool correct) {
    // The time is taken before queueing, so waiting for another commit does not make a hand-in
    // later.
    waiting_hand_in mine{student_id, answer, correct, utc_time(seconds_now()), false, nullptr};
    std::unique_lock<std::mutex> lock(waiting_mutex_);
    waiting_.push_back(&mine);
    // The first to find no commit under way commits every hand-in waiting,
    // its own among them; the others wait for that commit, or the next.
    while (!mine.done) {
        // Suppose A is committing when B and C arrive: both wait. When A is done, whichever wakes
        // first, say B, takes the group B and C; C then either waits again or finds itself done.
        // If no commit is under way and mine is not done, it is still in waiting_, so the group
        // taken below includes it.
        if (committing_) {
            committed_.wait(lock);
            continue;
        }
        committing_ = true;
        std::vector<waiting_hand_in*> group;
        group.swap(waiting_);
        // Released during the commit, so that hand-ins arriving meanwhile can queue for the next
        // group.
        lock.unlock();
        std::exception_ptr failure;
        try {
            commit(group);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // The group is one transaction, so it is kept or lost as a whole and each member gets the
        // same failure, which its own thread rethrows. Marking them done before committing_ is
        // cleared, under one lock, means no thread sees its entry in neither state.
        for (waiting_hand_in* each : group) {
            each->failure = failure;
            each->done = true;
        }
        committing_ = false;
        committed_.notify_all();
    }
    if (mine.failure) {
        std::rethrow_exception(mine.failure);
    }
}

// Holds write_mutex_ throughout: sessions, settings and downloads use the same connection, and
// their statements would otherwise fall inside this transaction and be rolled back with it.
void course_database::commit(const std::vector<waiting_hand_in*>& group) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    // Committed into a file removed or replaced, a hand-in would be lost.
    int moved = 0;
    // moved_ latches: once set, later commits are refused without asking SQLite again, even if a
    // file is back at the path. A failure to find out counts as moved.
    if (moved_ ||
        sqlite3_file_control(writer_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved != 0) {
        moved_ = true;
        throw refusal(file_.string() + ": is no longer the database this server opened "
                                       "(removed or replaced); stop the server, put the "
                                       "database back, and start it again");
    }
    // A hand-in a student saw answered is in the write-ahead log on the
    // disk: it survives a kill of the server and a power cut.
    run(writer_, file_.string(), "PRAGMA synchronous=FULL; BEGIN IMMEDIATE");
    try {
        for (const waiting_hand_in* each : group) {
            statement insert(writer_, file_.string(),
                             "INSERT INTO hand_ins (student_id, answer, at, correct) "
                             "VALUES (?, ?, ?, ?)",
                             {each->student_id, each->answer, each->at});
            insert.bind(4, each->correct ? 1 : 0);
            insert.step();
        }
        // SQLite does not change the synchronous level inside a transaction, hence FULL before
        // BEGIN and NORMAL only after COMMIT.
        run(writer_, file_.string(), "COMMIT; PRAGMA synchronous=NORMAL");
    } catch (...) {
        // The connection takes the next commit (measured with a failed flush).
        sqlite3_exec(writer_, "ROLLBACK; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<hand_in> course_database::hand_ins_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    statement select(reader_, file_.string(),
                     "SELECT at, correct FROM hand_ins WHERE student_id = ? ORDER BY id",
                     {student_id});
    std::vector<hand_in> found;
    while (select.step()) {
        // A time that cannot be parsed shows as 0, so the hand-in stays in the list.
        found.push_back({parsed_time(select.text(0)).value_or(0), select.number(1) != 0});
    }
    return found;
}

std::vector<submission> course_database::hand_ins() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    return hand_ins_in(reader_, file_.string());
}

course_settings course_database::settings() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    return settings_in(reader_, file_.string());
}

// An unset value deletes its row, which settings_in then reads as absent; an empty title is
// treated as unset. One transaction covers all four, so a reader sees either the old settings or
// the new, never a mixture.
void course_database::keep_settings(const course_settings& kept) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    const auto keep = [&](const char* name, const std::optional<std::string>& value) {
        if (value) {
            statement(writer_, file_.string(),
                      "INSERT INTO settings (name, value) VALUES (?, ?) "
                      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                      {name, *value})
                .step();
        } else {
            statement(writer_, file_.string(), "DELETE FROM settings WHERE name = ?", {name})
                .step();
        }
    };
    const auto time = [](const std::optional<unix_seconds>& at) {
        return at ? std::optional<std::string>(utc_time(*at)) : std::nullopt;
    };
    run(writer_, file_.string(), "BEGIN IMMEDIATE");
    try {
        keep("due", time(kept.times.due));
        keep("closes", time(kept.times.closes));
        keep("late_points", kept.times.late_points);
        keep("title", kept.title.empty() ? std::nullopt : std::optional<std::string>(kept.title));
        run(writer_, file_.string(), "COMMIT");
    } catch (...) {
        sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void course_database::note_download(const std::string& student_id) {
    {
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        // Claimed in memory before the write, so a second download at the same moment returns at
        // once and repeats cost no disk access. The constructor does not fill this set, so after a
        // restart a student's next download writes once more, and DO NOTHING then keeps the
        // earlier time.
        if (!downloaded_.insert(student_id).second) {
            return;
        }
    }
    try {
        const std::lock_guard<std::mutex> lock(write_mutex_);
        statement(writer_, file_.string(),
                  "INSERT INTO downloads (student_id, first_at, count) VALUES (?, ?, 1) "
                  "ON CONFLICT (student_id) DO NOTHING",
                  {student_id, utc_time(seconds_now())})
            .step();
    } catch (...) {
        // The write lock was released as the try block unwound, so the two mutexes are not held
        // together here either.
        const std::lock_guard<std::mutex> lock(downloaded_mutex_);
        downloaded_.erase(student_id); // noted by the next download
        throw;
    }
}

std::map<std::string, unix_seconds> course_database::first_downloads() {
    const std::lock_guard<std::mutex> lock(read_mutex_);
    statement select(reader_, file_.string(), "SELECT student_id, first_at FROM downloads", {});
    std::map<std::string, unix_seconds> found;
    while (select.step()) {
        found.emplace(select.text(0), parsed_time(select.text(1)).value_or(0));
    }
    return found;
}

void course_database::add_session(const std::string& cookie_digest, const session& signed_in,
                                  std::int64_t expires) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    // The disk comes first: if it throws, the map is unchanged. sessions_mutex_ is taken only
    // afterwards, so session_of does not wait for the disk.
    store_session(cookie_digest, signed_in, expires);
    // As in the database: the expired, and the student's oldest beyond
    // sessions_per_student, are gone.
    const std::lock_guard<std::mutex> in_memory(sessions_mutex_);
    sessions_[cookie_digest] = {signed_in, expires, ++sessions_made_};
    std::vector<std::pair<std::uint64_t, std::string>> theirs;
    for (auto each = sessions_.begin(); each != sessions_.end();) {
        // With expires set to now plus the lifetime, the difference is now. If the lifetime were
        // 100 and expires 1100, sessions ending at 1000 or before go and one ending at 1001 stays,
        // the same boundary as in session_of.
        if (each->second.expires <= expires - session_lifetime_seconds) {
            each = sessions_.erase(each);
            continue;
        }
        if (each->second.signed_in.student_id == signed_in.student_id) {
            theirs.emplace_back(each->second.order, each->first);
        }
        ++each;
    }
    // Sorting through reverse iterators puts the highest order, the newest, first. Were the limit
    // 3, orders 9, 7, 4 and 2 would lose only 2. The new session is in the list already and counts
    // towards the limit.
    std::sort(theirs.rbegin(), theirs.rend());
    for (std::size_t i = sessions_per_student; i < theirs.size(); ++i) {
        sessions_.erase(theirs[i].second);
    }
}

// The caller must hold write_mutex_. The steps mirror those add_session makes in memory and must
// stay in step with them, or a restart would bring back different sessions.
void course_database::store_session(const std::string& cookie_digest, const session& signed_in,
                                    std::int64_t expires) {
    statement expired(writer_, file_.string(), "DELETE FROM sessions WHERE expires <= ?", {});
    expired.bind(1, expires - session_lifetime_seconds);
    expired.step();
    statement insert(
        writer_, file_.string(),
        "INSERT INTO sessions (cookie_digest, student_id, credential_digest, "
        "form_token, expires) VALUES (?, ?, ?, ?, ?)",
        {cookie_digest, signed_in.student_id, signed_in.credential_digest, signed_in.form_token});
    insert.bind(5, expires);
    insert.step();
    // Runs after the insert, so the new row has the student's highest rowid and is among those
    // spared. The student's ID is bound twice, for the outer and the inner query, which makes the
    // limit parameter 3.
    statement oldest(writer_, file_.string(),
                     "DELETE FROM sessions WHERE student_id = ? AND rowid NOT IN (SELECT rowid "
                     "FROM sessions WHERE student_id = ? ORDER BY rowid DESC LIMIT ?)",
                     {signed_in.student_id, signed_in.student_id});
    oldest.bind(3, sessions_per_student);
    oldest.step();
}

std::optional<session> course_database::session_of(const std::string& cookie_digest,
                                                   std::int64_t now) {
    const std::lock_guard<std::mutex> lock(sessions_mutex_);
    const auto found = sessions_.find(cookie_digest);
    // An expired session is refused here but left in the map, so a lookup changes nothing. The
    // caller gets a copy, which stays valid when another thread ends the session.
    if (found == sessions_.end() || found->second.expires <= now) {
        return std::nullopt;
    }
    return found->second.signed_in;
}

// Same order as add_session, in locks and in disk before memory: a failed delete throws with the
// map untouched. A digest that is not known deletes nothing and is no error.
void course_database::end_session(const std::string& cookie_digest) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    statement(writer_, file_.string(), "DELETE FROM sessions WHERE cookie_digest = ?",
              {cookie_digest})
        .step();
    const std::lock_guard<std::mutex> in_memory(sessions_mutex_);
    sessions_.erase(cookie_digest);
}
