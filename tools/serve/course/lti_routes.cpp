// The course's LTI 1.3 routes: an LMS's login that begins a launch, the
// launch, which signs its user in as whom they are, and the binding of a
// platform's user to a student by their access code, once.
#include "serve/course/course.h"

#include "files/csv.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "serve/course/answers.h"
#include "serve/course/instructor_pages.h"
#include "serve/course/lti/launch_token.h"
#include "serve/course/lti/registration.h"
#include "serve/course/page_frame.h"
#include "serve/course/pages.h"
#include "serve/course/same_site.h"
#include "serve/log.h"

#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// Set by lti_login and read back by lti_launch, to tell that both came from the same browser.
constexpr std::string_view lti_state_cookie_name = "login_gate_lti_state";

// The roles of the course's context that see the class: LTI's full names.
bool teaches(const std::vector<std::string>& roles) {
    static constexpr std::string_view teaching[] = {
        "http://purl.imsglobal.org/vocab/lis/v2/membership#Instructor",
        "http://purl.imsglobal.org/vocab/lis/v2/membership/Instructor#TeachingAssistant",
        "http://purl.imsglobal.org/vocab/lis/v2/membership#Administrator"};
    // One teaching role among several is enough, but it must match in full: a short name such as
    // "Instructor" does not count.
    return std::any_of(roles.begin(), roles.end(), [](const std::string& role) {
        return std::find(std::begin(teaching), std::end(teaching), role) != std::end(teaching);
    });
}

// Works byte by byte, to compare e-mail addresses without regard to case. The lambda takes an
// unsigned char because tolower is undefined for negative values.
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A refused launch: what the student tells the instructor. Logged without
// the token.
http_response launch_refused(int status, const std::string& why) {
    // The same reason goes to the log and to the student, so that the line the instructor is told
    // can be found again in the log.
    log_line("an LTI launch was refused: " + why);
    return page(
        notice_page("Launch refused", "The course could not be opened from your LMS: " + why +
                                          ". Tell your instructor this line, then launch again."),
        status);
}

// A refused registration: what the instructor, who pasted the URL, reads
// in the LMS's dialog. Nothing of what the LMS sent is shown: its words on
// this site's page would be the LMS's, not the course's.
http_response not_registered(int status, const std::string& why) {
    log_line("an LTI registration was refused: " + why);
    return page(notice_page("Registration refused",
                            "The course was not registered with the LMS: " + why +
                                ". Nothing was kept; once that is put right, paste the "
                                "registration URL that lti show prints into the LMS again."),
                status);
}

// The page that ends a launch: the browser goes on to `to` from a page of
// this site, so that the session's cookie, which is never sent on a request
// another site began, goes with it.
http_response going_on(const char* to) {
    // The inner ::page builds the document, the outer page wraps it in a response. The layout
    // follows from the text of `to`, so another spelling of the instructor's address would get the
    // student's layout.
    return page(::page(
        "Signed in", std::string("<p>Signed in. <a href=\"") + to + "\">Go on</a></p>\n",
        std::string(to) == "/instructor" ? layout::launched_instructor : layout::launched_student));
}

} // namespace

std::string course::cookie_across_sites(std::string_view name, const std::string& value,
                                        std::int64_t max_age) const {
    // The LMS posts the launch from its own site: only a cookie that says
    // SameSite=None comes with it, and browsers take such a cookie only
    // when it is Secure.
    return std::string(name) + "=" + value + "; Path=/lti/; Max-Age=" + std::to_string(max_age) +
           "; HttpOnly; Secure; SameSite=None";
}

