#include "serve/lti/lti_room.h"

#include "serve/site/log.h"

#include <algorithm>
#include <string_view>

lti_room::lti_room(const std::filesystem::path& dir, const std::filesystem::path& database,
                   const std::string& public_url, bool secure, course_for_lms& served,
                   outbound_sender send, clock_reading now, std::optional<lti_home> site,
                   const lti_limits& limits)
    : dir_(dir), database_(database), home_(site.value_or(lti_home{dir, database})),
      in_site_(site.has_value()), public_url_(public_url), secure_(secure), course_(served),
      send_(std::move(send)), now_(std::move(now)), limits_(limits), store_(database, now_),
      platform_keys_(send_, limits_.launches_waiting_for_keys, limits_.key_refetch_after),
      window_tickets_(ticket_bounds::of(limits_, limits_.launch_tickets),
                      limits_.launch_ticket_lifetime_seconds),
      binding_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      connect_tickets_(ticket_bounds::of(limits_, limits_.tickets_for_a_step),
                       limits_.launch_lifetime_seconds),
      platform_tokens_(
          [this](const std::string& claims) { return key().signed_token(claims); },
          [this](const outbound_request& request) { return sent_until_stop(request); }),
      scores_(
          store_, [this] { return platforms(); }, served,
          score_poster(
              platform_tokens_,
              [this](const outbound_request& request) { return sent_until_stop(request); }),
          now_, stopped_, limits_),
      report_(
          store_, [this] { return platforms(); }, platform_tokens_, send_, served, scores_) {}

lti_room::~lti_room() {
    stop();
}

void lti_room::stop() {
    stopped_ = true;
    scores_.stop();
}

outbound_answer lti_room::sent_until_stop(outbound_request request) {
    request.abandoned = &stopped_; // the stop waits for no LMS
    return send_(request);
}

struct lti_room::route {
    std::string_view method; // a HEAD is answered as a GET
    std::string_view path;
    // Posted by an LMS from its own site, by design.
    bool from_lms;
    // A batch's, also in a site: the site's root takes the others.
    bool in_a_batch;
    std::size_t body_limit;
    http_response (lti_room::*handler)(const http_request&);
};

// Every route of the room, once. Each waits: for the disk, or for an LMS.
const lti_room::route lti_room::routes[] = {
    {"GET", "/lti/keys", false, false, lti_limits::form_body, &lti_room::keys},
    {"GET", "/lti/login", true, false, lti_limits::form_body, &lti_room::login},
    {"POST", "/lti/login", true, false, lti_limits::form_body, &lti_room::login},
    {"POST", "/lti/launch", true, false, lti_limits::launch_body, &lti_room::launch_request},
    {"POST", "/lti/continue", false, true, lti_limits::form_body, &lti_room::continue_launch},
    {"POST", "/lti/bind", false, true, lti_limits::form_body, &lti_room::bind},
    {"POST", "/lti/connect", false, true, lti_limits::form_body, &lti_room::connect},
    {"GET", "/lti/register", false, false, lti_limits::form_body, &lti_room::register_platform},
};

bool lti_room::serves(const std::string& path) {
    return path.compare(0, 5, "/lti/") == 0;
}

const lti_room::route* lti_room::route_of(const http_request& request) {
    const std::string_view method = request.reads() ? "GET" : std::string_view(request.method);
    for (const route& each : routes) {
        if (each.method == method && request.path == each.path) {
            return &each;
        }
    }
    return nullptr;
}

bool lti_room::answers(const http_request& request) const {
    const route* found = route_of(request);
    return found != nullptr && (!in_site_ || found->in_a_batch);
}

bool lti_room::may_wait(const http_request& request) {
    return route_of(request) != nullptr;
}

bool lti_room::posted_from_lms(const std::string& path) {
    return std::any_of(std::begin(routes), std::end(routes),
                       [&](const route& each) { return each.from_lms && each.path == path; });
}

std::size_t lti_room::body_limit(const std::string& path) {
    std::size_t most = lti_limits::form_body;
    for (const route& each : routes) {
        most = each.path == path ? std::max(most, each.body_limit) : most;
    }
    return most;
}

http_response lti_room::answer(const http_request& request) {
    const route* found = route_of(request);
    if (found == nullptr || !answers(request)) {
        http_response none;
        none.status = 404;
        return none;
    }
    return (this->*found->handler)(request);
}

const tool_key& lti_room::key() {
    const std::lock_guard<std::mutex> lock(key_mutex_);
    if (!key_) {
        key_ = std::make_unique<tool_key>(tool_key::of(home_.key_dir)); // made on first need
        key_set_ = key_->public_key_set();
        state_secret_ = key_->secret_for("login_gate LTI login states");
    }
    return *key_;
}

const std::string& lti_room::state_secret() {
    key();
    return state_secret_; // set once, with the key, and never again
}

http_response lti_room::keys(const http_request&) {
    key();
    http_response response;
    {
        const std::lock_guard<std::mutex> lock(key_mutex_);
        response.body = key_set_;
    }
    return response.with("Content-Type", "application/json")
        .with("Cache-Control", "public, max-age=300");
}

std::vector<lti_platform> lti_room::platforms() {
    return in_site_ ? registered_platforms(home_.database.string()) : store_.platforms();
}
