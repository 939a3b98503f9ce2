/*
 * Builds the instructor's page of one student: the record to read, and the forms that change it.
 * student_record_page works out the student's path once, escaped, and the forms post to paths
 * below it: /extend, /unbind, /renew-code and /lift-lock, each with the form token in a hidden
 * field. extension_section and locks_section return finished pieces of HTML that it puts in place,
 * the latter empty when no lock holds. Nothing is changed here; the page shows the view as the
 * caller filled it.
 */
#include "serve/course/pages/instructor_pages.h"

#include "serve/course/pages/name_order.h"
#include "serve/course/pages/pages.h"
#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

namespace {

// The student's own due and closing times, and the forms that set them and
// take them back.
std::string extension_section(const student_record_view& view, const std::string& action) {
    // `action` must come already escaped: it is put into the forms' attributes as it stands.
    const class_row& student = view.student;
    const std::optional<extension>& own = student.own_times;
    const auto field = [](const char* label, const char* name, const std::string& value) {
        return std::string("<p><label>") + label + "<br><input name=\"" + name + "\" value=\"" +
               html_escaped(value) + "\" placeholder=\"YYYY-MM-DD HH:MM\"></label></p>\n";
    };
    // Cuts page_time's text down to what the input fields take: it skips four characters and keeps
    // the 16 of "YYYY-MM-DD HH:MM". A text beginning "Fri 2027-01-15 23:59" gives "2027-01-15
    // 23:59". A change to how page_time begins its text would break the prefilled fields.
    const auto local = [](unix_seconds at) { return page_time(at).substr(4, 16); };
    // Two closing times are in play. The sentence shows `own_closes`, the time that takes effect;
    // the field is filled only from the extension's own `closes`. Where the extension sets none,
    // the field stays blank, so sending the form again does not turn the course's closing time
    // into one of the student's own.
    std::string section =
        "<h2>Extension</h2>\n" +
        paragraph(own ? "Due for this student: " + page_time(own->due) +
                            (student.own_closes
                                 ? "; their hand-ins close " + page_time(*student.own_closes)
                                 : "") +
                            "."
                      : "None: the course's times hold for this student.") +
        "<form method=\"post\" action=\"" + action + "/extend\">" + hidden_token(view.form_token) +
        field("Their own due time", "due", own ? local(own->due) : "") +
        field("Their own closing time (optional: else the course's, or the due time if later)",
              "closes", own && own->closes ? local(*own->closes) : "") +
        "<p><button type=\"submit\">Set the extension</button></p>\n</form>\n" +
        paragraph("Times as 2027-01-15 23:59 in the course's time zone (" +
                  (view.zone.empty() ? std::string("the server's") : view.zone) +
                  "), or with an offset, as 2027-01-15T23:59+01:00.");
    // Taking back uses the same /extend address as setting, with the due time sent empty and no
    // closing time. It is a form of its own, so that what stands in the fields above is not sent
    // with it.
    if (own) {
        section += "<form method=\"post\" action=\"" + action + "/extend\">" +
                   hidden_token(view.form_token) +
                   "<input type=\"hidden\" name=\"due\" value=\"\">"
                   "<button type=\"submit\">Take the extension back</button></form>\n";
    }
    return section;
}

std::string minutes_text(long long seconds) {
    // Rounds up, so that the page does not promise an end too early: 60 seconds give 1 minute, 61
    // give 2, and a single second still gives 1.
    const long long minutes = (seconds + 59) / 60;
    return std::to_string(minutes) + (minutes == 1 ? " more minute" : " more minutes");
}

// The locks that hold the student off now, and the failed sign-ins that
// led to them.
std::string locks_section(const student_record_view& view) {
    // Without a lock the failed sign-ins are left out too, even if the view holds some.
    if (view.locks.empty()) {
        return "";
    }
    std::string section;
    bool liftable = false;
    for (const sign_in_lock& lock : view.locks) {
        const std::string address = html_escaped(lock.address);
        // One lock on the student's ID is enough for the hint about lifting. A lock on an address
        // for every ID does not count, as the form below leaves it in place.
        liftable = liftable || !lock.every_id;
        // The empty address is tested first, as it stands for a lock that names no address; the
        // other two texts need one to show.
        section += "<p class=\"notice\">" +
                   (lock.address.empty()
                        ? "Signing in is locked for this ID, from every browser it has not "
                          "signed in from, for " +
                              minutes_text(lock.seconds) +
                              ": too many failed sign-ins from many addresses."
                    : !lock.every_id
                        ? "Signing in is locked for this ID from " + address + ", for " +
                              minutes_text(lock.seconds) + ": too many failed sign-ins from there."
                        : "Signing in is locked from " + address + " for every ID, for " +
                              minutes_text(lock.seconds) +
                              ": too many failed sign-ins from there, as any ID. Lifting this "
                              "student's lock leaves it.") +
                   "</p>\n";
    }
    if (liftable) {
        section += "<p>Lift the lock below to let the student in at once.</p>\n";
    }
    const std::size_t count = view.failed_sign_ins.size();
    // A list as long as the record's limit may have lost older entries, and the text says so: if
    // 20 are kept, 20 entries read "the last kept of them", while 19 do not. The rows below keep
    // the view's order, so the caller must pass them newest first.
    section +=
        "<h2>Failed sign-ins in the last " + std::to_string(view.failure_window.count()) +
        " minutes</h2>\n" +
        paragraph(std::to_string(count) + (count == 1 ? " failed sign-in" : " failed sign-ins") +
                  (count >= static_cast<std::size_t>(view.failures_kept)
                       ? ", the last kept of them, newest first."
                       : ", newest first.")) +
        "<table><tr><th>Tried</th><th>From</th></tr>\n";
    for (const term_record::failed_sign_in& each : view.failed_sign_ins) {
        section +=
            "<tr>" + time_cell(each.at) + "<td>" + html_escaped(each.address) + "</td></tr>\n";
    }
    return section + "</table>\n";
}

} // namespace