// The first half of a launch: finds the one platform the login speaks for, keeps the login as
// pending under a new state and nonce, and sends the browser on to the platform's sign-in. The
// platform then has the browser post the result to /lti/launch, where lti_launch picks the pending
// entry up by its state.
http_response course::lti_login(const http_request& request) {
    // The LMS may send its login as a GET or as a POST, and the new window's form in lti_launch
    // posts it; the rest of the method need not know which.
    const auto field = [&](std::string_view name) {
        return request.reads() ? request.query_field(name) : request.form(name);
    };
    // Counted before the fields are looked at, so that a login refused below uses up the address's
    // allowance too.
    const long long wait = lti_logins_per_address_.take(request.client);
    if (wait > 0) {
        return too_many(wait, "Too many launches from your address");
    }
    const std::string issuer = field("iss");
    const std::string client_id = field("client_id");
    if (issuer.empty() || field("login_hint").empty() || field("target_link_uri").empty()) {
        return launch_refused(400, "the LMS's login lacks iss, login_hint or target_link_uri");
    }
    // client_id is optional in a login. Without it, all registrations of the issuer match, which
    // is enough when there is one; if an LMS is registered twice under one issuer, only the
    // client_id tells the two apart.
    std::vector<lti_platform> matching;
    for (lti_platform& platform : database_.platforms()) {
        if (platform.issuer == issuer && (client_id.empty() || platform.client_id == client_id)) {
            matching.push_back(std::move(platform));
        }
    }
    // None and several are both refused: guessing among several would send the student on with the
    // wrong client ID.
    if (matching.size() != 1) {
        return launch_refused(400, matching.empty()
                                       ? "the LMS " + issuer + " is not registered for the course"
                                       : "the LMS " + issuer + " sent no client_id");
    }
    if (public_url_.empty()) {
        return launch_refused(503, "the course server was started without --public-url");
    }
    const lti_platform& platform = matching.front();
    // The nonce is left empty for pending_launches_ to issue, and the expiry is filled in below.
    pending_launch launch{"", platform.issuer, platform.client_id, {}, 0};
    // Keeps the login as it was sent, less its empty fields, so that lti_launch can offer the same
    // login again from a new window.
    for (const char* name : {"iss", "login_hint", "target_link_uri", "lti_message_hint",
                             "client_id", "lti_deployment_id"}) {
        if (!field(name).empty()) {
            launch.login.emplace_back(name, field(name));
        }
    }
    launch.expires = now_() + limits::launch_lifetime_seconds;
    const auto [state, nonce] = pending_launches_.begin(std::move(launch));
    std::string redirect = public_url_;
    // Drops a slash at the end of the public URL, which would otherwise give "//lti/launch": the
    // LMS compares this address with the registered one. back() needs a text that is not empty,
    // which was checked above.
    redirect = (redirect.back() == '/' ? redirect.substr(0, redirect.size() - 1) : redirect) +
               "/lti/launch";
    // Built on the platform's own URL, so that a query already in it stays, and the parameters are
    // encoded as they are appended.
    boost::urls::url to(platform.auth_url);
    auto params = to.params();
    params.append({"scope", "openid"});
    params.append({"response_type", "id_token"});
    params.append({"response_mode", "form_post"});
    params.append({"prompt", "none"});
    params.append({"client_id", platform.client_id});
    params.append({"redirect_uri", redirect});
    params.append({"login_hint", field("login_hint")});
    if (!field("lti_message_hint").empty()) {
        params.append({"lti_message_hint", field("lti_message_hint")});
    }
    params.append({"state", state});
    params.append({"nonce", nonce});
    http_response response;
    response.status = 302;
    // The state travels two ways, through the platform in the address and in the browser's cookie,
    // and lti_launch wants both to agree. The nonce goes only through the platform and comes back
    // inside the signed token.
    return response.with("Location", std::string(to.buffer()))
        .with("Set-Cookie",
              cookie_across_sites(lti_state_cookie_name, state, limits::launch_lifetime_seconds));
}

