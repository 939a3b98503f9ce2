/*
 * Builds the HTML of the LTI launch pages as strings; nothing here keeps state or checks a ticket.
 * Each page function hands a heading and a body to page(). The forms carry the launch's ticket in
 * a hidden field, so that the request which follows can name its launch, except the Deep Linking
 * form, which posts a signed JWT to the LMS instead. Titles, labels, tickets and URLs come in as
 * plain text and are escaped where they are joined to the markup.
 */
#include "serve/lti/pages.h"

#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/site_path.h"

namespace {

// "Security 101 (SEC101)", as far as the LMS named it.
std::string lms_course_name(std::string_view title, std::string_view label) {
    // The result is HTML already, so callers join it to their markup as it is; escaped a second
    // time, it would show entities to the reader.
    if (title.empty() && label.empty()) {
        return "this LMS course";
    }
    // The label stands in for a missing title, and follows in brackets only when both are given
    // and differ: "SEC101" as the label alone, or as both, gives "the LMS course SEC101".
    const std::string named = html_escaped(title.empty() ? label : title);
    return "the LMS course " + named +
           (title.empty() || label.empty() || title == label ? ""
                                                             : " (" + html_escaped(label) + ")");
}

} // namespace

// The course is named twice, in the notice and in the sentence the student passes on, so that the
// instructor reads which LMS course to launch from. There is no form and no ticket: the way on is
// a new launch.
std::string lti_not_connected_page(std::string_view title, std::string_view label) {
    return page("Not connected",
                "<p class=\"notice\">The course cannot be opened from " +
                    lms_course_name(title, label) +
                    ": it is not connected to it.</p>\n<p>Tell your instructor: &ldquo;The "
                    "course server is not connected to " +
                    lms_course_name(title, label) +
                    "; launch it once from there as its instructor.&rdquo; Then launch it "
                    "again.</p>\n");
}

// The user's own click submits the form into a new window, so no script is needed. `action` is
// used as given: with no route to fall back on here, an empty one would post to the page's own
// address.
std::string lti_window_page(const std::string& ticket, const std::string& action) {
    return page("Open the course",
                "<p class=\"notice\">Your browser did not let the course open inside the "
                "LMS's page.</p>\n<form method=\"post\" action=\"" +
                    html_escaped(action) +
                    "\" target=\"_blank\"><input type=\"hidden\" name=\"ticket\" value=\"" +
                    html_escaped(ticket) +
                    "\"><button type=\"submit\">Open the course in a new "
                    "window</button></form>\n");
}

// `deep_linking` changes only the heading and the introduction; the form and its fields are the
// same for both uses.
std::string lti_connect_page(const std::string& ticket, std::string_view title,
                             std::string_view label, std::string_view notice,
                             const std::string& action, bool deep_linking) {
    // Markup, with the course name escaped inside it, so it is added below as it is; `notice` is
    // plain text and is escaped there.
    const std::string intro =
        deep_linking
            ? "<p>Give the instructor's token of the course to add to " +
                  lms_course_name(title, label) +
                  " as an activity: its students' launches of that activity go to that course, "
                  "and their points to its gradebook column.</p>\n"
            : "<p>This course server does not serve " + lms_course_name(title, label) +
                  " yet. Connect it with your instructor's token: its students may then launch "
                  "the course from there, and their points go to its gradebook. A launch from "
                  "any other LMS course signs nobody in.</p>\n";
    // An empty notice leaves out its whole paragraph. Browsers send `ids_locked` as "yes" when the
    // box is ticked and leave the field out otherwise, so a missing field means no.
    return page(
        deep_linking ? "Choose the course" : "Connect the LMS course",
        (notice.empty() ? "" : "<p class=\"notice\">" + html_escaped(notice) + "</p>\n") + intro +
            "<form method=\"post\" action=\"" +
            html_escaped(action.empty() ? site_path("/lti/connect") : action) +
            "\">"
            "<input type=\"hidden\" name=\"ticket\" value=\"" +
            html_escaped(ticket) +
            "\">\n"
            "<p><label>Instructor's token<br><input name=\"token\" type=\"password\" "
            "autocomplete=\"current-password\" autocapitalize=\"none\" spellcheck=\"false\" "
            "required></label></p>\n"
            "<p><label><input type=\"checkbox\" name=\"ids_locked\" value=\"yes\"> "
            "students cannot change their ID number or e-mail in this LMS</label></p>\n"
            "<p>Tick it only where the LMS locks them (Canvas's SIS IDs, a Moodle whose ID "
            "number field is locked): a student is then known by them at their first launch. "
            "Otherwise each student gives their access code once.</p>\n"
            "<p><button type=\"submit\">Connect</button></p>\n</form>\n",
        layout::narrow);
}

// The response travels through the user's browser, in the form field JWT that Deep Linking
// expects. The form has no target, so the LMS's answer takes this page's place in the same frame
// or window.
std::string lti_deep_link_page(const std::string& return_url, const std::string& jwt,
                               std::string_view title) {
    return page("Add the course",
                "<p>Add " + html_escaped(title) +
                    " to the LMS course as an activity, with a gradebook column of its "
                    "own.</p>\n<form method=\"post\" action=\"" +
                    html_escaped(return_url) + "\"><input type=\"hidden\" name=\"JWT\" value=\"" +
                    html_escaped(jwt) +
                    "\">\n<p><button type=\"submit\">Add the course</button></p>\n</form>\n");
}

// A `student_id` passed in fills its field, so a user shown the form again need not retype it. The
// access code is no parameter, and its field starts empty.
std::string lti_binding_page(const std::string& ticket, std::string_view notice,
                             std::string_view student_id) {
    return page("Who you are",
                notice_line(notice) +
                    "<p>Your LMS opened the course for the first time. Say once who you are, with "
                    "your student ID and the access code your instructor sent you; from then on, "
                    "the LMS opens your page at once.</p>\n"
                    "<form method=\"post\" action=\"" +
                    site_path("/lti/bind") +
                    "\">"
                    "<input type=\"hidden\" name=\"ticket\" value=\"" +
                    html_escaped(ticket) +
                    "\">\n"
                    "<p><label>Student ID<br><input name=\"student_id\" inputmode=\"numeric\" "
                    "autocomplete=\"username\" value=\"" +
                    html_escaped(student_id) +
                    "\" required></label></p>\n"
                    "<p><label>Access code<br><input name=\"access_code\" "
                    "autocomplete=\"current-password\" autocapitalize=\"none\" "
                    "spellcheck=\"false\" required></label></p>\n"
                    "<p><button type=\"submit\">Continue</button></p>\n</form>\n"
                    // For every ID alike: the page tells nobody who is enrolled.
                    "<p>No access code? Then ask your instructor: you may not be in the "
                    "course's list yet.</p>\n");
}
