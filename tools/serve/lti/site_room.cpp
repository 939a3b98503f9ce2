/*
 * Answers the LTI requests that come to a site's root and decides which batch each launch belongs
 * to. A request is matched with a route and passed to its handler; a page gets a framing policy on
 * its way out, while a handed_launch goes out unchanged, naming its batch. First launches and
 * those continued in a window end in the same decision, by the target's path and then by the LMS
 * course's connection. An instructor whose launch finds no batch gets a page with a ticket, and
 * that ticket with a batch's token completes the launch.
 */
#include "serve/lti/site_room.h"

#include "files/text.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/pages.h"
#include "serve/lti/registration.h"
#include "serve/lti/roles.h"
#include "serve/site/absolute_url.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/same_site.h"

#include <boost/url/url.hpp>

namespace {

// Gives the path with a slash at both ends, which root_path and batch_of_target rely on: "/site"
// becomes "/site/", and a public URL with no path, or one that absolute_url does not read, becomes
// "/".
std::string path_of(const std::string& public_url) {
    const auto url = absolute_url(public_url);
    boost::urls::url normal = url ? boost::urls::url(*url) : boost::urls::url();
    normal.normalize_path();
    std::string path(normal.encoded_path());
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path.front() == '/' ? path : "/" + path;
}

} // namespace

using namespace route_words;

// The routes at the site's root, once; the others under /lti/ are each
// batch's, under its path.
const site_lti_room::route site_lti_room::routes[] = {
    {"GET",
     "/lti/keys",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.keys(r);
     }},
    {"GET",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.login(r);
     }},
    {"POST",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.login(r);
     }},
    // An LMS's launch carries an id_token with custom fields.
    {"POST",
     "/lti/launch",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, lti_limits::launch_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.launch_request(r);
     }},
    {"POST",
     "/lti/continue",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.continue_launch(r);
     }},
    {"POST",
     "/lti/connect",
     match::whole_path,
     {caller::instructor_token_in_form, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by& instructor) {
         return room.connect(r, instructor);
     }},
    {"GET",
     "/lti/register",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](site_lti_room& room, const http_request& r, const called_by&) -> site_root_answer {
         return room.register_platform(r);
     }},
};

// Members are initialised in the order they are declared, not in this list's, so home_, send_,
// now_ and limits_ have to be declared before the members that read them here. window_tickets_
// holds launches on their way to /lti/continue, connect_tickets_ those waiting for an instructor's
// token, each with its own bound and lifetime.
site_lti_room::site_lti_room(lti_home home, const std::string& public_url, site_batches& batches,
                             outbound_sender send, clock_reading now, const lti_limits& limits)
    : home_(std::move(home)), public_url_(public_url), root_(path_of(public_url)),
      batches_(batches), send_(std::move(send)), now_(std::move(now)), limits_(limits),
      store_(home_.database, now_), key_(home_.key_dir),
      platform_keys_(send_, limits_.launches_waiting_for_keys, limits_.key_refetch_after),
      window_tickets_(ticket_bounds::of(limits_, limits_.launch_tickets),
                      limits_.launch_ticket_lifetime_seconds),
      connect_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      token_failures_(limits_.token_failures_per_address, limits_.token_failure_window) {}

const site_lti_room::route* site_lti_room::route_of(const http_request& request) {
    return route_in(routes, request);
}

// The check for another site's form comes before route_reader, so such a form reaches no handler
// and spends no ticket. Requests that only read are let past it, as are routes whose policy
// expects a post from another site.
site_root_answer site_lti_room::answer(const route& found, const http_request& request) {
    // A form of the root's own (the token's, a window's) does nothing when
    // a page of another site sent it; the LMS posts its login and launch.
    if (!request.reads() && !found.policy.posted_from_another_site() &&
        sent_from_another_site(request, origin_of(public_url_))) {
        return page(notice_page("Sent from another site",
                                "This form came from a page of another site, so nothing was "
                                "done: open this server's own page and send it from there."),
                    403);
    }
    site_root_answer answered =
        route_reader<site_lti_room, called_by, site_root_answer>::answer(*this, found, request);
    if (http_response* own = std::get_if<http_response>(&answered)) {
        *own = framed(std::move(*own));
    }
    return answered;
}