// The second half: ties the posted launch to this browser by its state, takes the pending entry,
// verifies the token with the platform's keys and leaves it to launched to decide who the user is.
// The cheap checks come first, so that keys are fetched only for a launch that was begun here.
http_response course::lti_launch(const http_request& request) {
    const unix_seconds now = now_();
    const std::string state = request.form("state");
    const std::optional<std::string> cookie = cookie_of(request, lti_state_cookie_name);
    // In the LMS's frame, the browser keeps the cookie from this site, or
    // would keep the session's: the launch begins again in a window of its own.
    const bool framed = request.header("Sec-Fetch-Dest") == "iframe";
    if (!cookie || framed) {
        // Only looked at, not taken. The new window does not go on with this state: it posts the
        // old login to /lti/login, which begins a launch with a state and a cookie of its own.
        const std::optional<pending_launch> pending = pending_launches_.peek(state, now);
        log_line(framed ? "an LTI launch came into a frame"
                        : "an LTI launch came without its state cookie");
        std::string body =
            "<p class=\"notice\">Your browser did not let the course open inside the LMS's "
            "page.</p>\n";
        // The fields came with a request, so they are escaped on their way into the form.
        if (pending) {
            body += "<form method=\"post\" action=\"/lti/login\" target=\"_blank\">";
            for (const auto& [name, value] : pending->login) {
                body += "<input type=\"hidden\" name=\"" + html_escaped(name) + "\" value=\"" +
                        html_escaped(value) + "\">";
            }
            body += "<button type=\"submit\">Open the course in a new window</button></form>\n";
        } else {
            body += "<p>Launch it again from your LMS, and if this page comes back, tell your "
                    "instructor.</p>\n";
        }
        // Shown inside the LMS's frame: its own site may frame this page.
        std::string ancestors = "'self'"; // and the LMSs' sites
        for (const lti_platform& platform : database_.platforms()) {
            for (const std::string& url : {platform.issuer, platform.auth_url}) {
                const std::string origin = origin_of(url);
                if (!origin.empty() && ancestors.find(origin) == std::string::npos) {
                    ancestors += " " + origin;
                }
            }
        }
        // Its form goes on, by the login's redirect, to the platform's sign-in.
        return page(::page("Open the course", body), 403)
            .with("Content-Security-Policy", "default-src 'none'; style-src 'self'; form-action " +
                                                 ancestors + "; frame-ancestors " + ancestors +
                                                 "; base-uri 'none'");
    }
    // An empty state is refused on its own, as it would agree with an empty cookie. This comes
    // before the take below, so that a post from another browser does not use up the launch.
    if (state.empty() || !same_secret(*cookie, state)) {
        return launch_refused(400, "the launch's state is not this browser's");
    }
    // From here the state is spent, even if a later check refuses the launch: the same post sent
    // again is answered as unknown.
    const std::optional<pending_launch> pending = pending_launches_.take(state, now);
    if (!pending) {
        return launch_refused(400, "the launch is unknown or took too long");
    }
    // Looked up anew, as the registration may have gone since the login. Both the issuer and the
    // client ID must be those the launch was begun with.
    std::optional<lti_platform> platform;
    for (lti_platform& each : database_.platforms()) {
        if (each.issuer == pending->issuer && each.client_id == pending->client_id) {
            platform = std::move(each);
        }
    }
    if (!platform) {
        return launch_refused(400, "the LMS is no longer registered for the course");
    }
    const std::string id_token = request.form("id_token");
    // Points into `platform`, which must stay in place until both calls of verify_launch are done.
    const launch_expectation expected{&*platform, pending->nonce, now};
    launch verified;
    launch_refusal refused;
    std::string failure;
    std::string keys = platform_keys_.key_set(platform->keyset_url, false, now, failure);
    // Without keys, verify_launch is not run and `refused` says nothing, which is why the missing
    // keys are answered before `good` is looked at below.
    bool good = !keys.empty() && verify_launch(id_token, keys, expected, verified, refused);
    // Only a key ID missing from the kept set is worth a second fetch; a token refused for another
    // reason would be refused again. The fetch can fail and leave `keys` empty, so the check below
    // covers both attempts.
    if (!good && !keys.empty() && refused.unknown_key) {
        keys = platform_keys_.key_set(platform->keyset_url, true, now, failure); // rotated?
        good = !keys.empty() && verify_launch(id_token, keys, expected, verified, refused);
    }
    if (keys.empty()) {
        return launch_refused(502, "the LMS's keys could not be fetched (" + failure + ")");
    }
    if (!good) {
        return launch_refused(401, refused.why);
    }
    return launched(verified, request.client);
}

