// The LTI room's routes: an LMS's login that begins a launch, the launch,
// which signs its user in as whom they are, the binding of a platform's
// user to a student by their access code, once, the connection of an LMS
// course by the instructor's token, Deep Linking and Dynamic Registration.
#include "serve/lti/lti_room.h"

#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "serve/lti/identity.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/login_state.h"
#include "serve/lti/pages.h"
#include "serve/lti/registration.h"
#include "serve/lti/roles.h"
#include "serve/site/absolute_url.h"
#include "serve/site/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <memory>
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

// A refused launch: what the student tells the instructor. Logged without
// the token, escaped (it may hold the LMS's values: iss, kid, alg), and
// counted against its client's bound.
http_response launch_refused(const std::string& client, int status, const std::string& why) {
    log_about(client, "an LTI launch was refused: " + printable_value(why, 300));
    return page(
        notice_page("Launch refused", "The course could not be opened from your LMS: " + why +
                                          ". Tell your instructor this line, then launch again."),
        status);
}

http_response launch_refused(const http_request& request, int status, const std::string& why) {
    return launch_refused(request.client, status, why);
}

// The page that ends a launch: the browser goes on to `to` from a page of
// this site, so that the session's cookie, which is never sent on a request
// another site began, goes with it.
http_response going_on(const char* to) {
    return page(::page(
        "Signed in", "<p>Signed in. <a href=\"" + site_path(to) + "\">Go on</a></p>\n",
        std::string(to) == "/instructor" ? layout::launched_instructor : layout::launched_student));
}

} // namespace

std::string lti_room::framing_origins(bool launching) {
    std::string origins = "'self'";
    const std::vector<lms_course> connected = store_.connected();
    for (const lti_platform& platform : store_.platforms()) {
        const bool serves =
            std::any_of(connected.begin(), connected.end(), [&](const lms_course& each) {
                return each.issuer == platform.issuer && each.client_id == platform.client_id;
            });
        if (!serves && !launching) {
            continue;
        }
        for (const std::string& url : {platform.issuer, platform.auth_url}) {
            const std::string origin = origin_of(url);
            if (!origin.empty() && (origins + " ").find(" " + origin + " ") == std::string::npos) {
                origins += " " + origin;
            }
        }
    }
    return origins;
}

http_response lti_room::login(const http_request& request) {
    const auto field = [&](std::string_view name) {
        return request.reads() ? request.query_field(name) : request.form(name);
    };
    // A login keeps nothing and counts against no one: its state carries
    // it, signed, and its refusals cost what an answer costs.
    const std::string issuer = field("iss");
    const std::string client_id = field("client_id");
    if (issuer.empty() || field("login_hint").empty() || field("target_link_uri").empty()) {
        return launch_refused(request, 400,
                              "the LMS's login lacks iss, login_hint or target_link_uri");
    }
    if (field("login_hint").size() > lti_limits::login_hint_bytes ||
        field("lti_message_hint").size() > lti_limits::login_hint_bytes) {
        return launch_refused(request, 400,
                              "the LMS's login_hint or lti_message_hint is longer than " +
                                  std::to_string(lti_limits::login_hint_bytes) + " bytes");
    }
    std::vector<lti_platform> matching;
    for (lti_platform& platform : store_.platforms()) {
        if (platform.issuer == issuer && (client_id.empty() || platform.client_id == client_id)) {
            matching.push_back(std::move(platform));
        }
    }
    if (matching.size() != 1) {
        return launch_refused(request, 400,
                              matching.empty()
                                  ? "the LMS " + issuer + " is not registered for the course"
                                  : "the LMS " + issuer + " sent no client_id");
    }
    if (public_url_.empty()) {
        return launch_refused(request, 503, "the course server was started without --public-url");
    }
    if (!is_under(field("target_link_uri"), public_url_)) {
        return launch_refused(request, 400,
                              "the LMS's login is for " + field("target_link_uri") +
                                  ", which is not this course's address " + public_url_);
    }
    const lti_platform& platform = matching.front();
    login_state login{platform_tag(platform.issuer, platform.client_id), "",
                      now_() + lti_limits::launch_lifetime_seconds};
    const std::string state = signed_state(state_secret(), login);
    const std::string& nonce = login.nonce;
    std::string redirect = public_url_;
    redirect = (redirect.back() == '/' ? redirect.substr(0, redirect.size() - 1) : redirect) +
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
                                                lti_limits::launch_lifetime_seconds, "/lti/"));
}

