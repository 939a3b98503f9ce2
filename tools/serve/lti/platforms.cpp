/*
 * Stores the registered platforms in SQLite, reads them back, and answers questions about them.
 * register_platform() writes a platform and its deployments in one transaction;
 * registered_platforms() opens the file read-only and leaves the reading to platforms_in().
 * platform_of() and origins_that_may_frame() work on the list so read, without touching the
 * database.
 */
#include "serve/lti/platforms.h"

#include "base/refusal.h"
#include "serve/lti/schema.h"
#include "serve/site/absolute_url.h"
#include "serve/site/loopback.h"
#include "serve/sqlite/sqlite.h"
#include "serve/web/same_site.h"

#include <filesystem>

// Both values must match exactly. The pointer is into the caller's vector, so it holds only while
// that vector lives and is not changed.
const lti_platform* platform_of(const std::vector<lti_platform>& platforms,
                                const std::string& issuer, const std::string& client_id) {
    for (const lti_platform& each : platforms) {
        if (each.issuer == issuer && each.client_id == client_id) {
            return &each;
        }
    }
    return nullptr;
}

std::string origins_that_may_frame(const std::vector<lti_platform>& platforms) {
    std::string origins = "'self'";
    for (const lti_platform& platform : platforms) {
        for (const std::string& url : {platform.issuer, platform.auth_url}) {
            const std::string origin = origin_of(url);
            if (!origin.empty() && (origins + " ").find(" " + origin + " ") == std::string::npos) {
                origins += " " + origin;
            }
        }
    }
    return origins;
}

// A reason is worded to follow the URL or its name in a sentence: "... is not https".
std::string url_refused(const std::string& url) {
    const auto parsed = absolute_url(url);
    if (!parsed || parsed->host().empty()) {
        return "is no absolute URL with a host, such as https://lms.example.edu/...";
    }
    if (parsed->scheme() == "https") {
        return "";
    }
    if (parsed->scheme() == "http" && on_loopback(url)) {
        return "";
    }
    return "is not https: a platform's launches and keys must come over HTTPS";
}

bool register_platform(const std::string& file, const lti_platform& platform,
                       const std::function<bool(sqlite3*)>& first) {
    const database_handle db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Both settings come before BEGIN: SQLite does not switch to WAL inside a transaction and
    // ignores foreign_keys there. The latter also has to be set on each connection.
    run(db.get(), file, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    lay_out_lti_tables(db.get(), file);
    // IMMEDIATE takes the write lock at once, so what `first` reads cannot be changed by another
    // writer before the platform is kept.
    run(db.get(), file, "BEGIN IMMEDIATE");
    try {
        if (first && !first(db.get())) {
            run(db.get(), file, "ROLLBACK");
            return false;
        }
        statement(db.get(), file, "DELETE FROM lti_platforms WHERE issuer = ? AND client_id = ?",
                  {platform.issuer, platform.client_id})
            .step();
        statement kept(db.get(), file,
                       "INSERT INTO lti_platforms (issuer, client_id, auth_url, token_url, "
                       "keyset_url, trusts_ids) VALUES (?, ?, ?, ?, ?, ?)",
                       {platform.issuer, platform.client_id, platform.auth_url, platform.token_url,
                        platform.keyset_url});
        // The list above binds the five texts; the sixth value is a number and is bound by its
        // position, counted from 1.
        kept.bind(6, platform.trusts_ids ? 1 : 0);
        kept.step();
        // Read before the deployments are inserted, since their inserts would change the last row
        // ID.
        const std::int64_t id = sqlite3_last_insert_rowid(db.get());
        for (const std::string& deployment : platform.deployment_ids) {
            statement insert(db.get(), file,
                             "INSERT OR IGNORE INTO lti_deployments (deployment_id, platform) "
                             "VALUES (?, ?)",
                             {deployment});
            insert.bind(2, id);
            insert.step();
        }
        run(db.get(), file, "COMMIT");
    } catch (...) {
        // Called directly, with its result ignored, so that a failed rollback does not hide the
        // error being thrown on.
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return true;
}

std::vector<lti_platform> platforms_in(sqlite3* db, const std::string& file) {
    std::vector<lti_platform> found;
    // A database without the table has no platforms, and one whose table lacks trusts_ids reads as
    // 0, not trusted. Nothing is altered to find out, so this works on a read-only connection too.
    if (!has_table(db, file, "lti_platforms")) {
        return found;
    }
    statement select(db, file,
                     has_column(db, file, "lti_platforms", "trusts_ids")
                         ? "SELECT id, issuer, client_id, auth_url, token_url, keyset_url, "
                           "trusts_ids FROM lti_platforms ORDER BY id"
                         : "SELECT id, issuer, client_id, auth_url, token_url, keyset_url, 0 "
                           "FROM lti_platforms ORDER BY id",
                     {});
    while (select.step()) {
        // The values follow the order of lti_platform's members; the empty braces are
        // deployment_ids, filled by the query below from the platform's row ID.
        lti_platform each{select.text(1), select.text(2),       {}, select.text(3), select.text(4),
                          select.text(5), select.number(6) != 0};
        statement deployments(db, file,
                              "SELECT deployment_id FROM lti_deployments WHERE platform = ? "
                              "ORDER BY rowid",
                              {});
        deployments.bind(1, select.number(0));
        while (deployments.step()) {
            each.deployment_ids.push_back(deployments.text(0));
        }
        found.push_back(std::move(each));
    }
    return found;
}

// Changes no row, and reports nothing, when no platform matches.
void trust_platform_ids(sqlite3* db, const std::string& file, const std::string& issuer,
                        const std::string& client_id) {
    statement(db, file,
              "UPDATE lti_platforms SET trusts_ids = 1 WHERE issuer = ? AND client_id = ?",
              {issuer, client_id})
        .step();
}

std::vector<lti_platform> registered_platforms(const std::string& file) {
    // Opening read-only does not create a file, so a missing one is answered here as no platforms
    // instead of failing to open.
    if (!std::filesystem::exists(file)) {
        return {};
    }
    const database_handle db = open_database(file, SQLITE_OPEN_READONLY);
    return platforms_in(db.get(), file);
}
