#pragma once

#include "base/course_time.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/limits.h"
#include "serve/lti/lti_room.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/site_home.h"
#include "serve/lti/site_store.h"
#include "serve/lti/tool_key.h"
#include "serve/route/route.h"
#include "serve/web/rate_limit.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The batches of a site, as its LTI room at the root reaches them: each by
// its folder's name, for as long as it is served.
class site_batches {
  public:
    virtual ~site_batches() = default;
    // The LTI room of each batch served now, with its folder's name.
    virtual std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> rooms() = 0;
};

// A launch the root verified that is a batch's, handed to it: the batch's
// own room takes it on as if it had come to it (launched_from_site, or
// connected_from_site once its instructor connected its LMS course by the
// batch's token at the root), in the batch's place: its pages and cookies
// under its path, a session begun in the LMS's frame the frame's.
struct handed_launch {
    std::string batch;
    launch verified;
    bool connected = false;
    bool ids_locked = false; // when connected: the LMS locks its ID numbers and e-mails
};
// What a route of the root gives: its own answer, or a launch handed on.
using site_root_answer = std::variant<http_response, handed_launch>;

// The LTI room at a site's root: one tool in each LMS for every batch. The
// login, the launch, the key set and Dynamic Registration of the site's one
// registration are here, and which batch a launch goes to is decided here
// from what the LMS signed alone: the activity's target under a batch's
// path (as Deep Linking makes it), else the LMS course, as its instructor
// connected it by a batch's token. The batch's own room then takes the
// launch on as if it had come to it: its codes, bindings, points and
// class list are the batch's.
class site_lti_room {
  public:
    using outbound_sender = std::function<outbound_answer(const outbound_request&)>;

    // `home`: the site's own folder and database; `public_url`: the site's
    // address, under which each batch is at its folder's name.
    site_lti_room(lti_home home, const std::string& public_url, site_batches& batches,
                  outbound_sender send, clock_reading now = &seconds_now,
                  const lti_limits& limits = {});
    site_lti_room(const site_lti_room&) = delete;
    site_lti_room& operator=(const site_lti_room&) = delete;

    // Who called a route of the root, as the table's reader found them: the
    // launch that asked for a batch's token, by its ticket, and the batch
    // whose token it is.
    struct called_by {
        std::optional<launch> pending;
        std::string ticket;
        std::string batch;
    };
    using route = room_route<site_lti_room, called_by, site_root_answer>;
    // The route of `request` among the root's, if it has one. Each waits:
    // for the disk, or for an LMS.
    static const route* route_of(const http_request& request);
    // The answer of `found`, `request`'s route: its policy enforced first.
    site_root_answer answer(const route& found, const http_request& request);
    // `answered`, one of the root's own pages of a launch, which show
    // inside the LMS's frame.
    http_response framed(http_response answered);

    // The batch whose path `target_link_uri` is under: its folder's name,
    // or empty for the site's root and for any other address.
    std::string batch_of_target(const std::string& target_link_uri) const;

  private:
    friend struct route_reader<site_lti_room, called_by, site_root_answer>;
    static const route routes[];
    // What the table's reader asks of the room (see route.h).
    std::variant<called_by, http_response> caller_of(caller called, const http_request& request);
    static std::optional<std::string> form_token_of(const called_by& who);
    static void take_up(taken_up what);

    http_response keys(const http_request& request);
    http_response login(const http_request& request);
    site_root_answer launch_request(const http_request& request);
    site_root_answer continue_launch(const http_request& request);
    site_root_answer connect(const http_request& request, const called_by& instructor);
    http_response register_platform(const http_request& request);

    // A verified launch with its browser's cookies: into the batch its
    // target or its LMS course names, or asked for a batch's token.
    site_root_answer launched(const http_request& request, const launch& verified);
    std::shared_ptr<lti_room> room_of(const std::string& name);
    // The batch whose instructor token `token` is, compared with every
    // batch's: empty when none.
    std::string batch_of_token(const std::string& token);
    std::string root_path(std::string_view path) const;
    launch_door door();

    lti_home home_;
    std::string public_url_;
    std::string root_; // the path of the site's address: "/", "/labs/"
    site_batches& batches_;
    outbound_sender send_;
    clock_reading now_;
    lti_limits limits_;
    site_store store_;
    tool_key_on_need key_;
    platform_keys platform_keys_;
    launch_tickets window_tickets_;
    launch_tickets connect_tickets_;
    // Wrong tokens from one address, as a batch counts them at its own
    // sign-in: the right one is never held off.
    rate_limit token_failures_;
};