http_response lti_room::launch_request(const http_request& request) {
    const unix_seconds now = now_();
    const std::string state = request.form("state");
    const std::optional<std::string> cookie = cookie_of(request, lti_state_cookie_name);
    if (cookie && !among_states(*cookie, state)) {
        return launch_refused(request, 400, "the launch's state is not this browser's");
    }
    const std::optional<login_state> pending = read_state(state_secret(), state, now);
    if (!pending) {
        return launch_refused(request, 400, "the launch is unknown or took too long");
    }
    const std::vector<lti_platform> platforms = store_.platforms();
    const auto named =
        std::find_if(platforms.begin(), platforms.end(), [&](const lti_platform& each) {
            return platform_tag(each.issuer, each.client_id) == pending->platform;
        });
    if (named == platforms.end()) {
        return launch_refused(request, 400, "the LMS is no longer registered for the course");
    }
    const lti_platform* const platform = &*named;
    // Without its cookie (a browser that keeps it back from the LMS's
    // frame), only the LMS's own page may post the launch: another site's
    // would sign the browser in as whoever the sender launched as.
    const std::string origin = origin_of(request.header("Origin"));
    const bool from_the_platform = !origin.empty() && (origin == origin_of(platform->issuer) ||
                                                       origin == origin_of(platform->auth_url));
    if (!cookie && !from_the_platform) {
        return launch_refused(request, 403,
                              "the launch came without its cookie, and not from the LMS");
    }
    const std::string id_token = request.form("id_token");
    const launch_expectation expected{platform, pending->nonce, now, public_url_};
    launch verified;
    launch_refusal refused;
    platform_keys::found keys = platform_keys_.key_set(platform->keyset_url, false, now);
    bool good =
        !keys.key_set.empty() && verify_launch(id_token, keys.key_set, expected, verified, refused);
    if (!good && !keys.key_set.empty() && refused.unknown_key) {
        keys = platform_keys_.key_set(platform->keyset_url, true, now); // rotated?
        good = !keys.key_set.empty() &&
               verify_launch(id_token, keys.key_set, expected, verified, refused);
    }
    if (keys.busy) {
        return launch_refused(request, 503,
                              "the LMS's keys are being fetched, launch again in a moment");
    }
    if (keys.key_set.empty()) {
        return launch_refused(request, 502,
                              "the LMS's keys could not be fetched (" + keys.failure + ")");
    }
    if (!good) {
        return launch_refused(request, 401, refused.why);
    }
    // Taken once, also across a restart: the same launch sent again (its
    // state, cookie and token copied) is refused.
    if (!store_.first_use_of_nonce(pending->nonce, pending->expires, now)) {
        return launch_refused(request, 400, "the launch was sent already");
    }
    if (cookie) {
        return launched(verified, request.client);
    }
    // No session begins in a frame whose browser keeps the course's
    // cookies back: a window of its own, opened by a click, takes the
    // launch on.
    log_line("an LTI launch came without its state cookie: it goes on in a window of its own");
    const std::string ticket = window_tickets_.issue(verified, request.client, now);
    return page(::page("Open the course",
                       "<p class=\"notice\">Your browser did not let the course open inside the "
                       "LMS's page.</p>\n<form method=\"post\" action=\"" +
                           site_path("/lti/continue") +
                           "\" target=\"_blank\"><input type=\"hidden\" name=\"ticket\" value=\"" +
                           ticket +
                           "\"><button type=\"submit\">Open the course in a new "
                           "window</button></form>\n"));
}

http_response lti_room::continue_launch(const http_request& request) {
    const std::optional<launch> verified = window_tickets_.take(request.form("ticket"), now_());
    if (!verified) {
        return launch_refused(request, 400, "the course's window was opened already, or too late");
    }
    return launched(*verified, request.client);
}