// Decides who a verified launch signs in. A teaching role comes first; then a student is sought by
// an earlier binding, by the ID the LMS sent and by e-mail, in that order, and whoever is still
// unknown gets the page that asks for the access code.
http_response course::launched(const launch& verified, const std::string& address) {
    // Kept before the roles are looked at, so that an instructor's launch supplies these addresses
    // as well as a student's. An address without the ID it belongs to is not kept.
    if (!verified.memberships_url.empty() && !verified.context_id.empty()) {
        database_.keep_context(
            {verified.issuer, verified.client_id, verified.context_id, verified.memberships_url});
    }
    if (!verified.lineitem.empty() && !verified.resource_link_id.empty()) {
        database_.keep_line_item(
            {verified.issuer, verified.client_id, verified.resource_link_id, verified.lineitem});
    }
    // Returns before the search for a student, so a teacher is neither bound to a student nor
    // asked for a code, even with an e-mail address that is in the batch.
    if (teaches(verified.roles)) {
        log_line("an LTI launch signed the instructor in");
        return with_session({"", token_digest_, kernel_random_hex(16)}, address,
                            going_on("/instructor"));
    }
    std::optional<std::string> student_id =
        database_.bound_student(verified.issuer, verified.subject);
    // One batch for the whole search below: if the folder is read again meanwhile, batch_ moves on
    // to a new one, and this one lives as long as `folder` does.
    const std::shared_ptr<const batch> folder = batch_.now();
    // The LMS's ID counts only if the batch has a set for it; otherwise the e-mail address is
    // tried next.
    if (!student_id && set_of(verified.person_sourcedid)) {
        student_id = verified.person_sourcedid;
    }
    if (!student_id && !verified.email.empty()) {
        // Collects all matches instead of stopping at the first, because only a single one
        // decides: if two students share an address, neither is chosen and the user is asked for a
        // code.
        std::vector<std::string> found;
        for (std::size_t i = 0; i < folder->sets.size(); ++i) {
            if (lower_case(student_email(*folder, i)) == lower_case(verified.email)) {
                found.push_back(folder->sets[i].params.student_id);
            }
        }
        if (found.size() == 1) {
            student_id = found.front();
        }
    }
    // The ID and the e-mail address were skipped above because a binding was found, so this user
    // is asked for a code, and lti_bind then binds them anew.
    if (student_id && !set_of(*student_id)) {
        student_id.reset(); // bound to a student no longer in the batch
    }
    // The ticket is an entry of the same kind as a pending launch, with the LMS user's subject in
    // the place of the client ID; lti_bind reads it back from there. It lasts as long as a launch,
    // 5 * 60 = 300 seconds.
    if (!student_id) {
        // Never by name: the student says who they are with their code, once.
        const std::string ticket = binding_tickets_
                                       .begin({"",
                                               verified.issuer,
                                               verified.subject,
                                               {},
                                               now_() + limits::launch_lifetime_seconds})
                                       .first;
        return page(lti_binding_page(ticket, ""));
    }
    // Also done for a student just found by ID or e-mail, so that the next launch finds them by
    // the binding, whatever address the LMS sends by then.
    database_.bind(verified.issuer, verified.subject, *student_id);
    poke_scores();
    return student_session(*student_id, address, going_on("/student"));
}

http_response course::lti_bind(const http_request& request) {
    const std::string ticket = request.form("ticket");
    // Only looked at, so that the same page still works after a mistyped code.
    const std::optional<pending_launch> pending = binding_tickets_.peek(ticket, now_());
    if (!pending) {
        return launch_refused(400, "the page to say who you are is out of date");
    }
    const std::string student_id = trimmed(request.form("student_id"));
    // The wait is answered before the code, so that while it lasts a right code and a wrong one
    // get the same page.
    const code_check checked = check_code(request, student_id);
    if (checked.wait > 0) {
        return too_many_sign_ins(checked.wait);
    }
    if (!checked.right) {
        return page(lti_binding_page(ticket, not_signed_in));
    }
    // Spent only once the code was right: the form sent a second time is answered as out of date.
    binding_tickets_.take(ticket, now_());
    // The entry's client_id holds the LMS user's subject, as launched stored it, so this binds the
    // same pair that launched looks up.
    database_.bind(pending->issuer, pending->client_id, student_id);
    poke_scores();
    log_line("an LMS user was bound to a student by their access code");
    // A plain redirect is enough here, where launched needs a page in between: this form was
    // posted from the course's own page, not from the LMS's site.
    return student_session(student_id, request.client, see_other("/student"));
}

