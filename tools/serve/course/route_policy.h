#pragma once

#include <cstddef>

// What each route of the course's table says of itself, which the table's
// reader enforces before the route's handler is called: no handler checks
// its caller, the form's token or the times by hand. Every field is given
// for every route: a route without its policy does not build.

// Who may call a route, and what the others get instead.
enum class caller {
    anyone,
    // A signed-in student, whose session and set the handler is given;
    // others are sent to the start (a read) or told their session ended.
    student,
    // The instructor, by their session or the bearer token; others get the
    // instructor's sign-in form, with 401.
    instructor,
    // The same at the class page itself: others get its sign-in form as the
    // page, with 200.
    instructor_at_home,
    // The same for a file a script fetches too: others are told how to send
    // the token, with 401.
    instructor_by_token,
};

// Whether a form must carry its session's token: a route that changes
// something. A change is then never made by a link followed, a page of
// another site, or the bearer token alone.
enum class form_token { not_needed, needed };

// Whether a form posted from another site's page is taken. The course takes
// none; an LMS's launch is the LTI room's.
enum class from_another_site { refused, taken };

// What the route needs taken up first: the extensions given since the last
// look, also by serve --extend from another process.
enum class taken_up { nothing, extensions };

// Whatever reads or writes the disk may wait: it is answered on a thread of
// the pool, the others on the thread that serves every connection.
enum class answered { at_once, may_wait };

struct route_policy {
    constexpr route_policy(caller called_by, form_token its_form, from_another_site from_elsewhere,
                           taken_up taken_first, answered answered_when, std::size_t most_body)
        : who(called_by), form(its_form), elsewhere(from_elsewhere), first(taken_first),
          when(answered_when), body_limit(most_body) {}

    caller who;
    form_token form;
    from_another_site elsewhere;
    taken_up first;
    answered when;
    std::size_t body_limit; // the most bytes its body may hold
};
