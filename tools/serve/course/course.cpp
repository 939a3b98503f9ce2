/*
 * Matches a request to an entry of one table, settles who is calling, and passes it to the
 * student's or the instructor's handlers, which work on the same state_. route_of finds the entry,
 * and answer then hands it to route_reader, which comes back to caller_of, form_token_of and
 * take_up for what the entry's policy asks. caller_of gives either the caller or a finished page
 * of refusal, so a handler behind a sign-in can count on what its policy promised.
 */
#include "serve/course/course.h"

#include "serve/course/base/limits.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"

#include <string_view>

// state_ must stay declared before students_ and instructors_ in the class: members are built in
// that order, and both of those are made from it.
course::course(const batch& folder, bool secure, const course_settings& settings,
               const std::string& public_url, lms_for_course& lms, clock_reading now)
    : state_(folder, secure, settings, public_url, lms, std::move(now)) {}

using namespace route_words;

// Every route of the course, once, with its policy.
const course::route course::routes[] = {
    {"GET",
     "/health",
     match::whole_path,
     {caller::anyone, no_token, nothing, at_once, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.health(r); }},
    {"GET",
     "/style.css",
     match::whole_path,
     {caller::anyone, no_token, nothing, at_once, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.style(r); }},
    {"GET",
     "/",
     match::whole_path,
     {caller::anyone, no_token, nothing, at_once, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.students_.start(r); }},
    {"POST",
     "/sign-in",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.students_.sign_in(r); }},
    {"GET",
     "/student",
     match::whole_path,
     {caller::student, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // The optional can be dereferenced because the entry says caller::student, for which
         // caller_of returns a page instead of a caller when no student is found. Under
         // caller::anyone it would be empty.
         return c.students_.student(r, *who.student);
     }},
    {"GET",
     "/student/bundle",
     match::whole_path,
     {caller::student, no_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         return c.students_.bundle(r, *who.student);
     }},
    {"POST",
     "/student/answers",
     match::whole_path,
     {caller::student, with_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // with_token goes with the session: form_token_of gives the token of the same student
         // that caller_of found.
         return c.students_.hand_in(r, *who.student);
     }},
    // Anyone: a session whose token the form carries ends, whoever's it is.
    {"POST",
     "/sign-out",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.students_.sign_out(r); }},
    {"GET",
     "/signed-out",
     match::whole_path,
     {caller::anyone, no_token, nothing, at_once, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.students_.signed_out(r); }},
    {"GET",
     "/instructor",
     match::whole_path,
     {caller::instructor_at_home, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // who.signed_in may be empty even here: an instructor known by the bearer token has no
         // session, so the handler takes the optional as it is.
         return c.instructors_.class_page(r, who.signed_in);
     }},
    {"POST",
     "/instructor/sign-in",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by&) {
         return c.instructors_.instructor_sign_in(r);
     }},
    {"GET",
     "/instructor/grades.csv",
     match::whole_path,
     {caller::instructor_by_token, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // instructor_by_token lets in the same callers as instructor; only the refusal differs, a
         // notice naming the Authorization header instead of a sign-in form.
         return c.instructors_.grades(r, who.signed_in);
     }},
    {"GET",
     "/instructor/record.csv",
     match::whole_path,
     {caller::instructor_by_token, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.record_table(r, who.signed_in);
     }},
    {"GET",
     "/instructor/lms-class",
     match::whole_path,
     {caller::instructor_by_token, no_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.lms_class(r, who.signed_in);
     }},
    {"POST",
     "/instructor/lms-courses/disconnect",
     match::whole_path,
     {caller::instructor, with_token, nothing, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.disconnect_lms_course(r, who.signed_in);
     }},
    // Anyone: the key of the action kept stands for the instructor, in a
    // window where the frame's session is not.
    {"POST",
     confirmation_path,
     match::whole_path,
     {caller::anyone, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by&) { return c.instructors_.confirm(r); }},
    {"GET",
     lists_prefix,
     match::path_start,
     {caller::instructor, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // The entry matches only the start of the path, and the handler is given the whole
         // request, so what follows the prefix is left for it to read.
         return c.instructors_.student_list_of(r, who.signed_in);
     }},
    {"GET",
     students_prefix,
     match::path_start,
     {caller::instructor, no_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         return c.instructors_.student_record(r, who.signed_in);
     }},
    {"POST",
     students_prefix,
     match::path_start,
     {caller::instructor, with_token, extensions, waits, form_body},
     [](course& c, const http_request& r, const called_by& who) {
         // The same handler as the GET's above, in an entry of its own because only the POST asks
         // for the form's token.
         return c.instructors_.student_record(r, who.signed_in);
     }},
};