std::string student_record_page(const student_record_view& view) {
    const class_row& student = view.student;
    const std::string action = html_escaped(student_path(student.student_id));
    std::string body = sign_out_form(view.form_token) + "<p><a href=\"" + site_path("/instructor") +
                       "\">Back to the class</a></p>\n" + notice_line(view.notice) +
                       paragraph(student.first_download
                                     ? "First download: " + page_time(*student.first_download) + "."
                                     : "No download yet.") +
                       locks_section(view) + "<h2>Hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in</th><th>Answer</th><th>Result</th><th>Late</th>"
                "<th>Whose password</th></tr>\n";
        // Hand-ins are held oldest first and shown newest first, unlike the failed sign-ins, which
        // arrive already turned round.
        for (auto each = view.hand_ins.rbegin(); each != view.hand_ins.rend(); ++each) {
            std::string owner;
            // The owner is set when the answer was another student's password. The cell then links
            // to that student's page and the row is marked as shared; otherwise the cell stays
            // empty.
            if (each->owner) {
                const std::string& owner_id = each->owner->params.student_id;
                // A name that is absent or empty is no error: the link then shows the ID alone.
                const auto name = view.owner_names.find(owner_id);
                owner = "<a href=\"" + html_escaped(student_path(owner_id)) + "\">" +
                        html_escaped(owner_id) +
                        (name == view.owner_names.end() || name->second.empty()
                             ? ""
                             : " " + html_escaped(name->second)) +
                        "</a>";
            }
            body += std::string(each->owner ? "<tr class=\"shared\">" : "<tr>") +
                    time_cell(each->at) + "<td>" + html_escaped(each->answer) + "</td><td>" +
                    html_escaped(shown_result(each->result)) + "</td><td>" +
                    (each->late ? "yes" : "no") + "</td><td>" + owner + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    // This is the history, while `launches_as` below is what holds now. A student with two past
    // bindings and none at present gets this warning but no form to undo a binding.
    if (view.bindings_ever.size() > 1) {
        body += "<h2>LMS users bound ever</h2>\n<p class=\"notice\">More than one LMS user has "
                "been bound to this student; the last binding holds.</p>\n<ul>\n";
        for (const std::string& line : view.bindings_ever) {
            body += "<li>" + html_escaped(line) + "</li>\n";
        }
        body += "</ul>\n";
    }
    if (!view.launches_as.empty()) {
        body += "<h2>Launched from the LMS</h2>\n<ul>\n";
        for (const std::string& line : view.launches_as) {
            body += "<li>" + html_escaped(line) + "</li>\n";
        }
        body += "</ul>\n<form method=\"post\" action=\"" + action + "/unbind\">" +
                hidden_token(view.form_token) +
                "<button type=\"submit\">Undo the binding</button></form>\n"
                "<p>The LMS's next launch of this user asks for the student's access code "
                "again (or, from an LMS trusted for its ID numbers and e-mails, binds by "
                "them).</p>\n";
    }
    // These forms are there whatever the student's state, so the one that lifts a lock also shows
    // when locks_section gave nothing. Each repeats the hidden token, because a browser sends only
    // the fields of the form submitted.
    body += extension_section(view, action) +
            "<h2>Signing in</h2>\n<form method=\"post\" action=\"" + action + "/renew-code\">" +
            hidden_token(view.form_token) +
            "<button type=\"submit\">Renew the access code</button></form>\n"
            "<p>The old code stops signing in at once, and the sessions it signed in end. The "
            "new code is shown here once, and listed in students.csv.</p>\n"
            "<form method=\"post\" action=\"" +
            action + "/lift-lock\">" + hidden_token(view.form_token) +
            "<button type=\"submit\">Lift the sign-in lock</button></form>\n"
            "<p>Forgets this student's failed sign-ins from every address, so that they can "
            "sign in again at once.</p>\n";
    return page("Student ID " + student.student_id +
                    (student.name.empty() ? "" : ": " + student.name),
                body, layout::wide);
}
