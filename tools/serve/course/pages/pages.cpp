/*
 * Builds the student's side of the course server as HTML text: signing in, the assignment page,
 * signing out and refusals. The functions hold no state of their own; the caller gathers the
 * facts, the current time among them, and passes them in. student_page is the largest: it puts the
 * deciding result first, then the last hand-in where that differs, the download, the term's lines
 * from term_lines, the form and the list of hand-ins. Text taken from the view is escaped as it is
 * put into the page.
 */
#include "serve/course/pages/pages.h"

#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

namespace {

// Lateness is added to either verdict, so a wrong answer after the due time reads "not correct,
// late".
std::string judged_text(bool correct, bool late) {
    return std::string(correct ? "correct" : "not correct") + (late ? ", late" : "");
}

} // namespace

// Builds the lines from the general to the urgent: the extension, the due time, the closing time,
// then a countdown or a notice. Each time is optional, and without one its lines are left out;
// with neither time set and no extension the result is empty.
std::string term_lines(const deadlines& times, unix_seconds now, bool own) {
    constexpr unix_seconds day = 24 * 60 * 60;
    std::string lines;
    if (own) {
        lines += paragraph("Your instructor gave you an extension: these times are your own.");
    }
    if (times.due) {
        lines += paragraph("Due: " + page_time(*times.due) + ".");
    }
    // The closing time is read here without a test of its own, so closed() may hold only when one
    // is set. Returning at once keeps the countdowns and the "marked late" notice off a closed
    // term.
    if (times.closed(now)) { // the one state left: nothing else is true now
        return lines + "<p class=\"notice\">Hand-ins closed at " +
               html_escaped(page_time(*times.closes)) + ".</p>\n";
    }
    if (times.closes) {
        lines += paragraph("Hand-ins close: " + page_time(*times.closes) + ".");
    }
    // The countdown starts when less than a full day is left: with 86400 seconds to go there is
    // none, with 86399 there is. At the due second itself it still shows, with 0 left.
    if (times.due && now <= *times.due && *times.due - now < day) {
        lines +=
            "<p class=\"notice\">Time left until the due time: " + time_left(*times.due - now) +
            ".</p>\n";
    } else if (times.late(now)) {
        lines += "<p class=\"notice\">The due time has passed: a hand-in now is taken and "
                 "marked late.</p>\n";
    }
    // The countdown to closing waits until there is no due time or it has passed. With the due
    // time 2 hours off and closing 5 hours off, and late(now) still false, only the first
    // countdown shows; once late(now) holds, this one follows the "marked late" notice.
    if (times.closes && now <= *times.closes && *times.closes - now < day &&
        (!times.due || times.late(now))) {
        lines += "<p class=\"notice\">Time left until hand-ins close: " +
                 time_left(*times.closes - now) + ".</p>\n";
    }
    return lines;
}

