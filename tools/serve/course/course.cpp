#include "serve/course/course.h"

#include "serve/course/base/limits.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/course/route_policy.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"

#include <algorithm>
#include <iterator>
#include <string_view>

course::course(const batch& folder, bool secure, const course_settings& settings,
               const std::string& public_url, lms_for_course& lms, clock_reading now)
    : state_(folder, secure, settings, public_url, lms, std::move(now)) {}

enum class match { whole_path, path_start };

// Who called a route, as the reader found them.
struct called_by {
    std::optional<course_state::signed_in_student> student;
    std::optional<session> signed_in; // the instructor's session, none by the bearer token
};

struct course::route {
    constexpr route(std::string_view its_method, std::string_view its_path, match matched_by,
                    route_policy its_policy,
                    http_response (*answered_by)(course&, const http_request&, const called_by&))
        : method(its_method), path(its_path), by(matched_by), policy(its_policy),
          handler(answered_by) {}

    std::string_view method; // a HEAD is answered as a GET
    std::string_view path;
    match by;
    route_policy policy;
    http_response (*handler)(course&, const http_request&, const called_by&);
};

namespace {

constexpr std::size_t form = limits::form_body;
constexpr auto refused = from_another_site::refused;
constexpr auto no_token = form_token::not_needed;
constexpr auto token = form_token::needed;
constexpr auto nothing = taken_up::nothing;
constexpr auto extensions = taken_up::extensions;
constexpr auto at_once = answered::at_once;
constexpr auto waits = answered::may_wait;

} // namespace

// Every route of the course, once, with its policy.
const course::route course::routes[] = {
    {"GET",
     "/health",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, at_once, form},
     [](course& c, const http_request& r, const called_by&) { return c.health(r); }},
    {"GET",
     "/style.css",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, at_once, form},
     [](course& c, const http_request& r, const called_by&) { return c.style(r); }},
    {"GET",
     "/",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, at_once, form},
     [](course& c, const http_request& r, const called_by&) { return c.students_.start(r); }},
    {"POST",
     "/sign-in",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by&) { return c.students_.sign_in(r); }},
    {"GET",
     "/student",
     match::whole_path,
     {caller::student, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.students_.student(r, *who.student);
     }},
    {"GET",
     "/student/bundle",
     match::whole_path,
     {caller::student, no_token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.students_.bundle(r, *who.student);
     }},
    {"POST",
     "/student/answers",
     match::whole_path,
     {caller::student, token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.students_.hand_in(r, *who.student);
     }},
    // Anyone: a session whose token the form carries ends, whoever's it is.
    {"POST",
     "/sign-out",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by&) { return c.students_.sign_out(r); }},
    {"GET",
     "/signed-out",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, at_once, form},
     [](course& c, const http_request& r, const called_by&) { return c.students_.signed_out(r); }},
    {"GET",
     "/instructor",
     match::whole_path,
     {caller::instructor_at_home, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.class_page(r, who.signed_in);
     }},
    {"POST",
     "/instructor/sign-in",
     match::whole_path,
     {caller::anyone, no_token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by&) {
         return c.instructors_.instructor_sign_in(r);
     }},
    {"GET",
     "/instructor/grades.csv",
     match::whole_path,
     {caller::instructor_by_token, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.grades(r, who.signed_in);
     }},
    {"GET",
     "/instructor/record.csv",
     match::whole_path,
     {caller::instructor_by_token, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.record_table(r, who.signed_in);
     }},
    {"GET",
     "/instructor/lms-class",
     match::whole_path,
     {caller::instructor_by_token, no_token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.lms_class(r, who.signed_in);
     }},
    {"POST",
     "/instructor/lms-courses/disconnect",
     match::whole_path,
     {caller::instructor, token, refused, nothing, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.disconnect_lms_course(r, who.signed_in);
     }},
    // Anyone: the key of the action kept stands for the instructor, in a
    // window where the frame's session is not.
    {"POST",
     confirmation_path,
     match::whole_path,
     {caller::anyone, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by&) { return c.instructors_.confirm(r); }},
    {"GET",
     lists_prefix,
     match::path_start,
     {caller::instructor, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.student_list_of(r, who.signed_in);
     }},
    {"GET",
     students_prefix,
     match::path_start,
     {caller::instructor, no_token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.student_record(r, who.signed_in);
     }},
    {"POST",
     students_prefix,
     match::path_start,
     {caller::instructor, token, refused, extensions, waits, form},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.student_record(r, who.signed_in);
     }},
};

