#include "serve/lti/site_room.h"

#include "files/text.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/pages.h"
#include "serve/lti/registration.h"
#include "serve/lti/roles.h"
#include "serve/site/absolute_url.h"
#include "serve/site/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/same_site.h"

#include <boost/url/url.hpp>

#include <algorithm>

namespace {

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

struct site_lti_room::route {
    std::string_view method; // a HEAD is answered as a GET
    std::string_view path;
    bool from_lms; // posted by an LMS from its own site, by design
    std::size_t body_limit;
    http_response (site_lti_room::*handler)(const http_request&);
};

// The routes at the site's root, once; the others under /lti/ are each
// batch's, under its path.
const site_lti_room::route site_lti_room::routes[] = {
    {"GET", "/lti/keys", false, lti_limits::form_body, &site_lti_room::keys},
    {"GET", "/lti/login", true, lti_limits::form_body, &site_lti_room::login},
    {"POST", "/lti/login", true, lti_limits::form_body, &site_lti_room::login},
    {"POST", "/lti/launch", true, lti_limits::launch_body, &site_lti_room::launch_request},
    {"POST", "/lti/continue", false, lti_limits::form_body, &site_lti_room::continue_launch},
    {"POST", "/lti/connect", false, lti_limits::form_body, &site_lti_room::connect},
    {"GET", "/lti/register", false, lti_limits::form_body, &site_lti_room::register_platform},
};

site_lti_room::site_lti_room(lti_home home, const std::string& public_url, site_batches& batches,
                             outbound_sender send, clock_reading now, const lti_limits& limits)
    : home_(std::move(home)), public_url_(public_url), root_(path_of(public_url)),
      batches_(batches), send_(std::move(send)), now_(std::move(now)), limits_(limits),
      store_(home_.database, now_),
      platform_keys_(send_, limits_.launches_waiting_for_keys, limits_.key_refetch_after),
      window_tickets_(ticket_bounds::of(limits_, limits_.launch_tickets),
                      limits_.launch_ticket_lifetime_seconds),
      connect_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      token_failures_(limits_.token_failures_per_address, limits_.token_failure_window) {}

const site_lti_room::route* site_lti_room::route_of(const http_request& request) {
    const std::string_view method = request.reads() ? "GET" : std::string_view(request.method);
    for (const route& each : routes) {
        if (each.method == method && request.path == each.path) {
            return &each;
        }
    }
    return nullptr;
}

bool site_lti_room::serves(const std::string& path) {
    return std::any_of(std::begin(routes), std::end(routes),
                       [&](const route& each) { return each.path == path; });
}

bool site_lti_room::has_route(const http_request& request) {
    return route_of(request) != nullptr;
}

bool site_lti_room::posted_from_lms(const std::string& path) {
    return std::any_of(std::begin(routes), std::end(routes),
                       [&](const route& each) { return each.from_lms && each.path == path; });
}

std::size_t site_lti_room::body_limit(const std::string& path) {
    std::size_t most = lti_limits::form_body;
    for (const route& each : routes) {
        most = each.path == path ? std::max(most, each.body_limit) : most;
    }
    return most;
}

http_response site_lti_room::answer(const http_request& request) {
    const route* found = route_of(request);
    if (found == nullptr) {
        http_response none;
        none.status = 404;
        return none;
    }
    // A form of the root's own (the token's, a window's) does nothing when
    // a page of another site sent it; the LMS posts its login and launch.
    if (!request.reads() && !found->from_lms &&
        sent_from_another_site(request, origin_of(public_url_))) {
        return page(notice_page("Sent from another site",
                                "This form came from a page of another site, so nothing was "
                                "done: open this server's own page and send it from there."),
                    403);
    }
    http_response answered = (this->*found->handler)(request);
    // The root's own pages of a launch show inside the LMS's frame.
    if (!has_header(answered, "Content-Security-Policy")) {
        answered.with("Content-Security-Policy",
                      "default-src 'none'; style-src 'self'; form-action 'self'; "
                      "frame-ancestors " +
                          framing_origins() + "; base-uri 'none'");
    }
    return answered;
}

std::string site_lti_room::framing_origins() {
    std::string origins = "'self'";
    for (const lti_platform& platform : registered_platforms(home_.database.string())) {
        for (const std::string& url : {platform.issuer, platform.auth_url}) {
            const std::string origin = origin_of(url);
            if (!origin.empty() && (origins + " ").find(" " + origin + " ") == std::string::npos) {
                origins += " " + origin;
            }
        }
    }
    return origins;
}

const tool_key& site_lti_room::key() {
    const std::lock_guard<std::mutex> lock(key_mutex_);
    if (!key_) {
        key_ = std::make_unique<tool_key>(tool_key::of(home_.key_dir));
        key_set_ = key_->public_key_set();
        // The same secret a batch draws from its own key: a state signed
        // at a batch served alone is not taken at a site, nor the reverse.
        state_secret_ = key_->secret_for("login_gate LTI login states");
    }
    return *key_;
}

launch_door site_lti_room::door() {
    key();
    return {registered_platforms(home_.database.string()), public_url_, state_secret_, limits_};
}

std::string site_lti_room::root_path(std::string_view path) const {
    return root_.substr(0, root_.size() - 1) + std::string(path);
}

http_response site_lti_room::keys(const http_request&) {
    key();
    http_response response;
    {
        const std::lock_guard<std::mutex> lock(key_mutex_);
        response.body = key_set_;
    }
    return response.with("Content-Type", "application/json")
        .with("Cache-Control", "public, max-age=300");
}

http_response site_lti_room::login(const http_request& request) {
    return login_answer(request, door(), now_());
}

http_response site_lti_room::register_platform(const http_request& request) {
    return registration_answer(request, home_.database.string(), public_url_, "Course server",
                               send_);
}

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
    for (const auto& [name, room] : batches_.rooms()) {
        const bool taken = room->takes_token(token);
        found = taken && found.empty() ? name : found;
    }
    return token.empty() ? "" : found;
}

