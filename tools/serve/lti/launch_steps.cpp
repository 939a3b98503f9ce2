#include "serve/lti/launch_steps.h"

#include "files/sha256.h"
#include "files/text.h"
#include "serve/lti/limits.h"
#include "serve/lti/login_state.h"
#include "serve/lti/pages.h"
#include "serve/site/absolute_url.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/same_site.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <sstream>

namespace {

constexpr std::string_view lti_state_cookie_name = "login_gate_lti_state";
// The launches a browser may have under way at once, each with its state in
// the cookie: two tabs, a double click.
constexpr std::size_t states_per_browser = 4;

// Whether `state` is one of those the cookie holds, each compared in a time
// that does not depend on where it differs.
bool among_states(const std::string& cookie, const std::string& state) {
    bool found = false;
    std::istringstream states(cookie);
    for (std::string each; std::getline(states, each, '.');) {
        found = same_secret(each, state) || found;
    }
    return !state.empty() && found;
}

// A launch verified: its launch, and whether its browser sent the state's
// cookie (without it, no session begins in the LMS's frame); or the page
// that refuses it.
struct received_launch {
    std::optional<launch> verified;
    bool with_cookie = false;
    http_response refusal;
};

received_launch refused(const http_request& request, int status, const std::string& why) {
    received_launch answer;
    answer.refusal = launch_refused(request.client, status, why);
    return answer;
}

} // namespace

http_response launch_refused(const std::string& client, int status, const std::string& why) {
    log_about(client, "an LTI launch was refused: " + printable_value(why, 300));
    return page(
        notice_page("Launch refused", "The course could not be opened from your LMS: " + why +
                                          ". Tell your instructor this line, then launch again."),
        status);
}

http_response key_set_answer(const std::string& public_key_set) {
    http_response response;
    response.body = public_key_set;
    return response.with("Content-Type", "application/json")
        .with("Cache-Control", "public, max-age=300");
}

http_response login_answer(const http_request& request, const launch_door& door, unix_seconds now) {
    const auto field = [&](std::string_view name) {
        return request.reads() ? request.query_field(name) : request.form(name);
    };
    // A login keeps nothing and counts against no one: its state carries
    // it, signed, and its refusals cost what an answer costs.
    const std::string issuer = field("iss");
    const std::string client_id = field("client_id");
    if (issuer.empty() || field("login_hint").empty() || field("target_link_uri").empty()) {
        return launch_refused(request.client, 400,
                              "the LMS's login lacks iss, login_hint or target_link_uri");
    }
    if (field("login_hint").size() > door.limits.login_hint_bytes ||
        field("lti_message_hint").size() > door.limits.login_hint_bytes) {
        return launch_refused(request.client, 400,
                              "the LMS's login_hint or lti_message_hint is longer than " +
                                  std::to_string(door.limits.login_hint_bytes) + " bytes");
    }
    std::vector<const lti_platform*> matching;
    for (const lti_platform& platform : door.platforms) {
        if (platform.issuer == issuer && (client_id.empty() || platform.client_id == client_id)) {
            matching.push_back(&platform);
        }
    }
    if (matching.size() != 1) {
        return launch_refused(request.client, 400,
                              matching.empty()
                                  ? "the LMS " + issuer + " is not registered for the course"
                                  : "the LMS " + issuer + " sent no client_id");
    }
    const std::string& public_url = door.public_url;
    if (public_url.empty()) {
        return launch_refused(request.client, 503,
                              "the course server was started without --public-url");
    }
    if (!is_under(field("target_link_uri"), public_url)) {
        return launch_refused(request.client, 400,
                              "the LMS's login is for " + field("target_link_uri") +
                                  ", which is not this course's address " + public_url);
    }
    const lti_platform& platform = *matching.front();
    login_state login{platform_tag(platform.issuer, platform.client_id), "",
                      now + door.limits.launch_lifetime_seconds};
    const std::string state = signed_state(door.state_secret, login);
    const std::string& nonce = login.nonce;
    const std::string redirect =
        (public_url.back() == '/' ? public_url.substr(0, public_url.size() - 1) : public_url) +
        "/lti/launch";
    boost::urls::url to(platform.auth_url);
    // Each value reaches the LMS as it was sent: every character but the
    // unreserved ones percent-encoded, a "+" too, which a form would read
    // as a space.
    const auto append = [&](std::string_view name, std::string_view value) {
        to.encoded_params().append({boost::urls::encode(name, boost::urls::unreserved_chars),
                                    boost::urls::encode(value, boost::urls::unreserved_chars)});
    };
    append("scope", "openid");
    append("response_type", "id_token");
    append("response_mode", "form_post");
    append("prompt", "none");
    append("client_id", platform.client_id);
    append("redirect_uri", redirect);
    append("login_hint", field("login_hint"));
    if (!field("lti_message_hint").empty()) {
        append("lti_message_hint", field("lti_message_hint"));
    }
    append("state", state);
    append("nonce", nonce);
    // The browser's other launches under way keep their states beside it.
    std::vector<std::string> states{state};
    std::istringstream kept(cookie_of(request, lti_state_cookie_name).value_or(""));
    for (std::string each; states.size() < states_per_browser && std::getline(kept, each, '.');) {
        if (each.size() == state.size() && each != state) {
            states.push_back(each);
        }
    }
    std::string cookie_value;
    for (const std::string& each : states) {
        cookie_value += (cookie_value.empty() ? "" : ".") + each;
    }
    http_response response;
    response.status = 302;
    return response.with("Location", std::string(to.buffer()))
        .with("Set-Cookie", cookie_across_sites(lti_state_cookie_name, cookie_value,
                                                door.limits.launch_lifetime_seconds, "/lti/"));
}

