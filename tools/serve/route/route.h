#pragma once

#include "serve/site/site.h"
#include "serve/web/form_body.h"
#include "serve/web/responses.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// One route of a room, as its table says it: the request it takes, what
// the table's reader enforces before the route's handler is called, and
// that handler. Every room's table is of these, read by one reader and
// looked up by one lookup: no handler checks its caller, the form's token
// or the times by hand. Every field is given for every route: a route
// without its policy does not build.

// Who may call a route, and what the others get instead: each room finds
// its callers (see route_reader).
enum class caller {
    anyone,
    // An LMS, which posts its login and launch from its own site, by design:
    // their state, nonce and signature guard them instead of the origin.
    lms,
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
    // A student by the access code in the form, once, with the ticket of
    // the launch that asked for it: the page of a launch is given again,
    // told why, to the others.
    access_code_in_form,
    // The instructor by their token in the form, with the ticket of the
    // launch that asked for it: the same.
    instructor_token_in_form,
};

// Whether a form must carry its session's token: a route that changes
// something. A change is then never made by a link followed, a page of
// another site, or the bearer token alone.
enum class form_token { not_needed, needed };

// What the route needs taken up first: the extensions given since the last
// look, also by serve --extend from another process.
enum class taken_up { nothing, extensions };

// Whatever reads or writes the disk, or waits for an LMS, may wait: it is
// answered on a thread of the pool, the others on the thread that serves
// every connection.
enum class answered { at_once, may_wait };

struct route_policy {
    caller may_call;
    form_token form_needs;
    taken_up taken_up_first;
    answered answered_when;
    std::size_t body_limit; // the most bytes its body may hold

    // Whether it may be posted from another site's page: an LMS's alone.
    constexpr bool posted_from_another_site() const {
        return may_call == caller::lms;
    }
};

// The words every room's table writes its policies in, so that each row
// reads on one line: where a table is written, `using namespace
// route_words;`.
namespace route_words {

inline constexpr auto no_token = form_token::not_needed;
inline constexpr auto with_token = form_token::needed;
inline constexpr auto nothing = taken_up::nothing;
inline constexpr auto extensions = taken_up::extensions;
inline constexpr auto at_once = answered::at_once;
inline constexpr auto waits = answered::may_wait;
// The body of a form of the server's; a route that takes more says so.
inline constexpr std::size_t form_body = form_body_bound;

} // namespace route_words

// Whether a route's path is the request's whole path, or its start (the
// route's path then ends in '/').
enum class match { whole_path, path_start };

// A route of `Room`, whose handler is given who called it as the room
// found them (`Caller`), and gives its `Answer`: an answer to send, or
// what a room gives a room beside it to answer (it then holds an
// http_response too, for the room's refusals).
template <typename Room, typename Caller, typename Answer = http_response> struct room_route {
    std::string_view method; // a HEAD is answered as a GET
    std::string_view path;
    match matched_by;
    route_policy policy;
    Answer (*handler)(Room&, const http_request&, const Caller&);
};

// Whether `request` is for the route at `method` and `path`: a HEAD as a GET.
bool takes(std::string_view method, std::string_view path, match matched_by,
           const http_request& request);

// The route of `table` that takes `request`, the first if several do, or
// null.
template <typename Route, std::size_t count>
const Route* route_in(const Route (&table)[count], const http_request& request) {
    for (const Route& each : table) {
        if (takes(each.method, each.path, each.matched_by, request)) {
            return &each;
        }
    }
    return nullptr;
}

// The reader of a room's table: `answer` enforces the route's policy and
// then calls its handler. The room befriends it and gives it
//   std::variant<Caller, http_response> caller_of(caller, const http_request&):
//     who called, as the policy names them, or the answer the others get;
//   std::optional<std::string> form_token_of(const Caller&): the token of
//     the caller's session, none without one;
//   void take_up(taken_up): what the route needs taken up first.
template <typename Room, typename Caller, typename Answer = http_response> struct route_reader {
    static Answer answer(Room& room, const room_route<Room, Caller, Answer>& found,
                         const http_request& request) {
        std::variant<Caller, http_response> called = room.caller_of(found.policy.may_call, request);
        if (http_response* refused = std::get_if<http_response>(&called)) {
            return std::move(*refused);
        }
        const Caller& who = std::get<Caller>(called);
        if (found.policy.form_needs == form_token::needed) {
            const std::optional<std::string> token = room.form_token_of(who);
            if (!token || !same_secret(request.form("form_token"), *token)) {
                return form_out_of_date();
            }
        }
        if (found.policy.taken_up_first != taken_up::nothing) {
            room.take_up(found.policy.taken_up_first);
        }
        return found.handler(room, request, who);
    }
};
