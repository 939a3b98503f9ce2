/*
 * Puts the LTI room together and sends its requests to their handlers. A request's route is looked
 * up in one table by route_of, answers() tells whether the batch or its site's root takes it, and
 * answer() has the route reader check the caller before the handler runs. Whether the batch is in
 * a site decides whose key and platforms are used. At the end, stop() gives up the room's own LMS
 * calls and ends the score sending.
 */
#include "serve/lti/lti_room.h"

#include "serve/site/log.h"

#include <string_view>

// Members are initialised in the order the class declares them, not the order written here: home_
// must precede key_, and store_ and platform_tokens_ must precede scores_ and report_, which are
// built on them. `send` and `now` are moved away early, so later members take send_ and now_. The
// lambdas only capture `this`; one called during construction could reach stopped_ before it
// exists. In a site, key_ comes from the site's folder while store_ stays on the batch's own
// database.
lti_room::lti_room(const std::filesystem::path& dir, const std::filesystem::path& database,
                   const std::string& public_url, bool secure, course_for_lms& served,
                   outbound_sender send, clock_reading now, std::optional<site_batch> site,
                   const lti_limits& limits)
    : dir_(dir), database_(database), home_(site ? site->home : lti_home{dir, database}),
      in_site_(site.has_value()), name_at_site_(site ? site->name : ""), public_url_(public_url),
      secure_(secure), course_(served), send_(std::move(send)), now_(std::move(now)),
      limits_(limits), store_(database, now_), key_(home_.key_dir),
      platform_keys_(send_, limits_.launches_waiting_for_keys, limits_.key_refetch_after),
      window_tickets_(ticket_bounds::of(limits_, limits_.launch_tickets),
                      limits_.launch_ticket_lifetime_seconds),
      binding_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      connect_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      platform_tokens_(
          [this](const std::string& claims) { return key_.key().signed_token(claims); },
          [this](const outbound_request& request) { return sent_until_stop(request); }),
      scores_(
          store_, [this] { return platforms(); }, served,
          score_poster(
              platform_tokens_,
              [this](const outbound_request& request) { return sent_until_stop(request); }),
          now_, stopped_, limits_),
      report_(
          store_, [this] { return platforms(); }, platform_tokens_, send_, served, scores_,
          [this](const lms_course& connected) { disconnect_course(connected); }) {}

// Runs while every member still exists, and may follow a stop() the owner already made, so
// stopping twice must do no harm.
lti_room::~lti_room() {
    stop();
}

void lti_room::stop() {
    // The flag goes up first: a score call under way sees it and returns, where the other order
    // could leave the stop waiting for a slow LMS.
    stopped_ = true;
    scores_.stop();
}

// Takes the request by value because it sets the flag's address in it; callers hold theirs as
// const.
outbound_answer lti_room::sent_until_stop(outbound_request request) {
    request.abandoned = &stopped_; // the stop waits for no LMS
    return send_(request);
}

using namespace route_words;

// Every route of the room, once. Each waits: for the disk, or for an LMS.
const lti_room::route lti_room::routes[] = {
    // The batch's own, also in a site.
    {"POST",
     "/lti/continue",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.continue_launch(r);
     }},
    {"POST",
     "/lti/bind",
     match::whole_path,
     {caller::access_code_in_form, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by& student) {
         return room.bind(r, student);
     }},
    {"POST",
     "/lti/connect",
     match::whole_path,
     {caller::instructor_token_in_form, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by& instructor) {
         return room.connect(r, instructor);
     }},
    // Its LTI home's: in a site, the site's root takes them.
    {"GET",
     "/lti/keys",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.keys(r); }},
    {"GET",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.login(r); }},
    {"POST",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.login(r); }},
    // An LMS's launch carries an id_token with custom fields.
    {"POST",
     "/lti/launch",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, lti_limits::launch_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.launch_request(r);
     }},
    {"GET",
     "/lti/register",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.register_platform(r);
     }},
};

// Goes by the prefix alone: "/lti/other" is the room's though no route has it, while "/lti"
// without the last slash is not.
bool lti_room::serves(const std::string& path) {
    return path.compare(0, 5, "/lti/") == 0;
}

// The pointer leads into the table itself, which answers() relies on; don't pass it a copy of a
// route.
const lti_room::route* lti_room::route_of(const http_request& request) {
    return route_in(routes, request);
}

// Judged by position: in a site, "/lti/connect", third in the table, is answered here, and
// "/lti/keys", fourth, is not. A new route of the batch's own goes before the keys route, with
// batch_routes raised to match.
bool lti_room::answers(const route& found) const {
    return !in_site_ || &found < routes + batch_routes;
}

// Does not ask answers() itself, so the caller must do so first.
http_response lti_room::answer(const route& found, const http_request& request) {
    return route_reader<lti_room, called_by>::answer(*this, found, request);
}

http_response lti_room::keys(const http_request&) {
    return key_set_answer(key_.public_key_set());
}

// In a site the list is read from the site's database at each call, as the batch's own store is
// not where its LMSs are registered.
std::vector<lti_platform> lti_room::platforms() {
    return in_site_ ? registered_platforms(home_.database.string()) : store_.platforms();
}