http_response lti_room::launched(const launch& verified, const std::string& address) {
    if (verified.context_id.empty()) {
        return launch_refused(address, 400,
                              "the LMS sent the launch from no course (no context claim); "
                              "launch the course from an activity inside the LMS course");
    }
    const std::vector<lms_course> connected = store_.connected();
    const bool is_connected =
        std::any_of(connected.begin(), connected.end(), [&](const lms_course& each) {
            return each.issuer == verified.issuer && each.client_id == verified.client_id &&
                   each.context_id == verified.context_id;
        });
    if (!is_connected) {
        if (!teaches(verified.roles)) {
            log_about(address, "an LTI launch came from an LMS course not connected to the course");
            return page(lti_not_connected_page(verified.context_title, verified.context_label),
                        403);
        }
        // Its instructor connects it with their token, once.
        return page(lti_connect_page(connect_tickets_.issue(verified, address, now_()),
                                     verified.context_title, verified.context_label, ""));
    }
    return in_connected_course(verified, address);
}

void lti_room::keep_where_points_go(const launch& verified) {
    if (!verified.memberships_url.empty()) {
        store_.keep_context(
            {verified.issuer, verified.client_id, verified.context_id, verified.memberships_url});
    }
    if (verified.message == launch_message::resource_link && !verified.resource_link_id.empty()) {
        store_.keep_line_item({verified.issuer, verified.client_id, verified.resource_link_id,
                               verified.lineitem, verified.context_id,
                               verified.resource_link_title});
    }
}

http_response lti_room::in_connected_course(const launch& verified, const std::string& address) {
    if (teaches(verified.roles)) {
        if (verified.message == launch_message::deep_linking) {
            return deep_link_offer(verified, address);
        }
        keep_where_points_go(verified);
        log_about(address, "an LTI launch signed the instructor in");
        return course_.instructor_signed_in(address, going_on("/instructor"));
    }
    if (verified.message == launch_message::deep_linking) {
        return launch_refused(address, 403,
                              "only an instructor of the LMS course chooses the course as "
                              "content for an activity");
    }
    const std::shared_ptr<const batch> folder = course_.students();
    const identity known = who_is(*folder, {store_.bound_student(verified.issuer, verified.subject),
                                            verified.person_sourcedid, verified.email});
    bool signed_in = known.bound();
    if (!signed_in && !known.student_id.empty() && platform_trusts_ids(verified)) {
        // An LMS that locks its ID numbers and e-mails: its claim binds,
        // unless another user of the LMS is bound to that student already.
        signed_in = store_.bind(verified.issuer, verified.subject, known.student_id,
                                binding_kind::by_claim);
        if (signed_in) {
            log_about(address, "an LMS user was bound to a student by the LMS's ID number or "
                               "e-mail");
        }
    }
    if (!signed_in) {
        // The student says who they are with their code, once. The ID the
        // LMS has for them fills in the form as it came: their own claim,
        // which tells nobody anything (an e-mail's student would).
        return page(lti_binding_page(binding_tickets_.issue(verified, address, now_()), "",
                                     verified.person_sourcedid));
    }
    keep_where_points_go(verified);
    poke_scores();
    return course_.student_signed_in(known.student_id, address, going_on("/student"));
}

bool lti_room::platform_trusts_ids(const launch& verified) {
    const std::vector<lti_platform> platforms = store_.platforms();
    const lti_platform* const platform =
        platform_of(platforms, verified.issuer, verified.client_id);
    return platform != nullptr && platform->trusts_ids;
}

http_response lti_room::bind(const http_request& request) {
    const std::string ticket = request.form("ticket");
    const std::optional<launch> pending = binding_tickets_.peek(ticket, now_());
    if (!pending) {
        return launch_refused(request, 400, "the page to say who you are is out of date");
    }
    const std::string student_id = trimmed(request.form("student_id"));
    const course_access::checked checked = course_.access_code(request, student_id);
    if (checked.wait > 0) {
        return too_many_sign_ins(checked.wait);
    }
    if (!checked.right) {
        return page(lti_binding_page(ticket, not_signed_in_for(student_id), student_id));
    }
    if (!binding_tickets_.take(ticket, now_())) {
        return launch_refused(request, 400, "the page to say who you are was sent already");
    }
    store_.bind(pending->issuer, pending->subject, student_id, binding_kind::by_code);
    keep_where_points_go(*pending);
    poke_scores();
    log_about(request.client, "an LMS user was bound to a student by their access code");
    return course_.student_signed_in(student_id, request.client, see_other("/student"));
}