// Registers the course with an LMS in one request of the instructor's browser: reads the LMS's
// configuration, posts the course's own description to the endpoint named there, and records the
// platform last, so that a refusal on the way keeps nothing.
http_response course::lti_register(const http_request& request) {
    const std::string database = (dir_ / course_database_file).string();
    // Only with the secret of the URL `lti show` printed for the instructor.
    const std::string secret = request.query_field("setup");
    // Comes before all else, as what follows makes the server send requests to an address taken
    // from this one.
    if (!same_secret(secret, registration_secret(database))) {
        return not_registered(403, "the registration URL is not the course's current one: "
                                   "each registers one LMS, once, and lti show prints the "
                                   "next");
    }
    if (public_url_.empty()) {
        return not_registered(503, "the course server was started without --public-url, "
                                   "the https address the LMS reaches");
    }
    const std::string configuration_url = request.query_field("openid_configuration");
    const std::string registration_token = request.query_field("registration_token");
    // url_refused gives the reason, or an empty text for an address that may be used; it is asked
    // before the address is fetched.
    if (const std::string refused = url_refused(configuration_url); !refused.empty()) {
        return not_registered(400, "the LMS's configuration address " + refused);
    }
    outbound_request read;
    read.url = configuration_url;
    read.headers = {{"Accept", "application/json"}};
    // The token is optional. When the LMS sent one, it goes with both requests, the reading and
    // the registering.
    if (!registration_token.empty()) {
        read.headers.emplace_back("Authorization", "Bearer " + registration_token);
    }
    const outbound_answer configuration = send_(read);
    // `failure` means that no answer came; an answer with another status than 200 is told apart
    // below, so that the instructor knows which it was.
    if (!configuration.failure.empty()) {
        return not_registered(502, "the LMS's configuration could not be read: " +
                                       configuration.failure);
    }
    if (configuration.status != 200) {
        return not_registered(502, "the LMS answered " + std::to_string(configuration.status) +
                                       " when asked for its configuration, not 200");
    }
    lti_platform platform;
    std::string registration_endpoint;
    // Fills in `platform` and the endpoint from the configuration, and returns an empty text when
    // they will do. The same `platform` goes on to registration_refused with the LMS's answer, so
    // the two must run in this order.
    if (const std::string why = configuration_refused(configuration_url, configuration.body,
                                                      platform, registration_endpoint);
        !why.empty()) {
        return not_registered(502, why);
    }
    outbound_request registering;
    registering.method = "POST";
    registering.url = registration_endpoint;
    registering.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!registration_token.empty()) {
        registering.headers.emplace_back("Authorization", "Bearer " + registration_token);
    }
    registering.body = registration_request(public_url_, title_);
    const outbound_answer registered = send_(registering);
    if (!registered.failure.empty()) {
        return not_registered(502,
                              "the LMS could not be reached to register: " + registered.failure);
    }
    // Any 2xx will do here, where the configuration had to be a 200: an LMS may well answer a
    // registration with 201.
    if (registered.status < 200 || registered.status >= 300) {
        return not_registered(502, "the LMS answered " + std::to_string(registered.status) +
                                       " to the registration, refusing it");
    }
    if (const std::string why = registration_refused(registered.body, platform); !why.empty()) {
        return not_registered(502, why);
    }
    // The secret is handed over once more, because the check at the top is old by now: two dialogs
    // opened with the same URL can both pass it and both wait for their LMS, but only one of them
    // is recorded.
    if (!register_with_secret(database, platform, secret)) {
        return not_registered(403, "the registration URL was used by another registration "
                                   "meanwhile: each registers one LMS, once, and lti show "
                                   "prints the next");
    }
    log_line("an LMS registered the course: " + platform.issuer);
    // The LMS shows this page in its dialog, which the page asks it to close.
    static const std::string closing =
        "(window.opener || window.parent).postMessage({subject: 'org.imsglobal.lti.close'}, '*');";
    const std::string origin = origin_of(platform.issuer);
    // The policy lets the script run by the hash of its text, so what stands between the script
    // tags must be `closing` to the byte; a space or a line break added there would stop it. The
    // LMS's origin is among the frame ancestors because its dialog may show this page in a frame.
    return page(::page("Registered", paragraph("The course is registered with " + platform.issuer +
                                               " (client ID " + platform.client_id +
                                               "). Close this window if the LMS does not.") +
                                         "<script>" + closing + "</script>\n"))
        .with("Content-Security-Policy",
              "default-src 'none'; style-src 'self'; script-src 'sha256-" +
                  sha256_base64_of_text(closing) + "'; form-action 'self'; frame-ancestors " +
                  "'self' " + origin + "; base-uri 'none'");
}
