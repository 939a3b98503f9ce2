/*
 * Takes a nonce once: it deletes the expired ones and inserts this one in a single transaction,
 * and the insert tells whether it was new.
 */
#include "serve/lti/used_nonces.h"

#include "serve/sqlite/sqlite.h"

bool first_use_of_nonce(sqlite3* db, const std::string& file, const std::string& nonce,
                        unix_seconds expires, unix_seconds now) {
    run(db, file, "BEGIN IMMEDIATE");
    try {
        statement forget(db, file, "DELETE FROM lti_used_nonces WHERE expires < ?", {});
        forget.bind(1, now);
        forget.step();
        statement keep(db, file,
                       "INSERT OR IGNORE INTO lti_used_nonces (nonce, expires) VALUES (?, ?)",
                       {nonce});
        keep.bind(2, expires);
        keep.step();
        // An insert ignored for a nonce still kept changes 0 rows, a new one 1.
        const bool first = sqlite3_changes(db) == 1;
        run(db, file, "COMMIT");
        return first;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