http_response lti_room::connect(const http_request& request) {
    const std::string ticket = request.form("ticket");
    const std::optional<launch> pending = connect_tickets_.peek(ticket, now_());
    if (!pending) {
        return launch_refused(request, 400, "the page to connect the LMS course is out of date");
    }
    const course_access::checked token =
        course_.instructor_token(request, trimmed(request.form("token")));
    if (!token.right) {
        return token.wait > 0
                   ? too_many(token.wait, "Too many failed sign-ins")
                   : page(lti_connect_page(ticket, pending->context_title, pending->context_label,
                                           "That is not the token."));
    }
    if (!connect_tickets_.take(ticket, now_())) {
        return launch_refused(request, 400, "the page to connect the LMS course was sent already");
    }
    store_.connect({pending->issuer, pending->client_id, pending->context_id,
                    pending->context_title, pending->context_label});
    if (request.form("ids_locked") == "yes") {
        store_.trust_ids(pending->issuer, pending->client_id);
    }
    log_about(request.client, "the instructor connected an LMS course to the course");
    return in_connected_course(*pending, request.client);
}

http_response lti_room::deep_link_offer(const launch& verified, const std::string& address) {
    Json::Value item;
    item["type"] = "ltiResourceLink";
    item["title"] = title_;
    item["url"] = public_path("/lti/launch");
    item["lineItem"]["label"] = title_;
    const std::string maximum = course_.points_possible();
    item["lineItem"]["scoreMaximum"] = maximum.find('.') == std::string::npos
                                           ? Json::Value(Json::UInt64(std::stoull(maximum)))
                                           : Json::Value(std::stod(maximum));
    Json::Value claims;
    const unix_seconds now = now_();
    claims["iss"] = verified.client_id;
    claims["aud"] = verified.issuer;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + lti_limits::launch_lifetime_seconds);
    claims["nonce"] = kernel_random_hex(16);
    const std::string lti = "https://purl.imsglobal.org/spec/lti/claim/";
    claims[lti + "deployment_id"] = verified.deployment_id;
    claims[lti + "message_type"] = "LtiDeepLinkingResponse";
    claims[lti + "version"] = "1.3.0";
    claims["https://purl.imsglobal.org/spec/lti-dl/claim/content_items"].append(item);
    if (verified.deep_link_data) {
        // As it came, whatever JSON it is: the platform's own, read back by it.
        Json::Value data;
        std::string unread;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const std::string& text = *verified.deep_link_data;
        if (!reader->parse(text.data(), text.data() + text.size(), &data, &unread)) {
            return launch_refused(address, 400,
                                  "the deep linking request's data could not be read back");
        }
        claims["https://purl.imsglobal.org/spec/lti-dl/claim/data"] = data;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // Every number read back as the same: 17 digits.
    writer["precision"] = 17;
    const std::string jwt = key().signed_token(Json::writeString(writer, claims));
    if (jwt.empty()) {
        return launch_refused(address, 500, "the course server could not sign its answer");
    }
    log_line("an LMS course chose the course as content for an activity");
    return page(lti_deep_link_page(verified.deep_link_return_url, jwt, title_))
        .with("Content-Security-Policy", "default-src 'none'; style-src 'self'; form-action " +
                                             origin_of(verified.deep_link_return_url) +
                                             "; frame-ancestors 'self' " +
                                             origin_of(verified.issuer) + "; base-uri 'none'");
}

std::string lti_room::public_path(std::string_view path) const {
    const std::string base = public_url_.empty() || public_url_.back() != '/'
                                 ? public_url_
                                 : public_url_.substr(0, public_url_.size() - 1);
    return base + std::string(path);
}
