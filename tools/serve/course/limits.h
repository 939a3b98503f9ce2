#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit of the course, each beside what it answers. Its users are
// students of a security course, the night before a deadline. (The
// footing's bounds, on connections and requests, are in footing/bounds.h.)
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

// The hand-ins a student may make in a while: room to fix typos, none to
// try the passwords of a whole class.
inline constexpr std::size_t hand_ins_per_window = 20;
inline constexpr minutes hand_in_window{10};

// A request's body: a form of the server's is well under 1 KiB. An LMS's
// launch carries an id_token with the course's custom fields in it.
inline constexpr std::size_t form_body = 8 * 1024;
inline constexpr std::size_t launch_body = 32 * 1024;

// How long a sign-in lasts: a school day.
inline constexpr std::int64_t session_lifetime_seconds = 12 * 60 * 60;
// The sessions a student keeps, so that no code can fill the disk: a
// phone, a laptop, a lab computer or two.
inline constexpr std::int64_t sessions_per_student = 5;
// The sign-ins of a student the record keeps, their last: enough to tell
// where they signed in from over a term, and no disk filled by signing in
// in a loop.
inline constexpr std::int64_t sign_ins_kept_per_student = 200;
// LTI launches begun and not yet come back, and how long one may take: a
// stranger who begins them without end pushes out only the oldest.
inline constexpr std::size_t pending_launches = 10000;
inline constexpr std::int64_t launch_lifetime_seconds = 5 * 60;
// And from one address: a class behind one NAT launching at once keeps its
// own, and strangers at a few dozen addresses, beginning launches without
// end, push out only theirs, never a student's at an address of their own.
inline constexpr std::size_t pending_launches_per_address = 1000;
// The hints an LMS's login passes on to its sign-in (login_hint,
// lti_message_hint): an LMS's are a few dozen bytes; each launch's redirect
// carries them.
inline constexpr std::size_t login_hint_bytes = 4 * 1024;
// Launches that wait while an LMS's keys are fetched, on the threads that
// answer students: a key set that answers slowly holds at most these, and
// each launch beyond them is told to launch again in a moment.
inline constexpr std::size_t launches_waiting_for_keys = 8;
// Launches let through to a window of their own, when the browser kept the
// state's cookie back from the LMS's frame: the ticket that opens the window
// is good once, for this long, and at most this many wait for their window.
inline constexpr std::int64_t launch_ticket_lifetime_seconds = 2 * 60;
inline constexpr std::size_t launch_tickets = 1000;
// Launches begun from one address: a class behind one NAT clicks at once.
inline constexpr std::size_t lti_logins_per_address = 300;
inline constexpr minutes lti_login_window{1};

// Points are sent to the LMS when they change, and looked at this often
// besides (a closing time passing makes no answer a 0). One the LMS did not
// take is tried again after 5 seconds, then twice as long each time, up to
// an hour; one it refused as such (a 4xx but 401, 408 and 429) this many
// times is given up until the points change.
inline constexpr std::chrono::seconds score_interval{15};
inline constexpr std::int64_t first_score_retry_seconds = 5;
inline constexpr std::int64_t last_score_retry_seconds = 3600;
inline constexpr std::int64_t score_refusals = 3;

// How long a browser is known again as a student's: a term, and then some.
inline constexpr std::int64_t device_cookie_lifetime_seconds = 180LL * 24 * 60 * 60;

} // namespace limits