const course::route* course::route_of(const http_request& request) {
    const std::string_view method = request.reads() ? "GET" : std::string_view(request.method);
    for (const route& each : routes) {
        if (each.method == method &&
            (each.by == match::whole_path
                 ? request.path == each.path
                 : request.path.compare(0, each.path.size(), each.path) == 0)) {
            return &each;
        }
    }
    return nullptr;
}

http_response course::answer(const http_request& request) {
    const route* found = route_of(request);
    if (found == nullptr) {
        return refusal_page(404);
    }
    const route_policy& policy = found->policy;
    called_by who;
    if (policy.who == caller::student) {
        who.student = state_.student_of(request);
        if (!who.student) {
            // A page kept open after sign-out, or past its session's end:
            // told so, never sent back to the start as if it were handed in.
            return request.reads()
                       ? see_other("/")
                       : page(notice_page("Session ended",
                                          "Your session has ended, so this was not handed in: "
                                          "sign in again, then hand it in."),
                              401);
        }
    } else if (policy.who != caller::anyone) {
        long long wait = 0;
        if (!state_.instructor(request, who.signed_in, wait)) {
            if (wait > 0) {
                return too_many(wait, "Too many failed sign-ins");
            }
            if (policy.who == caller::instructor_by_token) {
                return page(notice_page("Instructor only",
                                        "Sign in at /instructor, or send the token as "
                                        "Authorization: Bearer TOKEN."),
                            401);
            }
            return page(instructor_sign_in_page(""),
                        policy.who == caller::instructor_at_home ? 200 : 401);
        }
    }
    if (policy.form == form_token::needed) {
        const std::optional<session>& signed_in =
            who.student ? std::optional<session>(who.student->signed_in) : who.signed_in;
        if (!signed_in || !same_secret(request.form("form_token"), signed_in->form_token)) {
            return form_out_of_date();
        }
    }
    if (policy.first == taken_up::extensions) {
        state_.take_up_extensions();
    }
    return found->handler(*this, request, who);
}

bool course::may_wait(const http_request& request) {
    const route* found = route_of(request);
    return found != nullptr && found->policy.when == answered::may_wait;
}

std::size_t course::body_limit(const std::string& path) {
    std::size_t most = limits::form_body;
    for (const route& each : routes) {
        if (each.by == match::whole_path ? path == each.path
                                         : path.compare(0, each.path.size(), each.path) == 0) {
            most = std::max(most, each.policy.body_limit);
        }
    }
    return most;
}

bool course::taken_from_another_site(const http_request& request) {
    const route* found = route_of(request);
    return found != nullptr && found->policy.elsewhere == from_another_site::taken;
}

http_response course::from_another_site() const {
    return page(notice_page("Sent from another site",
                            "This form came from a page of another site, so nothing was "
                            "done: open this server's own page and send it from there."),
                403);
}

http_response course::refusal_page(int status) const {
    return page(refusal_page_for(status), status);
}

http_response course::health(const http_request&) {
    return {};
}

http_response course::style(const http_request&) {
    http_response response;
    response.body = std::string(style_sheet_text());
    // Its path names its version: a year in the cache, never stale.
    return response.with("Content-Type", "text/css; charset=utf-8")
        .with("Cache-Control", "public, max-age=31536000, immutable");
}
