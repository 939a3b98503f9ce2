#pragma once

#include "serve/web/form_body.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit of the course's own routes, each beside what it answers. Its
// users are students of a security course, the night before a deadline.
// They are settings, carried in the course's (course_settings), these their
// values: a test sets them small rather than use them up. (The footing's
// bounds, on connections and requests, are in footing/bounds.h; the LTI
// room's in lti/limits.h; the log's in log.h.) Spans a rate limit counts on
// the steady clock are chrono durations; those added to a Unix time are
// `*_seconds`, integers as unix_seconds.
struct course_limits {
    // Guesses at one student's code from one address: the guesser is held
    // off, the student at their own address is not.
    std::size_t failures_per_address_and_id = 20;
    // A host guessing at many students' codes; high enough that the typos of
    // a whole campus behind one NAT lock nobody out.
    std::size_t failures_per_address = 300;
    // Guesses at one student's code from many addresses: only a distributed
    // attack reaches this, and it holds off every browser that has not
    // signed in as that student before (see device_cookie.h).
    std::size_t failures_per_id = 500;
    std::chrono::minutes failure_window{15};
    // Wrong instructor's tokens from one address, counted apart from every
    // student's sign-in: a guesser is held off as at a student's code, and
    // the right token is never held off at all (the server draws it, 256
    // bits: nobody guesses it).
    std::size_t token_failures_per_address = 20;

    // The hand-ins a student may make in a while: room to fix typos, none to
    // try the passwords of a whole class.
    std::size_t hand_ins_per_window = 20;
    std::chrono::minutes hand_in_window{10};

    // A request's body: a form of the server's is well under 1 KiB.
    std::size_t form_body = form_body_bound;

    // How long a sign-in lasts: a school day.
    std::int64_t session_lifetime_seconds = 12 * 60 * 60;
    // The sessions a student keeps, so that no code can fill the disk: a
    // phone, a laptop, a lab computer or two.
    std::int64_t sessions_per_student = 5;
    // The sign-ins of a student the record keeps, their last: enough to tell
    // where they signed in from over a term, and no disk filled by signing
    // in in a loop.
    std::int64_t sign_ins_kept_per_student = 200;
    // How long an action the instructor asked for inside an LMS's frame
    // waits for its confirmation in a window of its own.
    std::int64_t framed_action_lifetime_seconds = 10 * 60;
    // How long a browser is known again as a student's: a term, and then some.
    std::int64_t device_cookie_lifetime_seconds = 180LL * 24 * 60 * 60;
};

// What the limits mean only together, checked on their values here.
namespace course_limits_check {

inline constexpr course_limits defaults{};

// A guesser from one address is held off by their own count before the
// address's, which a whole campus shares; and the ID's lock, reached only
// from many addresses, comes after both.
static_assert(defaults.failures_per_address_and_id < defaults.failures_per_address);
static_assert(defaults.failures_per_address < defaults.failures_per_id);
// The instructor's own count of wrong tokens holds off no sooner than a
// student's at one ID does, nor later than the address's lock.
static_assert(defaults.token_failures_per_address <= defaults.failures_per_address);
// The failed sign-ins the record keeps of a student are the whole of a
// lock's window from one address, which the record's page shows.
static_assert(defaults.sign_ins_kept_per_student >=
              static_cast<std::int64_t>(defaults.failures_per_address_and_id));
// A browser is known again for longer than a session lasts: a student
// signed out at its end is still known when they sign in again.
static_assert(defaults.device_cookie_lifetime_seconds > defaults.session_lifetime_seconds);
// A student keeps a session at least, and hands in at least once.
static_assert(defaults.sessions_per_student >= 1 && defaults.hand_ins_per_window >= 1);
// A confirmation in a window of its own comes within the session that asked.
static_assert(defaults.framed_action_lifetime_seconds < defaults.session_lifetime_seconds);

} // namespace course_limits_check

namespace limits {

// The body bound of the route table, which the footing reads before any
// course is made: the settings' default, every form's of the server.
inline constexpr std::size_t form_body = form_body_bound;

} // namespace limits