const course::route* course::route_of(const http_request& request) {
    return route_in(routes, request);
}

// `found` is to be the route that route_of gave for this same request: the policy enforced and the
// handler called are both the entry's.
http_response course::answer(const route& found, const http_request& request) {
    return route_reader<course, called_by>::answer(*this, found, request);
}

// Returns the caller, or the response that ends the request. The student's case is settled inside
// the switch; the three instructor kinds leave it for one shared check below.
std::variant<course::called_by, http_response> course::caller_of(caller called,
                                                                 const http_request& request) {
    // Starts with neither student nor session, and a route for anyone gets it so: its handler must
    // find out for itself whatever it needs to know of the caller.
    called_by who;
    switch (called) {
    case caller::anyone:
    case caller::lms:
        return who;
    case caller::student:
        who.student = state_.sign_ins().student_of(request);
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
        return who;
    case caller::instructor:
    case caller::instructor_at_home:
    case caller::instructor_by_token:
        break;
    case caller::access_code_in_form:
    case caller::instructor_token_in_form:
        // The course's sign-ins are routes anyone calls, which answer a
        // wrong code or token with their own form: no route of its table
        // names these, and none would be answered.
        return refusal_page(404);
    }
    // Zero means no waiting. The sign-in check sets it above zero when the caller is held off,
    // which is how that is told from a plain failure.
    long long wait = 0;
    if (!state_.sign_ins().instructor(request, who.signed_in, wait)) {
        // Asked before the kind of route, so that a caller held off gets the same answer on all
        // three: with wait at 90, too_many is given 90, and no sign-in form is shown.
        if (wait > 0) {
            return too_many(wait, "Too many failed sign-ins");
        }
        if (called == caller::instructor_by_token) {
            return page(notice_page("Instructor only",
                                    "Sign in at /instructor, or send the token as "
                                    "Authorization: Bearer TOKEN."),
                        401);
        }
        // At /instructor the form is the page itself, hence 200; on a route such as
        // /instructor/lms-courses/disconnect it stands in for what was refused, hence 401.
        return page(instructor_sign_in_page(""), called == caller::instructor_at_home ? 200 : 401);
    }
    return who;
}

// At most one of the two is set, since caller_of fills the student or the instructor's session,
// never both. With neither, as for an instructor by bearer token, there is no token to give.
std::optional<std::string> course::form_token_of(const called_by& who) {
    if (who.student) {
        return who.student->signed_in.form_token;
    }
    // The optional is spelled out because a string and nullopt have no common type for the
    // conditional.
    return who.signed_in ? std::optional<std::string>(who.signed_in->form_token) : std::nullopt;
}

// Does nothing for an entry marked `nothing`, such as /student/bundle; /student, marked
// `extensions`, has them taken up.
void course::take_up(taken_up what) {
    if (what == taken_up::extensions) {
        state_.take_up_extensions();
    }
}

http_response course::from_another_site() const {
    return page(notice_page("Sent from another site",
                            "This form came from a page of another site, so nothing was "
                            "done: open this server's own page and send it from there."),
                403);
}

// One number picks the text and is sent as the status, so the two cannot disagree.
http_response course::refusal_page(int status) const {
    return page(refusal_page_for(status), status);
}

// Reads nothing of the state, so its entry can say at_once.
http_response course::health(const http_request&) {
    return {};
}

http_response course::style(const http_request&) {
    http_response response;
    // The body is a string of the response's own. The max-age below is in seconds: 365 * 86,400 =
    // 31,536,000.
    response.body = std::string(style_sheet_text());
    // Its path names its version: a year in the cache, never stale.
    return response.with("Content-Type", "text/css; charset=utf-8")
        .with("Cache-Control", "public, max-age=31536000, immutable");
}
