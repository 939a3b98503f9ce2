// The LTI room's routes: an LMS's login that begins a launch, the launch,
// which signs its user in as whom they are, the binding of a platform's
// user to a student by their access code, once, the connection of an LMS
// course by the instructor's token, Deep Linking and Dynamic Registration.
#include "serve/lti/lti_room.h"

#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "serve/lti/identity.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/login_state.h"
#include "serve/lti/pages.h"
#include "serve/lti/registration.h"
#include "serve/lti/roles.h"
#include "serve/lti/site_store.h"
#include "serve/site/absolute_url.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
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

// The page that ends a launch: the browser goes on to `to` from a page of
// this site, so that the session's cookie, which is never sent on a request
// another site began, goes with it.
http_response going_on(const char* to) {
    return page(::page(
        "Signed in", "<p>Signed in. <a href=\"" + site_path(to) + "\">Go on</a></p>\n",
        std::string(to) == "/instructor" ? layout::launched_instructor : layout::launched_student));
}

} // namespace

http_response lti_room::login(const http_request& request) {
    return login_answer(request, door(), now_());
}

launch_door lti_room::door() {
    return {platforms(), public_url_, key_.state_secret(), limits_};
}

http_response lti_room::launch_request(const http_request& request) {
    const handed_over_launch handed = hand_over_launch(
        request, door(), platform_keys_,
        [this](const std::string& nonce, unix_seconds expires) {
            return store_.first_use_of_nonce(nonce, expires, now_());
        },
        window_tickets_, site_path("/lti/continue"), now_());
    return handed.verified ? launched(*handed.verified, request.client) : handed.answer;
}

http_response lti_room::launched_from_site(const launch& verified, const std::string& address) {
    return launched(verified, address);
}

