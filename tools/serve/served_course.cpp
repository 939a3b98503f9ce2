/*
 * Joins the course and its LTI room into one server of requests. resolve finds the route from the
 * request's head and returns the limits to read it by, with a function that later answers it
 * through answer_at. There the origin is checked, one of the two rooms answers, and the answer is
 * adapted if it is shown inside a frame. take_launch does the same for a launch handed over
 * already verified. The rooms depend on each other, the LTI room through course_answers, which
 * sets the order in which they are made, started and stopped.
 */
#include "serve/served_course.h"

#include "serve/course/base/limits.h"
#include "serve/course/guards/device_cookie.h"
#include "serve/course/store/record.h"
#include "serve/site/log.h"
#include "serve/web/cheap_refusal.h"
#include "serve/web/responses.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include <string>

// What the LTI room asks of the course, answered by the course: made
// before it, and asked nothing until the course is made.
class served_course::course_answers final : public course_for_lms {
  public:
    // Only the reference is kept: the course is not constructed yet when this runs, so nothing may
    // be called on it here.
    explicit course_answers(course& served) : course_(served) {}

    std::string title() override {
        return course_.title();
    }
    std::shared_ptr<const batch> students() override {
        return course_.students();
    }
    checked access_code(const http_request& request, const std::string& student_id) override {
        const course_state::code_check found = course_.check_code(request, student_id);
        return {found.right, found.wait};
    }
    checked instructor_token(const http_request& request, const std::string& token) override {
        // Filled in by right_token; it stays 0 if that leaves it alone.
        long long wait = 0;
        const bool right = course_.right_token(request, token, wait);
        return {right, wait};
    }
    bool is_instructor_token(const std::string& token) override {
        return course_.is_token(token);
    }
    http_response student_signed_in(const std::string& student_id, const std::string& address,
                                    http_response answer) override {
        return course_.student_session(student_id, address, std::move(answer));
    }
    http_response instructor_signed_in(const std::string& address, http_response answer) override {
        return course_.instructor_session(address, std::move(answer));
    }
    std::map<std::string, std::string> points(unix_seconds now) override {
        return course_.points(now);
    }
    std::string points_possible() override {
        return course_.points_possible();
    }

  private:
    course& course_;
};

// The members form a ring: lti_ is given answers_, which refers to course_, and course_ is given
// the report of lti_. So lti_ must be made first, and must not use answers_ while it is being
// constructed.
served_course::served_course(const batch& folder, bool holds_certificate,
                             const course_settings& settings, const std::string& public_url,
                             outbound_sender send, clock_reading now, const std::string& base,
                             std::optional<site_batch> site, const lti_limits& lti_bounds)
    // Behind a proxy that speaks HTTPS, the address students open says so:
    // the proxy adds nothing, and a request to the host over plain http then
    // carries no session.
    : secure_(holds_certificate || origin_of(public_url).rfind("https://", 0) == 0),
      public_origin_(origin_of(public_url)), place_{base.empty() ? site_base_of(public_url) : base,
                                                    ""},
      answers_(std::make_unique<course_answers>(course_)),
      lti_(folder.dir, folder.dir / course_database_file, public_url, secure_, *answers_,
           std::move(send), now, std::move(site), lti_bounds),
      course_(folder, secure_, settings, public_url, lti_.report(), now) {
    // Left empty in the initializer, where there was no course to ask.
    place_.title = course_.title();
    lti_.scores().start(); // the points it reads are the course's, made now
}

served_course::~served_course() {
    // course_ is made after lti_ and therefore destroyed before it, so waiting for lti_'s own
    // destructor would be too late.
    lti_.stop(); // before the course, whose points its scores read, goes
}

// The path alone chooses the room. An LTI path without a route leaves both pointers null and is
// not looked up in the course's table, yet launching stays true for it.
served_course::route_found served_course::route_of(const http_request& head) {
    route_found found;
    found.launching = lti_room::serves(head.path);
    if (found.launching) {
        found.at_lti = lti_room::route_of(head);
    } else {
        found.at_course = course::route_of(head);
    }
    return found;
}

// At most one of the two is set, and null means that no route takes the request; callers must
// handle that.
const route_policy* served_course::route_found::policy() const {
    return at_course != nullptr ? &at_course->policy
           : at_lti != nullptr  ? &at_lti->policy
                                : nullptr;
}

std::size_t served_course::route_found::body_limit() const {
    // No route: a form's, the least of any.
    return policy() != nullptr ? policy()->body_limit : limits::form_body;
}

bool served_course::route_found::may_wait() const {
    return policy() != nullptr && policy()->answered_when == answered::may_wait;
}

// The function keeps the found route by value, so the table is not searched again, but it holds
// this object by pointer and must not outlive it. It is set even when refused holds an answer.
resolved_request served_course::resolve(const http_request& head) {
    const route_found found = route_of(head);
    resolved_request resolved;
    resolved.refused = refused_at_once(head);
    resolved.body_limit = found.body_limit();
    resolved.may_wait = found.may_wait();
    resolved.answer = [this, found](const http_request& request) {
        return answer_at(found, request);
    };
    return resolved;
}

