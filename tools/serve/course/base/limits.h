#pragma once

#include "serve/web/form_body.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit of the course's own routes, each beside what it answers. Its
// users are students of a security course, the night before a deadline.
// (The footing's bounds, on connections and requests, are in
// footing/bounds.h; the LTI room's in lti/limits.h; the log's in log.h.)
// Spans a rate limit counts on the steady clock are chrono durations; those
// added to a Unix time are `*_seconds`, integers as unix_seconds.
namespace limits {

using std::chrono::minutes;

// Guesses at one student's code from one address: the guesser is held off,
// the student at their own address is not.
inline constexpr std::size_t failures_per_address_and_id = 20;
// A host guessing at many students' codes; high enough that the typos of a
// whole campus behind one NAT lock nobody out.
inline constexpr std::size_t failures_per_address = 300;
// Guesses at one student's code from many addresses: only a distributed
// attack reaches this, and it holds off every browser that has not signed
// in as that student before (see device_cookie.h).
inline constexpr std::size_t failures_per_id = 500;
inline constexpr minutes failure_window{15};
// Wrong instructor's tokens from one address, counted apart from every
// student's sign-in: a guesser is held off as at a student's code, and the
// right token is never held off at all (the server draws it, 256 bits:
// nobody guesses it).
inline constexpr std::size_t token_failures_per_address = 20;

// The hand-ins a student may make in a while: room to fix typos, none to
// try the passwords of a whole class.
inline constexpr std::size_t hand_ins_per_window = 20;
inline constexpr minutes hand_in_window{10};

// A request's body: the bound of every form of the server's, the LTI
// room's too.
inline constexpr std::size_t form_body = form_body_bound;

// How long a sign-in lasts: a school day.
inline constexpr std::int64_t session_lifetime_seconds = 12 * 60 * 60;
// The sessions a student keeps, so that no code can fill the disk: a
// phone, a laptop, a lab computer or two.
inline constexpr std::int64_t sessions_per_student = 5;
// The sign-ins of a student the record keeps, their last: enough to tell
// where they signed in from over a term, and no disk filled by signing in
// in a loop.
inline constexpr std::int64_t sign_ins_kept_per_student = 200;
// How long an action the instructor asked for inside an LMS's frame waits
// for its confirmation in a window of its own.
inline constexpr std::int64_t framed_action_lifetime_seconds = 10 * 60;
// How long a browser is known again as a student's: a term, and then some.
inline constexpr std::int64_t device_cookie_lifetime_seconds = 180LL * 24 * 60 * 60;

} // namespace limits