// A policy the answer already carries is kept. Otherwise the LMSs that may frame the page are
// looked up for each answer, so the header follows the registrations in the site's database.
http_response site_lti_room::framed(http_response answered) {
    if (!has_header(answered, "Content-Security-Policy")) {
        // Every LMS registered at the site may frame them.
        answered.with("Content-Security-Policy",
                      "default-src 'none'; style-src 'self'; form-action 'self'; "
                      "frame-ancestors " +
                          origins_that_may_frame(registered_platforms(home_.database.string())) +
                          "; base-uri 'none'");
    }
    return answered;
}

std::variant<site_lti_room::called_by, http_response>
site_lti_room::caller_of(caller called, const http_request& request) {
    called_by who;
    switch (called) {
    case caller::anyone:
    case caller::lms: // its launch's state, nonce and signature guard it
        return who;
    case caller::instructor_token_in_form: {
        who.ticket = request.form("ticket");
        // Peek leaves the ticket in place, so a mistyped token can be corrected on the same page;
        // connect takes it later. A ticket that is not found is turned away before any token is
        // compared.
        who.pending = connect_tickets_.peek(who.ticket, now_());
        if (!who.pending) {
            return launch_refused(request.client, 400,
                                  "the page to connect the LMS course is out of date");
        }
        who.batch = batch_of_token(trimmed(request.form("token")));
        if (who.batch.empty()) {
            // Reached only with a token no batch takes, so a right one is not counted as a
            // failure. A wait above 0 is answered with that wait; otherwise the page is shown
            // again with the same ticket.
            const long long wait = token_failures_.take(request.client);
            return wait > 0
                       ? too_many(wait, "Too many failed sign-ins")
                       : page(lti_connect_page(
                             who.ticket, who.pending->context_title, who.pending->context_label,
                             "That is not the token.", root_path("/lti/connect"),
                             who.pending->message == launch_message::deep_linking));
        }
        return who;
    }
    case caller::student:
    case caller::instructor:
    case caller::instructor_at_home:
    case caller::instructor_by_token:
    case caller::access_code_in_form:
        break;
    }
    // Sessions and access codes are each batch's: no route of the root
    // names them, and none would be answered.
    http_response none;
    none.status = 404;
    return none;
}

std::optional<std::string> site_lti_room::form_token_of(const called_by&) {
    return std::nullopt; // a ticket stands for its launch: no caller has a session
}

void site_lti_room::take_up(taken_up) {
    // Nothing: what a batch takes up, it takes up itself.
}

launch_door site_lti_room::door() {
    return {registered_platforms(home_.database.string()), public_url_, key_.state_secret(),
            limits_};
}

// Drops the slash at the end of root_, since `path` begins with one: "/site/" and "/lti/connect"
// give "/site/lti/connect".
std::string site_lti_room::root_path(std::string_view path) const {
    return root_.substr(0, root_.size() - 1) + std::string(path);
}

http_response site_lti_room::keys(const http_request&) {
    return key_set_answer(key_.public_key_set());
}

http_response site_lti_room::login(const http_request& request) {
    return login_answer(request, door(), now_());
}

http_response site_lti_room::register_platform(const http_request& request) {
    return registration_answer(request, home_.database.string(), public_url_, "Course server",
                               send_);
}

// Gives the first folder after the root, or an empty string if the target names no batch. With
// root_ "/site/", the target path "/site/algebra/launch" has its next slash at 13, so the 7
// characters from 6 on, "algebra", are the name; "/site/lti/launch" gives none. Whether such a
// batch is served is left to room_of.
std::string site_lti_room::batch_of_target(const std::string& target_link_uri) const {
    if (public_url_.empty() || !is_under(target_link_uri, public_url_)) {
        return "";
    }
    // Its path as is_under read it: dot segments and encodings resolved.
    boost::urls::url target(*absolute_url(target_link_uri));
    target.normalize_path();
    const std::string path(target.encoded_path());
    if (path.size() <= root_.size() || path.compare(0, root_.size(), root_) != 0) {
        return ""; // the root itself
    }
    const std::size_t end = path.find('/', root_.size());
    const std::string name = path.substr(
        root_.size(), end == std::string::npos ? std::string::npos : end - root_.size());
    // The root's own routes are under /lti/: no batch is named so.
    return name == "lti" ? "" : name;
}

std::shared_ptr<lti_room> site_lti_room::room_of(const std::string& name) {
    for (auto& [each, room] : batches_.rooms()) {
        if (each == name) {
            return room;
        }
    }
    return nullptr;
}