http_response served_course::refusal_page(int status) const {
    const answering_for here(place_);
    return with_safety_headers(course_.refusal_page(status), secure_);
}

// Empty when the cookies are acceptable and the request may go on; otherwise a 400 page.
std::optional<http_response> served_course::refused_at_once(const http_request& request) const {
    const answering_for here(place_);
    if (!refused_by_its_cookies(
            request, {session_cookie_name, framed_session_cookie_name, device_cookie_name},
            {session_cookie_name, framed_session_cookie_name})) {
        return std::nullopt;
    }
    http_response refused = course_.refusal_page(400);
    // Max-Age=0 makes the browser drop the cookies. Without it they would come back with the next
    // request, which would be refused again. A browser drops a cookie only when name and path
    // match, hence the site's own path here and "/" for the framed one.
    for (const char* name : {session_cookie_name, device_cookie_name}) {
        refused.with("Set-Cookie",
                     site_cookie_name(name) + "=; Path=" + site_base() + "; Max-Age=0");
    }
    refused.with("Set-Cookie", cookie_across_sites(framed_session_cookie_name, "", 0, "/"));
    return with_safety_headers(std::move(refused), secure_);
}

http_response served_course::answer_at(const route_found& found, const http_request& request) {
    const answering_for here(place_);
    try {
        // Each room's table says which of its routes take a form posted
        // from another site: the LMS's login and launch, no other.
        const route_policy* policy = found.policy();
        // A form for a path without a route is checked too, so from another site it gets this
        // refusal and not the 404.
        if (!request.reads() && (policy == nullptr || !policy->posted_from_another_site()) &&
            sent_from_another_site(request, public_origin_)) {
            return with_safety_headers(course_.from_another_site(), secure_);
        }
        // An LTI route that was found may still be one the room does not answer as it is set up;
        // it gets the 404 too.
        http_response answered = found.at_course != nullptr
                                     ? course_.answer(*found.at_course, request)
                                 : found.at_lti != nullptr && lti_.answers(*found.at_lti)
                                     ? lti_.answer(*found.at_lti, request)
                                     : course_.refusal_page(404);
        if (inside_a_frame(request)) {
            answered = in_a_frame(request, found.launching, std::move(answered));
        }
        return with_safety_headers(std::move(answered), secure_);
    } catch (...) {
        log_failure(std::current_exception());
        return refusal_page(500);
    }
}

http_response served_course::take_launch(const handed_launch& handed, const http_request& request) {
    const answering_for here(place_);
    try {
        // No route or origin is checked here, as the launch comes already verified. ids_locked
        // matters only when the launch connects an LMS course.
        http_response answered =
            handed.connected
                ? lti_.connected_from_site(handed.verified, request.client, handed.ids_locked)
                : lti_.launched_from_site(handed.verified, request.client);
        if (inside_a_frame(request)) {
            answered = in_a_frame(request, true, std::move(answered)); // a launch's
        }
        return with_safety_headers(std::move(answered), secure_);
    } catch (...) {
        log_failure(std::current_exception());
        return refusal_page(500);
    }
}

// Does two separate things for a page inside another site's frame: it turns the ordinary session
// cookie into the framed one, and it names the origins that may frame the page.
http_response served_course::in_a_frame(const http_request& request, bool launching,
                                        http_response answer) {
    for (auto& [name, value] : answer.headers) {
        // The "=" belongs to the prefix, so that a cookie whose name merely begins the same is
        // left alone.
        const std::string prefix = site_cookie_name(session_cookie_name) + "=";
        if (name != "Set-Cookie" || value.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // The frame's session: the ordinary one's cookie (SameSite=Strict)
        // never comes with a request inside another site's page.
        const std::size_t value_end = value.find(';');
        // For "s=abc; Path=/; Max-Age=60" with the prefix "s=", the first semicolon is at 5, so
        // kept is the 3 characters "abc", and the number read 8 characters after the start of
        // "Max-Age=" is 60. A cookie cleared with Max-Age=0 is so cleared in the frame too.
        const std::size_t age = value.find("Max-Age=");
        const std::string kept = value.substr(prefix.size(), value_end - prefix.size());
        const std::int64_t max_age =
            age == std::string::npos ? 0 : std::stoll(value.substr(age + 8));
        // Replaces the header in place, so the ordinary session cookie is not sent as well.
        value = cookie_across_sites(framed_session_cookie_name, kept, max_age, "/");
    }
    // Other requests get no framing policy here: they are neither a launch nor carry a framed
    // session. A policy the room has already set is kept.
    if (launching || cookie_of(request, framed_session_cookie_name)) {
        if (!has_header(answer, "Content-Security-Policy")) {
            answer.with("Content-Security-Policy",
                        "default-src 'none'; style-src 'self'; form-action 'self'; "
                        "frame-ancestors " +
                            lti_.report().framing_origins(launching) + "; base-uri 'none'");
        }
    }
    return answer;
}
