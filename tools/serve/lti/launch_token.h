#pragma once

#include "base/course_time.h"
#include "serve/lti/limits.h"
#include "serve/lti/platforms.h"

#include <optional>
#include <string>
#include <vector>

// An LTI 1.3 launch as the platform signs it: an OpenID Connect id_token, a
// compact JWS. Verified as 1EdTech's security framework asks: RS256 alone,
// whatever its header says, by the platform's key its `kid` names; its
// issuer, audience, times (exp and iat, which it must have, and nbf if it
// has one), nonce, deployment, message type, version and target.

// The two messages an LMS launches the tool with: a student or an
// instructor opening the course, or an instructor choosing it as content
// for an activity (Deep Linking), which the tool answers with a link.
enum class launch_message { resource_link, deep_linking };

// What a verified launch tells the course.
struct launch {
    launch_message message = launch_message::resource_link;
    std::string issuer;
    std::string client_id;
    std::string subject; // the platform's user, `sub`
    std::string deployment_id;
    std::vector<std::string> roles;
    std::string person_sourcedid; // the `lis` claim's: the student ID, where the LMS has it
    std::string email;
    std::string resource_link_id;
    std::string resource_link_title;
    std::string context_id;
    std::string context_title;   // "Security 101"
    std::string context_label;   // "SEC101"
    std::string lineitem;        // where its points go (Assignment and Grade Services), if anywhere
    std::string memberships_url; // the context's class list (Names and Role Provisioning)
    std::string target_link_uri; // what the launch opens, as the LMS signed it; may be empty
    // for a deep linking request
    // A Deep Linking request's: where the chosen link goes back to, and the
    // platform's data, any JSON value as its text, which goes back with it
    // as it came; none when the request had none.
    std::string deep_link_return_url;
    std::optional<std::string> deep_link_data;
};

// A launch refused, and why, for the log and the page; `unknown_key` when
// only the key was not found (the platform may have rotated its keys).
struct launch_refusal {
    std::string why;
    bool unknown_key = false;
};

// What the launch must match: the platform, the nonce issued for its state,
// the time now, and the course's address, under which its target_link_uri
// must be (a launch for another course on the same host is none of this
// one's). Seconds of leeway on exp, iat and nbf: clocks differ.
struct launch_expectation {
    const lti_platform* platform;
    std::string nonce;
    unix_seconds now;
    std::string public_url;
    std::int64_t clock_leeway = lti_limits{}.launch_clock_leeway;
};

// Verifies `id_token` with the platform's key set `key_set` (JWKS, as
// fetched): true and `verified` filled, or false and `refused` filled.
bool verify_launch(const std::string& id_token, const std::string& key_set,
                   const launch_expectation& expected, launch& verified, launch_refusal& refused);
