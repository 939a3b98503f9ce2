#pragma once

#include "serve/course/base/limits.h"
#include "serve/course/store/database.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// A signed-in browser: a student's (student_id) or the instructor's (empty).
struct session {
    std::string student_id;
    std::string credential_digest; // of the code or token it signed in with
    std::string form_token;        // in each form, against forged requests
};

// The sessions in the course's database, found by the digest of their
// cookie, until they expire (Unix time); safe to use from many threads. A
// new session ends its student's oldest beyond the limits'
// sessions_per_student, so that no code can fill the disk. They are kept in
// memory too, where `of` finds them: looking one up costs no read of the
// disk, whatever cookies a stranger sends. Throws refusal naming the file.
class session_store {
  public:
    session_store(course_database& database, const course_limits& limits);
    session_store(const session_store&) = delete;
    session_store& operator=(const session_store&) = delete;

    void add(const std::string& cookie_digest, const session& signed_in, std::int64_t expires);
    std::optional<session> of(const std::string& cookie_digest, std::int64_t now);
    void end(const std::string& cookie_digest);

  private:
    void store(sqlite3* writer, const std::string& cookie_digest, const session& signed_in,
               std::int64_t expires);

    course_database& database_;
    std::int64_t lifetime_;
    std::int64_t per_student_;
    struct kept_session {
        session signed_in;
        std::int64_t expires;
        std::uint64_t order; // of making
    };
    std::mutex mutex_;
    std::map<std::string, kept_session> kept_;
    std::uint64_t made_ = 0;
};
