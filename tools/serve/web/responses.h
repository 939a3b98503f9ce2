#pragma once

#include "serve/site/site.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The HTTP responses every room answers with (a page, a redirect, a wait
// to be told, the safety headers) and the cookies they carry, for the
// course's routes and the LTI room's alike; a student's hand-in is an
// `answer` of its own, which these are not.

inline constexpr const char* session_cookie_name = "login_gate_session";
// A session begun inside an LMS's frame: a cookie of its own, sent with
// requests from that frame alone.
inline constexpr const char* framed_session_cookie_name = "login_gate_framed_session";

// Whether two secrets are equal, compared in a time that does not depend on
// where they differ.
bool same_secret(const std::string& one, const std::string& other);

// A new session's form token, which each of its forms carries: a page of
// another site cannot know it, so a form it sends is refused.
std::string new_form_token();

// An HTML page as the answer.
http_response page(std::string body, int status = 200);
// Sent on to `to`, one of the site's routes (under its path), with a GET.
http_response see_other(const std::string& to);
// 403: the form's token is not its session's.
http_response form_out_of_date();
// 429, with how long to wait, and `otherwise` what else helps, if anything.
http_response too_many(long long wait, std::string_view what, std::string_view otherwise = "");
// The same for failed sign-ins, which the instructor can lift.
http_response too_many_sign_ins(long long wait);
// What a sign-in with a wrong ID or code is told: never which was wrong.
inline constexpr const char* not_signed_in = "The student ID or the access code is not right.";
// The same, for an ID typed as `typed_id`: one too short for the batch's
// IDs is also told to be typed whole. Whether a student has that ID once
// zero-padded changes nothing: the hint tells nobody who is enrolled.
std::string not_signed_in_for(std::string_view typed_id);
// The value of the request's first cookie `name` of this site (see
// site_cookie_name), if it sent one. Only that
// one is looked up: a request that sends hundreds costs one look-up.
std::optional<std::string> cookie_of(const http_request& request, std::string_view name);
// Whether the browser says `request` comes from inside a frame (an LMS's
// page around the course's); a browser that says nothing is given no page
// that another site may frame, and sends no frame's session.
inline bool inside_a_frame(const http_request& request) {
    const std::string destination = request.header("Sec-Fetch-Dest");
    return destination == "iframe" || destination == "frame";
}
// The session's cookie; inside a frame, the frame's own if no other came.
inline std::optional<std::string> session_cookie_of(const http_request& request) {
    std::optional<std::string> found = cookie_of(request, session_cookie_name);
    if (!found && inside_a_frame(request)) {
        found = cookie_of(request, framed_session_cookie_name);
    }
    return found;
}

// Whether `response` has a header `name` (as the course writes it).
bool has_header(const http_response& response, std::string_view name);
// `response` with the safety headers of every answer of the site: its
// policy (unless it has one of its own: a page an LMS may frame), no
// sniffing, no referrer to other sites, no caching unless it says so, and
// over HTTPS, HTTPS from now on.
http_response with_safety_headers(http_response response, bool secure);

// The Set-Cookie value of a cookie sent with requests from an LMS's site
// and from inside its frame, under the site's `path`.
std::string cookie_across_sites(std::string_view name, const std::string& value,
                                std::int64_t max_age, std::string_view path);