// The ID is escaped because it goes back into an attribute's value, where a quote would end it.
// The access code has no such parameter, so it is typed afresh each time. The numeric input mode
// only suggests a keyboard; it does not restrict what can be sent.
std::string sign_in_page(std::string_view notice, std::string_view student_id) {
    return page("Sign in",
                notice_line(notice) +
                    "<p>Sign in with your student ID and the access code your instructor sent "
                    "you.</p>\n<form method=\"post\" action=\"" +
                    site_path("/sign-in") +
                    "\">\n"
                    "<p><label>Student ID<br><input name=\"student_id\" inputmode=\"numeric\" "
                    "autocomplete=\"username\" required value=\"" +
                    html_escaped(student_id) +
                    "\"></label></p>\n"
                    "<p><label>Access code<br><input name=\"access_code\" "
                    "autocomplete=\"current-password\" autocapitalize=\"none\" "
                    "spellcheck=\"false\" required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

std::string student_page(const student_view& view) {
    std::string body = view.refused.empty() ? std::string()
                                            : "<p class=\"notice\"><strong>" +
                                                  html_escaped(view.refused) + "</strong></p>\n";
    if (view.result) {
        const standing& decided = *view.result;
        body += "<p class=\"notice\">Your result: " +
                std::string(decided.correct ? "correct" : "not correct") + ", handed in " +
                (decided.late ? "late" : "on time") + " at " +
                html_escaped(page_time_to_the_second(decided.at)) + ".</p>\n";
    }
    if (!view.hand_ins.empty()) {
        // Taking the last element as the latest hand-in relies on the caller passing them oldest
        // first, as does the reversed table below.
        const kept_hand_in& last = view.hand_ins.back();
        // Says nothing more when the last hand-in is the one that decided, as with a single
        // hand-in. A correct one at 10:00:00 that decides, then a wrong one at 10:05:00, gives
        // both lines. The verdict is compared as well as the time, since two hand-ins can fall in
        // the same second.
        if (!view.result || view.result->at != last.at || view.result->correct != last.correct) {
            body += "<p>Your last hand-in, at " + html_escaped(page_time_to_the_second(last.at)) +
                    ": " + judged_text(last.correct, view.times.late(last.at)) +
                    (view.result ? "; the result above decides." : ".") + "</p>\n";
        }
    }
    body += "<p>Signed in as student ID " + html_escaped(view.student_id) + ".</p>\n";
    // One binding is the ordinary case and is not mentioned; the list appears from the second on.
    if (view.lms_bindings.size() > 1) {
        body += "<p class=\"notice\">More than one LMS account has opened your page. If one "
                "of them is not yours, tell your instructor.</p>\n<ul>\n";
        for (const std::string& line : view.lms_bindings) {
            body += "<li>" + html_escaped(line) + "</li>\n";
        }
        body += "</ul>\n";
    }
    body += sign_out_form(view.form_token) + "<h2>Your program</h2>\n<p><a href=\"" +
            site_path("/student/bundle") + "\">" + html_escaped(view.bundle) +
            "</a>: your own login program, with a note on how to run "
            "it.</p>\n" +
            // Once closed, the heading that offers a hand-in would offer none.
            (view.times.closed(view.now)
                 ? std::string("<h2>Hand-ins</h2>\n")
                 : std::string("<h2>Hand in your password</h2>\n"
                               "<p>Your password is the one word your own program accepts. Your "
                               "instructor gives it to you, or asks you to find it in your "
                               "program.</p>\n")) +
            term_lines(view.times, view.now, view.extended);
    // The same test on the same `now` chose the heading above, so heading and form cannot disagree
    // within one page.
    if (!view.times.closed(view.now)) {
        body += "<form method=\"post\" action=\"" + site_path("/student/answers") + "\">" +
                hidden_token(view.form_token) +
                "<p><label>Password<br><input name=\"answer\" autocomplete=\"off\" "
                "autocapitalize=\"none\" spellcheck=\"false\" required></label></p>\n"
                "<p><button type=\"submit\">Hand in</button></p>\n</form>\n" +
                paragraph("Hand-ins left before the limit: " + std::to_string(view.hand_ins_left) +
                          " (the limit is " + std::to_string(view.hand_in_limit) + " in " +
                          std::to_string(view.hand_in_window.count()) + " minutes).");
    }
    body += "<h2>Your hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in</th><th>Result</th></tr>\n";
        // Walks backwards to show the newest first. Lateness is worked out for each row from the
        // times in the view, so a changed due time also changes how earlier hand-ins are labelled.
        for (auto each = view.hand_ins.rbegin(); each != view.hand_ins.rend(); ++each) {
            body += "<tr>" + time_cell(each->at) + "<td>" +
                    judged_text(each->correct, view.times.late(each->at)) + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    return page("Your assignment", body);
}

// The flag picks both the link's query and the layout, so that the two stay on the same side, the
// student's or the instructor's. The query is added after site_path, which is given the bare path.
std::string signed_out_page(bool instructor) {
    return page("Signed out",
                std::string("<p>You are signed out. <a href=\"" + site_path("/signed-out")) +
                    (instructor ? "?instructor" : "") + "\">Go on</a></p>\n",
                instructor ? layout::instructor_signed_out : layout::signed_out);
}

// A status not named here, 400 among them, reads as "Not understood". Only 500 says that the
// server failed and suggests another try; the others put it down to the request.
std::string refusal_page_for(int status) {
    const char* title = status == 404   ? "Not found"
                        : status == 413 ? "Too large"
                        : status == 431 ? "Headers too large"
                        : status == 500 ? "Server error"
                                        : "Not understood";
    const char* line = status == 500 ? "The server could not answer this; try again, or tell "
                                       "your instructor."
                                     : "This server cannot answer that request.";
    return notice_page(title, line);
}
