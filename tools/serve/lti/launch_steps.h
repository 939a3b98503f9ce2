#pragma once

#include "base/course_time.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/platforms.h"
#include "serve/site/site.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The two steps of an LMS's launch that come to the tool's registered
// addresses: the login, which sends the browser on to the LMS's sign-in
// with a signed state, and the launch, which comes back with the LMS's
// id_token. A batch served alone takes both at its own address; a site
// takes them at its root, for every batch.

// A refused launch: what the student tells the instructor. Logged without
// the token, escaped (it may hold the LMS's values: iss, kid, alg), and
// counted against its client's bound.
http_response launch_refused(const std::string& client, int status, const std::string& why);

// Where the steps come: the LMSs registered there, the address under which
// every launch's target must be, and the secret that signs login states.
struct launch_door {
    std::vector<lti_platform> platforms;
    std::string public_url;
    std::string state_secret;
    lti_limits limits;
};

// GET /lti/keys: the tool's public key set, with which the LMSs check
// what it signs.
http_response key_set_answer(const std::string& public_key_set);

// GET or POST /lti/login: the browser sent on to the LMS's sign-in.
http_response login_answer(const http_request& request, const launch_door& door, unix_seconds now);

// POST /lti/launch, verified (`first_use` takes its nonce, once) and handed
// over, at the root of a site or a batch's own: `verified` to sign its user
// in with; else `answer`, the page that refuses it, or, for a browser that
// kept the state's cookie back from the LMS's frame (where no session
// begins then), the page whose ticket in `windows`, good once, takes it on
// in a window of its own, posted to `continue_path`.
struct handed_over_launch {
    std::optional<launch> verified;
    http_response answer;
};
using nonce_taker = std::function<bool(const std::string& nonce, unix_seconds expires)>;
handed_over_launch hand_over_launch(const http_request& request, const launch_door& door,
                                    platform_keys& keys, const nonce_taker& first_use,
                                    launch_tickets& windows, const std::string& continue_path,
                                    unix_seconds now);
// POST /lti/continue: the launch of the window's ticket, taken once.
handed_over_launch launch_in_window(const http_request& request, launch_tickets& windows,
                                    unix_seconds now);
