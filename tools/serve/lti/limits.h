#pragma once

#include "serve/web/form_body.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit of the LTI room, each beside what it answers: launches begun
// by anyone, and an LMS that answers slowly or not at all. They are
// settings, these their values: the wiring hands them to the rooms, and a
// test sets them small rather than use them up. Spans that are added to the
// Unix time of a token or a score are seconds as integers (`*_seconds`, as
// unix_seconds); those a rate limit counts on the steady clock are chrono
// durations.
struct lti_limits {
    // An LMS's launch: an id_token with the course's custom fields in it;
    // every other form of the room is well under the server's form bound
    // (form_body.h). The footing bounds a body before any room sees it, by
    // its route alone: this is the same for every room.
    static constexpr std::size_t launch_body = 32 * 1024;

    // How long a login's state lasts, and a verified launch that waits for
    // one more step of its user (an access code, the instructor's token).
    std::int64_t launch_lifetime_seconds = 5 * 60;
    // The hints an LMS's login passes on to its sign-in (login_hint,
    // lti_message_hint): an LMS's are a few dozen bytes; each launch's
    // redirect carries them.
    std::size_t login_hint_bytes = 4 * 1024;
    // Launches that wait while an LMS's keys are fetched, on the threads that
    // answer students: a key set that answers slowly holds at most these, and
    // each launch beyond them is told to launch again in a moment.
    std::size_t launches_waiting_for_keys = 8;
    // Launches let through to a window of their own, when the browser kept
    // the state's cookie back from the LMS's frame: the ticket that opens the
    // window is good once, for this long, and at most this many wait for
    // their window.
    std::int64_t launch_ticket_lifetime_seconds = 2 * 60;
    std::size_t launch_tickets = 1000;
    // Launches that wait for their user's access code or the instructor's
    // token, for as long as a launch lasts: a class of thousands at once;
    // past the bound, the oldest go.
    std::size_t tickets_for_a_step = 10000;
    // Of the tickets that wait (for a window, an access code, the
    // instructor's token), those of one LMS user: a few tabs and a double
    // click; and those launched from one address: a class behind one NAT
    // launching at once. One user who launches without end, from any number
    // of addresses, pushes out only their own.
    std::size_t tickets_per_lms_user = 8;
    std::size_t tickets_per_address = 1000;

    // Wrong instructor's tokens from one address at a site's root, where an
    // LMS course is connected to the batch a token names: held off as at a
    // batch's own sign-in, and the right token never (256 bits: nobody
    // guesses it).
    std::size_t token_failures_per_address = 20;
    std::chrono::seconds token_failure_window{15 * 60};

    // Points are sent to the LMS when they change, and looked at this often
    // besides (a closing time passing makes no answer a 0). One the LMS did
    // not take is tried again after 5 seconds, then twice as long each time,
    // up to an hour; one it refused as such (a 4xx but 401, 408 and 429)
    // this many times is given up until the points change.
    std::chrono::seconds score_interval{15};
    std::int64_t first_score_retry_seconds = 5;
    std::int64_t last_score_retry_seconds = 3600;
    std::int64_t score_refusals = 3;

    // Clocks differ: an id_token's exp, iat and nbf hold with this much
    // leeway.
    std::int64_t launch_clock_leeway = 60;
    // A platform's key set is fetched again for a key it lacks (a platform
    // that rotated its keys), or after a failed fetch, at most this often:
    // launches with made-up key IDs cost a platform one fetch a minute at
    // most.
    std::int64_t key_refetch_after = 60;
};

// How the defaults relate: a ticket's bounds nest (one user's within one
// address's, within those of a kind); a window's ticket lasts no longer
// than the launch it carries; the retries grow.
static_assert(form_body_bound <= lti_limits::launch_body);
static_assert(lti_limits{}.tickets_per_lms_user <= lti_limits{}.tickets_per_address);
static_assert(lti_limits{}.tickets_per_address <= lti_limits{}.launch_tickets);
static_assert(lti_limits{}.launch_tickets <= lti_limits{}.tickets_for_a_step);
static_assert(lti_limits{}.launch_ticket_lifetime_seconds <= lti_limits{}.launch_lifetime_seconds);
static_assert(0 < lti_limits{}.first_score_retry_seconds &&
              lti_limits{}.first_score_retry_seconds <= lti_limits{}.last_score_retry_seconds);
static_assert(lti_limits{}.launch_clock_leeway < lti_limits{}.launch_lifetime_seconds);
static_assert(0 < lti_limits{}.score_refusals && 0 < lti_limits{}.launches_waiting_for_keys);