std::string site_lti_room::batch_of_token(const std::string& token) {
    // Every batch's token is compared, whichever it is: the time tells how
    // many batches there are at most, never which one took it.
    std::string found;
    // The loop runs on after a match; should two batches take the same token, the first in the
    // order of rooms() stays.
    for (const auto& [name, room] : batches_.rooms()) {
        const bool taken = room->takes_token(token);
        found = taken && found.empty() ? name : found;
    }
    // An empty token names no batch, whatever the rooms answered.
    return token.empty() ? "" : found;
}

// hand_over_launch is given window_tickets_ and the path of /lti/continue, so a launch it does not
// settle here can come back through continue_launch, which reads the same tickets. With no
// verified launch, its answer goes out as it stands.
site_root_answer site_lti_room::launch_request(const http_request& request) {
    const handed_over_launch handed = hand_over_launch(
        request, door(), platform_keys_,
        [this](const std::string& nonce, unix_seconds expires) {
            return store_.first_use_of_nonce(nonce, expires, now_());
        },
        window_tickets_, root_path("/lti/continue"), now_());
    if (!handed.verified) {
        return handed.answer;
    }
    return launched(request, *handed.verified);
}

site_root_answer site_lti_room::continue_launch(const http_request& request) {
    const handed_over_launch handed = launch_in_window(request, window_tickets_, now_());
    if (!handed.verified) {
        return handed.answer;
    }
    return launched(request, *handed.verified);
}

// Tries the target's path first, then the connection kept for the LMS course, then the connect
// page. A target that names a batch is final: if that batch is not served the launch gets a 404,
// and does not go to the batch its LMS course is connected to.
site_root_answer site_lti_room::launched(const http_request& request, const launch& verified) {
    const std::string& address = request.client;
    // An activity under a batch's path is that batch's, whichever LMS
    // course it is in: the LMS signed its target, as Deep Linking made it.
    const std::string named = batch_of_target(verified.target_link_uri);
    if (!named.empty()) {
        const std::shared_ptr<lti_room> room = room_of(named);
        if (!room) {
            return launch_refused(address, 404,
                                  "the activity's course is not served here (any more)");
        }
        return handed_launch{named, verified};
    }
    if (verified.context_id.empty()) {
        return launch_refused(address, 400,
                              "the LMS sent the launch from no course (no context claim); "
                              "launch the course from an activity inside the LMS course");
    }
    // A Deep Linking launch that gets here skips the kept connection, so the instructor names a
    // batch by its token even in an LMS course already connected.
    const bool deep_linking = verified.message == launch_message::deep_linking;
    if (!deep_linking) {
        const std::optional<std::string> connected =
            store_.batch_of(verified.issuer, verified.client_id, verified.context_id);
        if (connected) {
            // A connection to a batch that is no longer served falls through: an instructor can
            // connect the LMS course again, and others are told it is not connected.
            if (room_of(*connected)) {
                return handed_launch{*connected, verified};
            }
        }
    }
    if (!teaches(verified.roles)) {
        if (deep_linking) {
            return launch_refused(address, 403,
                                  "only an instructor of the LMS course chooses the course as "
                                  "content for an activity");
        }
        log_about(address, "an LTI launch came from an LMS course not connected to a course");
        return page(lti_not_connected_page(verified.context_title, verified.context_label), 403);
    }
    // Its instructor names the batch by its token: for the LMS course, or
    // for the activity Deep Linking adds.
    return page(lti_connect_page(connect_tickets_.issue(verified, address, now_()),
                                 verified.context_title, verified.context_label, "",
                                 root_path("/lti/connect"), deep_linking));
}

site_root_answer site_lti_room::connect(const http_request& request, const called_by& instructor) {
    // The room is asked for first, and || stops there if it is gone, so the ticket is not spent.
    // Taking the ticket here, after the earlier peek, is what turns away a page sent a second
    // time.
    if (!room_of(instructor.batch) || !connect_tickets_.take(instructor.ticket, now_())) {
        return launch_refused(request.client, 400,
                              "the page to connect the LMS course was sent already");
    }
    const launch& pending = *instructor.pending;
    // Deep Linking keeps no connection, since it picks the batch for one activity and not for the
    // whole LMS course. A later launch of that activity finds its batch by the target's path.
    if (pending.message != launch_message::deep_linking) {
        store_.connect({pending.issuer, pending.client_id, pending.context_id,
                        pending.context_title, pending.context_label},
                       instructor.batch);
    }
    return handed_launch{instructor.batch, pending, true, request.form("ids_locked") == "yes"};
}
