/*
 * Keeps signed-in sessions in the sessions table and in a map that mirrors it. The constructor
 * fills the map from the table; add and end change the table first, then the map, and lookups read
 * the map alone. add and end take mutex_ only after their SQL has run, so that a lookup does not
 * wait for a write to the table.
 */
#include "serve/course/store/sessions.h"

#include "serve/sqlite/sqlite.h"

#include <algorithm>
#include <vector>

// Read by rowid, the oldest row gets the lowest order, so add goes on evicting the oldest first
// after a restart.
session_store::session_store(course_database& database, const course_limits& limits)
    : database_(database), lifetime_(limits.session_lifetime_seconds),
      per_student_(limits.sessions_per_student) {
    database_.reading([&](sqlite3* reader) {
        statement kept(reader, database_.file(),
                       "SELECT cookie_digest, student_id, credential_digest, form_token, expires "
                       "FROM sessions ORDER BY rowid",
                       {});
        while (kept.step()) {
            kept_[kept.text(0)] = {
                {kept.text(1), kept.text(2), kept.text(3)}, kept.number(4), ++made_};
        }
    });
}

void session_store::add(const std::string& cookie_digest, const session& signed_in,
                        std::int64_t expires) {
    database_.writing([&](sqlite3* writer) {
        store(writer, cookie_digest, signed_in, expires);
        // As in the database: the expired, and the student's oldest beyond
        // sessions_per_student, are gone.
        const std::lock_guard<std::mutex> in_memory(mutex_);
        kept_[cookie_digest] = {signed_in, expires, ++made_};
        std::vector<std::pair<std::uint64_t, std::string>> theirs;
        for (auto each = kept_.begin(); each != kept_.end();) {
            // expires less a lifetime is the moment of signing in, if the caller set expires one
            // lifetime ahead: with a lifetime of 100 and expires 1100, entries that ran out at
            // 1000 or before go.
            if (each->second.expires <= expires - lifetime_) {
                each = kept_.erase(each);
                continue;
            }
            if (each->second.signed_in.student_id == signed_in.student_id) {
                theirs.emplace_back(each->second.order, each->first);
            }
            ++each;
        }
        // Newest first: with per_student_ 2 and orders 3, 7 and 9, index 2 holds order 3, which
        // goes.
        std::sort(theirs.rbegin(), theirs.rend());
        for (std::size_t i = static_cast<std::size_t>(per_student_); i < theirs.size(); ++i) {
            kept_.erase(theirs[i].second);
        }
    });
}

void session_store::store(sqlite3* writer, const std::string& cookie_digest,
                          const session& signed_in, std::int64_t expires) {
    const std::string& file = database_.file();
    statement expired(writer, file, "DELETE FROM sessions WHERE expires <= ?", {});
    expired.bind(1, expires - lifetime_);
    expired.step();
    statement insert(
        writer, file,
        "INSERT INTO sessions (cookie_digest, student_id, credential_digest, "
        "form_token, expires) VALUES (?, ?, ?, ?, ?)",
        {cookie_digest, signed_in.student_id, signed_in.credential_digest, signed_in.form_token});
    insert.bind(5, expires);
    insert.step();
    // Run after the insert, so that the new row counts towards the limit.
    statement oldest(writer, file,
                     "DELETE FROM sessions WHERE student_id = ? AND rowid NOT IN (SELECT rowid "
                     "FROM sessions WHERE student_id = ? ORDER BY rowid DESC LIMIT ?)",
                     {signed_in.student_id, signed_in.student_id});
    oldest.bind(3, per_student_);
    oldest.step();
}

std::optional<session> session_store::of(const std::string& cookie_digest, std::int64_t now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(cookie_digest);
    if (found == kept_.end() || found->second.expires <= now) {
        // A session is over at the very second it expires; its entry stays in the map until a
        // later add or end removes it.
        return std::nullopt;
    }
    return found->second.signed_in;
}

void session_store::end(const std::string& cookie_digest) {
    database_.writing([&](sqlite3* writer) {
        statement(writer, database_.file(), "DELETE FROM sessions WHERE cookie_digest = ?",
                  {cookie_digest})
            .step();
        const std::lock_guard<std::mutex> in_memory(mutex_);
        kept_.erase(cookie_digest);
    });
}