http_response lti_room::continue_launch(const http_request& request) {
    const handed_over_launch handed = launch_in_window(request, window_tickets_, now_());
    return handed.verified ? launched(*handed.verified, request.client) : handed.answer;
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
    if (!teaches(verified.roles)) {
        // A student's points go to the gradebooks of the courses they were
        // signed in from alone.
        store_.keep_user_context(
            {verified.issuer, verified.client_id, verified.subject, verified.context_id});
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
    scores_.poke();
    return course_.student_signed_in(known.student_id, address, going_on("/student"));
}

bool lti_room::platform_trusts_ids(const launch& verified) {
    const std::vector<lti_platform> registered = platforms();
    const lti_platform* const platform =
        platform_of(registered, verified.issuer, verified.client_id);
    // In a site, each batch's instructor says it for their batch alone.
    return platform != nullptr &&
           (platform->trusts_ids ||
            (in_site_ && store_.trusts_ids_here(verified.issuer, verified.client_id)));
}

void lti_room::connect_course(const launch& pending, bool ids_locked) {
    const std::lock_guard<std::mutex> lock(connecting_);
    store_.connect({pending.issuer, pending.client_id, pending.context_id, pending.context_title,
                    pending.context_label});
    if (ids_locked && in_site_) {
        store_.trust_ids_here(pending.issuer, pending.client_id);
    } else if (ids_locked) {
        store_.trust_ids(pending.issuer, pending.client_id);
    }
}

void lti_room::disconnect_course(const lms_course& connected) {
    const std::lock_guard<std::mutex> lock(connecting_);
    // The site's root lets go first. A failure between the two steps then
    // leaves the course listed on the class page, connected still, whose
    // disconnect the instructor is told failed and tries again; the other
    // way round, the root would go on sending its launches here, to a batch
    // that refuses them, with nothing on the page to show it. A connection
    // at the root keeps the root's row first (site_room.cpp), then the
    // batch's under this lock: never between the two steps here.
    if (in_site_) {
        site_store(home_.database, now_).disconnect(connected, name_at_site_);
    }
    store_.disconnect(connected);
}

http_response lti_room::connected_from_site(const launch& pending, const std::string& address,
                                            bool ids_locked) {
    connect_course(pending, ids_locked);
    log_about(address, "the instructor connected an LMS course to the course");
    return in_connected_course(pending, address);
}

bool lti_room::takes_token(const std::string& token) {
    return course_.is_instructor_token(token);
}

std::variant<lti_room::called_by, http_response> lti_room::caller_of(caller called,
                                                                     const http_request& request) {
    called_by who;
    switch (called) {
    case caller::anyone:
    case caller::lms: // its launch's state, nonce and signature guard it
        return who;
    case caller::access_code_in_form: {
        who.ticket = request.form("ticket");
        who.pending = binding_tickets_.peek(who.ticket, now_());
        if (!who.pending) {
            return launch_refused(request.client, 400,
                                  "the page to say who you are is out of date");
        }
        who.student_id = trimmed(request.form("student_id"));
        const course_for_lms::checked checked = course_.access_code(request, who.student_id);
        if (checked.wait > 0) {
            return too_many_sign_ins(checked.wait);
        }
        if (!checked.right) {
            return page(
                lti_binding_page(who.ticket, not_signed_in_for(who.student_id), who.student_id));
        }
        return who;
    }
    case caller::instructor_token_in_form: {
        who.ticket = request.form("ticket");
        who.pending = connect_tickets_.peek(who.ticket, now_());
        if (!who.pending) {
            return launch_refused(request.client, 400,
                                  "the page to connect the LMS course is out of date");
        }
        const course_for_lms::checked token =
            course_.instructor_token(request, trimmed(request.form("token")));
        if (!token.right) {
            return token.wait > 0 ? too_many(token.wait, "Too many failed sign-ins")
                                  : page(lti_connect_page(who.ticket, who.pending->context_title,
                                                          who.pending->context_label,
                                                          "That is not the token."));
        }
        return who;
    }
    case caller::student:
    case caller::instructor:
    case caller::instructor_at_home:
    case caller::instructor_by_token:
        break;
    }
    // The course's sessions are the course's: no route of the room names
    // them, and none would be answered.
    http_response none;
    none.status = 404;
    return none;
}

std::optional<std::string> lti_room::form_token_of(const called_by&) {
    return std::nullopt; // a ticket stands for its launch: no caller has a session
}

void lti_room::take_up(taken_up) {
    // Nothing of the course's: the course takes up its extensions itself.
}

http_response lti_room::bind(const http_request& request, const called_by& student) {
    if (!binding_tickets_.take(student.ticket, now_())) {
        return launch_refused(request.client, 400, "the page to say who you are was sent already");
    }
    store_.bind(student.pending->issuer, student.pending->subject, student.student_id,
                binding_kind::by_code);
    keep_where_points_go(*student.pending);
    scores_.poke();
    log_about(request.client, "an LMS user was bound to a student by their access code");
    return course_.student_signed_in(student.student_id, request.client, see_other("/student"));
}

http_response lti_room::connect(const http_request& request, const called_by& instructor) {
    if (!connect_tickets_.take(instructor.ticket, now_())) {
        return launch_refused(request.client, 400,
                              "the page to connect the LMS course was sent already");
    }
    connect_course(*instructor.pending, request.form("ids_locked") == "yes");
    log_about(request.client, "the instructor connected an LMS course to the course");
    return in_connected_course(*instructor.pending, request.client);
}

http_response lti_room::deep_link_offer(const launch& verified, const std::string& address) {
    Json::Value item;
    item["type"] = "ltiResourceLink";
    item["title"] = course_.title();
    item["url"] = public_path("/lti/launch");
    item["lineItem"]["label"] = course_.title();
    const std::string maximum = course_.points_possible();
    item["lineItem"]["scoreMaximum"] = maximum.find('.') == std::string::npos
                                           ? Json::Value(Json::UInt64(std::stoull(maximum)))
                                           : Json::Value(std::stod(maximum));
    Json::Value claims;
    const unix_seconds now = now_();
    claims["iss"] = verified.client_id;
    claims["aud"] = verified.issuer;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + limits_.launch_lifetime_seconds);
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
    const std::string jwt = key_.key().signed_token(Json::writeString(writer, claims));
    if (jwt.empty()) {
        return launch_refused(address, 500, "the course server could not sign its answer");
    }
    log_line("an LMS course chose the course as content for an activity");
    return page(lti_deep_link_page(verified.deep_link_return_url, jwt, course_.title()))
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