http_response site_lti_room::launch_request(const http_request& request) {
    const handed_over_launch handed = hand_over_launch(
        request, door(), platform_keys_,
        [this](const std::string& nonce, unix_seconds expires) {
            return store_.first_use_of_nonce(nonce, expires, now_());
        },
        window_tickets_, root_path("/lti/continue"), now_());
    return handed.verified ? launched(request, *handed.verified) : handed.answer;
}

http_response site_lti_room::continue_launch(const http_request& request) {
    const handed_over_launch handed = launch_in_window(request, window_tickets_, now_());
    return handed.verified ? launched(request, *handed.verified) : handed.answer;
}

http_response site_lti_room::launched(const http_request& request, const launch& verified) {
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
        return batches_.in_batch(named, request,
                                 [&] { return room->launched_from_site(verified, address); });
    }
    if (verified.context_id.empty()) {
        return launch_refused(address, 400,
                              "the LMS sent the launch from no course (no context claim); "
                              "launch the course from an activity inside the LMS course");
    }
    const bool deep_linking = verified.message == launch_message::deep_linking;
    if (!deep_linking) {
        const std::optional<std::string> connected =
            store_.batch_of(verified.issuer, verified.client_id, verified.context_id);
        if (connected) {
            if (const std::shared_ptr<lti_room> room = room_of(*connected)) {
                return batches_.in_batch(*connected, request, [&] {
                    return room->launched_from_site(verified, address);
                });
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

http_response site_lti_room::connect(const http_request& request) {
    const std::string ticket = request.form("ticket");
    const std::optional<launch> pending = connect_tickets_.peek(ticket, now_());
    if (!pending) {
        return launch_refused(request.client, 400,
                              "the page to connect the LMS course is out of date");
    }
    const bool deep_linking = pending->message == launch_message::deep_linking;
    const std::string named = batch_of_token(trimmed(request.form("token")));
    if (named.empty()) {
        const long long wait = token_failures_.take(request.client);
        return wait > 0 ? too_many(wait, "Too many failed sign-ins")
                        : page(lti_connect_page(ticket, pending->context_title,
                                                pending->context_label, "That is not the token.",
                                                root_path("/lti/connect"), deep_linking));
    }
    const std::shared_ptr<lti_room> room = room_of(named);
    if (!room || !connect_tickets_.take(ticket, now_())) {
        return launch_refused(request.client, 400,
                              "the page to connect the LMS course was sent already");
    }
    if (!deep_linking) {
        store_.connect({pending->issuer, pending->client_id, pending->context_id,
                        pending->context_title, pending->context_label},
                       named);
    }
    const bool ids_locked = request.form("ids_locked") == "yes";
    return batches_.in_batch(named, request, [&] {
        return room->connected_from_site(*pending, request.client, ids_locked);
    });
}