namespace {

received_launch receive_launch(const http_request& request, const launch_door& door,
                               platform_keys& keys, const nonce_taker& first_use,
                               unix_seconds now) {
    const std::string state = request.form("state");
    const std::optional<std::string> cookie = cookie_of(request, lti_state_cookie_name);
    if (cookie && !among_states(*cookie, state)) {
        return refused(request, 400, "the launch's state is not this browser's");
    }
    const std::optional<login_state> pending = read_state(door.state_secret, state, now);
    if (!pending) {
        return refused(request, 400, "the launch is unknown or took too long");
    }
    const auto named =
        std::find_if(door.platforms.begin(), door.platforms.end(), [&](const lti_platform& each) {
            return platform_tag(each.issuer, each.client_id) == pending->platform;
        });
    if (named == door.platforms.end()) {
        return refused(request, 400, "the LMS is no longer registered for the course");
    }
    const lti_platform* const platform = &*named;
    // Without its cookie (a browser that keeps it back from the LMS's
    // frame), only the LMS's own page may post the launch: another site's
    // would sign the browser in as whoever the sender launched as.
    const std::string origin = origin_of(request.header("Origin"));
    const bool from_the_platform = !origin.empty() && (origin == origin_of(platform->issuer) ||
                                                       origin == origin_of(platform->auth_url));
    if (!cookie && !from_the_platform) {
        return refused(request, 403, "the launch came without its cookie, and not from the LMS");
    }
    const std::string id_token = request.form("id_token");
    const launch_expectation expected{platform, pending->nonce, now, door.public_url,
                                      door.limits.launch_clock_leeway};
    launch verified;
    launch_refusal refusal;
    platform_keys::found found = keys.key_set(platform->keyset_url, false, now);
    bool good = !found.key_set.empty() &&
                verify_launch(id_token, found.key_set, expected, verified, refusal);
    if (!good && !found.key_set.empty() && refusal.unknown_key) {
        found = keys.key_set(platform->keyset_url, true, now); // rotated?
        good = !found.key_set.empty() &&
               verify_launch(id_token, found.key_set, expected, verified, refusal);
    }
    if (found.busy) {
        return refused(request, 503, "the LMS's keys are being fetched, launch again in a moment");
    }
    if (found.key_set.empty()) {
        return refused(request, 502, "the LMS's keys could not be fetched (" + found.failure + ")");
    }
    if (!good) {
        return refused(request, 401, refusal.why);
    }
    // Taken once, also across a restart: the same launch sent again (its
    // state, cookie and token copied) is refused.
    if (!first_use(pending->nonce, pending->expires)) {
        return refused(request, 400, "the launch was sent already");
    }
    received_launch answer;
    answer.verified = std::move(verified);
    answer.with_cookie = cookie.has_value();
    return answer;
}

} // namespace

handed_over_launch hand_over_launch(const http_request& request, const launch_door& door,
                                    platform_keys& keys, const nonce_taker& first_use,
                                    launch_tickets& windows, const std::string& continue_path,
                                    unix_seconds now) {
    received_launch received = receive_launch(request, door, keys, first_use, now);
    handed_over_launch handed;
    if (!received.verified) {
        handed.answer = std::move(received.refusal);
    } else if (received.with_cookie) {
        handed.verified = std::move(received.verified);
    } else {
        // No session begins in a frame whose browser keeps the course's
        // cookies back: a window of its own, opened by a click, takes the
        // launch on.
        log_line("an LTI launch came without its state cookie: it goes on in a window of its own");
        const std::string ticket = windows.issue(*received.verified, request.client, now);
        handed.answer = page(lti_window_page(ticket, continue_path));
    }
    return handed;
}

handed_over_launch launch_in_window(const http_request& request, launch_tickets& windows,
                                    unix_seconds now) {
    handed_over_launch handed;
    handed.verified = windows.take(request.form("ticket"), now);
    if (!handed.verified) {
        handed.answer = launch_refused(request.client, 400,
                                       "the course's window was opened already, or too late");
    }
    return handed;
}
