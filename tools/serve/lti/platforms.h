#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The LTI 1.3 platforms (LMSs) registered for a batch, kept in its course
// database: one course may be launched from two LMSs. A platform is known
// by its issuer and the client ID it gave the tool.
struct lti_platform {
    std::string issuer;
    std::string client_id;
    std::vector<std::string> deployment_ids;
    std::string auth_url;   // OIDC authorization, where a launch's login goes
    std::string token_url;  // OAuth 2 tokens, for the tool's own calls
    std::string keyset_url; // the platform's public keys (JWKS)
    // Whether its students cannot change their ID number or e-mail there
    // (an LMS that locks them, as SIS IDs are): then those bind a user.
    bool trusts_ids = false;
};

// The platform of `platforms` known by `issuer` and `client_id`, if any.
const lti_platform* platform_of(const std::vector<lti_platform>& platforms,
                                const std::string& issuer, const std::string& client_id);

// The sources that may frame the tool's pages for `platforms`, as a
// Content-Security-Policy lists them: the tool's own, and the origin of
// each one's issuer and of its sign-in, once each.
std::string origins_that_may_frame(const std::vector<lti_platform>& platforms);

// Why `url` cannot be a platform's: empty when it can. An https URL with a
// host, or (for tests) an http one on the loopback (see loopback.h).
std::string url_refused(const std::string& url);

// Keeps `platform` in the database `file` (made if there is none yet),
// replacing what was kept for its issuer and client ID: all of it or none.
// `first`, when given, runs in the same transaction on the open database,
// before the platform is kept; when it returns false nothing is kept and
// neither is this, which returns false. Throws refusal naming the file.
bool register_platform(const std::string& file, const lti_platform& platform,
                       const std::function<bool(sqlite3*)>& first = {});

// Marks the platform of `issuer` and `client_id`, in the open database `db`
// of `file`, as one whose students cannot change their ID number or e-mail.
void trust_platform_ids(sqlite3* db, const std::string& file, const std::string& issuer,
                        const std::string& client_id);

// The platforms kept in the database `file`, in the order registered; none
// when there is no file.
std::vector<lti_platform> registered_platforms(const std::string& file);
// The same, from the open database `db` of `file`.
std::vector<lti_platform> platforms_in(sqlite3* db, const std::string& file);
