/*
 * Builds the server's HTML pages as strings, and the content security policy that fits them. Each
 * public page function joins a body from small helpers and passes it to page(), which adds the
 * head, the style and the heading. page() escapes the title but inserts the body as it is, so text
 * from a request or a record must go through html_escaped() on its way into a body. The pages hold
 * no script: forms, links and refresh elements do all the work. Apart from the policy, which is
 * built once, nothing is kept between calls.
 */
#include "serve/pages.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

namespace {

// The policy names the hash of exactly these bytes, and page() puts them between the style tags
// unchanged. An edit here changes the hash with it, but a single space added around the style in
// page() would make browsers ignore it.
constexpr std::string_view style = "body{font-family:sans-serif;max-width:40em;margin:1em auto;"
                                   "padding:0 1em;line-height:1.4}"
                                   "input,button{font-size:1em;padding:.4em;margin:.2em 0}"
                                   "table{border-collapse:collapse}"
                                   "td,th{border:1px solid #999;padding:.2em .5em;text-align:left;"
                                   "overflow-wrap:anywhere}"
                                   ".notice{font-weight:bold}"
                                   "body.wide{max-width:64em}"
                                   "tr.shared td{background:#fdd}";

std::string style_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 makes 44 characters of the 32 bytes of a SHA-256 digest, and EVP_EncodeBlock adds a
    // NUL that its return value does not count. Twice the largest digest size leaves room for
    // both.
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

// The wide shapes suit tables; wide_refreshed also loads itself again every 10 seconds, and
// signed_out sends the browser on to /signed-out at once.
enum class layout { narrow, wide, wide_refreshed, signed_out };

// `title` is plain text, escaped here for both places it appears in; `body` is finished HTML, and
// escaping it here would show its tags as text.
std::string page(std::string_view title, const std::string& body, layout shape = layout::narrow) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
           std::string(shape == layout::wide_refreshed
                           ? "<meta http-equiv=\"refresh\" content=\"10\">"
                       : shape == layout::signed_out
                           ? "<meta http-equiv=\"refresh\" content=\"0; url=/signed-out\">"
                           : "") +
           "<title>" + html_escaped(title) + "</title><style>" + std::string(style) +
           "</style></head>\n<body" +
           (shape == layout::wide || shape == layout::wide_refreshed ? " class=\"wide\"" : "") +
           "><h1>" + html_escaped(title) + "</h1>\n" + body + "</body></html>\n";
}

// Takes plain text alone: markup would appear as characters, so lines with a class or a link write
// their own tags.
std::string paragraph(const std::string& text) {
    return "<p>" + html_escaped(text) + "</p>\n";
}

// A time not yet known still gives an empty cell, which keeps the row's later cells under their
// headings.
std::string time_cell(const std::optional<unix_seconds>& at) {
    return "<td>" + (at ? html_escaped(page_time(*at)) : std::string()) + "</td>";
}

// An ID as one segment of a path: every byte but letters and digits escaped.
std::string path_segment(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            encoded += c;
        } else {
            // The high four bits, then the low four: a slash is 0x2F and becomes %2F, so an ID
            // that holds one cannot add a segment to the path.
            encoded += {'%', hex[byte >> 4], hex[byte & 15]};
        }
    }
    return encoded;
}

std::string student_path(const std::string& student_id) {
    return "/instructor/students/" + path_segment(student_id);
}

// The due and closing times, and in the last day the time left.
std::string deadline_lines(const deadlines& times, unix_seconds now) {
    constexpr unix_seconds day = 24 * 60 * 60;
    std::string lines;
    if (times.due) {
        lines += paragraph("Due: " + page_time(*times.due) + ".");
    }
    if (times.closes) {
        lines += paragraph("Hand-ins close: " + page_time(*times.closes) + ".");
    }
    // The due second itself still counts as in time, with 0 left. The day is exclusive: 86400
    // seconds before the due time there is no countdown yet, at 86399 there is.
    if (times.due && now <= *times.due && *times.due - now < day) {
        lines +=
            "<p class=\"notice\">Time left until the due time: " + time_left(*times.due - now) +
            ".</p>\n";
    } else if (times.late(now)) {
        lines += "<p class=\"notice\">The due time has passed: a hand-in now is taken and "
                 "marked late.</p>\n";
    }
    // With a due time set, this countdown waits until times.late(now) holds; without one, the last
    // day before closing is enough.
    if (times.closes && now <= *times.closes && *times.closes - now < day &&
        (!times.due || times.late(now))) {
        lines += "<p class=\"notice\">Time left until hand-ins close: " +
                 time_left(*times.closes - now) + ".</p>\n";
    }
    return lines;
}

std::string judged_text(bool correct, bool late) {
    return std::string(correct ? "correct" : "not correct") + (late ? ", late" : "");
}

// No notice leaves no empty paragraph, so callers pass theirs on without testing it.
std::string notice_line(std::string_view notice) {
    return notice.empty() ? "" : "<p class=\"notice\">" + html_escaped(notice) + "</p>\n";
}

// The sign-out, hand-in, renew-code and lift-lock forms carry this field; the two sign-in pages
// are given no token and go without.
std::string hidden_token(const std::string& form_token) {
    return "<input type=\"hidden\" name=\"form_token\" value=\"" + html_escaped(form_token) + "\">";
}

// Signing out is a POST, so a browser that fetches links ahead does not set it off.
std::string sign_out_form(const std::string& form_token) {
    return "<form method=\"post\" action=\"/sign-out\">" + hidden_token(form_token) +
           "<button type=\"submit\">Sign out</button></form>\n";
}

} // namespace

// One pass over the input, so an ampersand written here is not escaped a second time; text that is
// already escaped would be, so call it once per value. Both kinds of quote are replaced because
// results also go inside attribute values. Other bytes, those of UTF-8 sequences among them, pass
// unchanged.
std::string html_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Built on the first call and then shared; the language makes that first call safe among threads.
// default-src 'none' refuses whatever is not allowed after it, so a page that gains a script or an
// image needs a new entry here. The sha256 prefix must name the digest style_digest() computes.
const std::string& content_security_policy() {
    static const std::string policy = "default-src 'none'; style-src 'sha256-" + style_digest() +
                                      "'; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

// `required` and `inputmode` guide the browser alone: a request may still arrive with empty fields
// or an ID that is not a number.
std::string sign_in_page(std::string_view notice) {
    return page("Sign in",
                notice_line(notice) +
                    "<p>Sign in with your student ID and the access code your instructor sent "
                    "you.</p>\n<form method=\"post\" action=\"/sign-in\">\n"
                    "<p><label>Student ID<br><input name=\"student_id\" inputmode=\"numeric\" "
                    "autocomplete=\"username\" required></label></p>\n"
                    "<p><label>Access code<br><input name=\"access_code\" "
                    "autocomplete=\"current-password\" autocapitalize=\"none\" "
                    "spellcheck=\"false\" required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

std::string student_page(const student_view& view) {
    std::string body;
    if (!view.hand_ins.empty()) {
        const hand_in& last = view.hand_ins.back();
        body += "<p class=\"notice\">Your last hand-in, at " + html_escaped(page_time(last.at)) +
                ": " + judged_text(last.correct, view.times.late(last.at)) + ".</p>\n";
    }
    body += "<p>Signed in as student ID " + html_escaped(view.student_id) + ".</p>\n" +
            sign_out_form(view.form_token) +
            "<h2>Your program</h2>\n<p><a href=\"/student/bundle\">" + html_escaped(view.bundle) +
            "</a>: your own login program, with a note on how to run "
            "it.</p>\n<h2>Hand in your password</h2>\n"
            "<p>Your password is the one word your own program accepts. Your instructor gives "
            "it to you, or asks you to find it in your program.</p>\n" +
            deadline_lines(view.times, view.now);
    // closed() must hold only when a closing time is set, for `closes` is dereferenced below
    // without a test.
    if (view.times.closed(view.now)) {
        body += "<p class=\"notice\">Hand-ins closed at " +
                html_escaped(page_time(*view.times.closes)) + ".</p>\n";
    } else {
        body += "<form method=\"post\" action=\"/student/answers\">" +
                hidden_token(view.form_token) +
                "<p><label>Password<br><input name=\"answer\" autocomplete=\"off\" "
                "autocapitalize=\"none\" spellcheck=\"false\" required></label></p>\n"
                "<p><button type=\"submit\">Hand in</button></p>\n</form>\n" +
                paragraph("Hand-ins left before the limit: " + std::to_string(view.hand_ins_left) +
                          " (the limit is " + std::to_string(hand_ins_per_window) + " in " +
                          std::to_string(hand_in_window_minutes) + " minutes).");
    }
    body += "<h2>Your hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in</th><th>Result</th></tr>\n";
        for (auto each = view.hand_ins.rbegin(); each != view.hand_ins.rend(); ++each) {
            body += "<tr>" + time_cell(each->at) + "<td>" +
                    judged_text(each->correct, view.times.late(each->at)) + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    return page(view.title, body);
}

// The token field is masked as it is typed, unlike the students' access code.
std::string instructor_sign_in_page(std::string_view notice) {
    return page("Instructor",
                notice_line(notice) +
                    "<form method=\"post\" action=\"/instructor/sign-in\">\n"
                    "<p><label>Token, from instructor_token.txt in the batch folder<br>"
                    "<input name=\"token\" type=\"password\" autocomplete=\"off\" "
                    "required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

namespace {

// The counts overlap: a student who downloaded and handed in a correct answer late is in four of
// them. Only "handed in" and "no answer" divide the class: of 30 students, 22 with a hand-in leave
// 8 without.
std::string totals_line(const std::vector<class_row>& rows) {
    const auto count = [&](auto which) {
        return std::to_string(std::count_if(rows.begin(), rows.end(), which));
    };
    return "<p class=\"notice\">" + std::to_string(rows.size()) + " students: " +
           count([](const class_row& row) { return row.first_download.has_value(); }) +
           " downloaded, " + count([](const class_row& row) { return row.hand_ins > 0; }) +
           " handed in, " +
           count([](const class_row& row) { return row.result == std::string(result::correct); }) +
           " correct, " + count([](const class_row& row) { return row.late; }) + " late, " +
           count([](const class_row& row) { return row.shared; }) + " shared answers, " +
           count([](const class_row& row) { return row.hand_ins == 0; }) + " no answer.</p>\n";
}

// A result ranks by its place in result::all, so the order of that list is the order of the
// column; one not in it ranks after them all. The texts are compared as std::string, since == on
// two const char* would compare addresses, and so `result` must not be null.
std::size_t result_order(const char* result) {
    const auto at = std::find_if(std::begin(result::all), std::end(result::all),
                                 [&](const char* each) { return std::string(each) == result; });
    return static_cast<std::size_t>(at - std::begin(result::all));
}

// Whether `one` comes before `other` in the column `sort_by`; times not yet
// come last.
bool sorted_before(const class_row& one, const class_row& other, const std::string& sort_by) {
    const auto time = [](const std::optional<unix_seconds>& at) {
        // Two missing times compare as equal, which leaves their rows in the order they came in.
        return at.value_or(std::numeric_limits<unix_seconds>::max());
    };
    if (sort_by == "name") {
        return one.name < other.name;
    }
    if (sort_by == "result") {
        return result_order(one.result) < result_order(other.result);
    }
    if (sort_by == "hand-ins") {
        // The one column that runs downwards: 5 hand-ins come before 2. Equal counts give false
        // both ways, as the sort requires.
        return one.hand_ins > other.hand_ins;
    }
    if (sort_by == "last-hand-in") {
        return time(one.last_hand_in) < time(other.last_hand_in);
    }
    if (sort_by == "first-download") {
        return time(one.first_download) < time(other.first_download);
    }
    // Any other `sort_by` ends here too; with no row before another, the stable sort changes
    // nothing.
    return false; // by ID: as the batch lists them
}

// The cells follow the order of the headings in instructor_page; the caller writes the row's own
// tags, as it picks their class. The ID is escaped twice over in the link, first for the path and
// then for the attribute.
std::string row_cells(const class_row& row) {
    return "<td><a href=\"" + html_escaped(student_path(row.student_id)) + "\">" +
           html_escaped(row.student_id) + "</a></td><td>" + html_escaped(row.name) + "</td><td>" +
           html_escaped(row.result) + (row.late ? ", late" : "") + "</td><td>" +
           std::to_string(row.hand_ins) + "</td>" + time_cell(row.last_hand_in) +
           time_cell(row.first_download);
}

} // namespace

std::string instructor_page(const std::string& title, const std::vector<class_row>& rows,
                            const std::string& sort_by, const std::string& form_token) {
    static constexpr const char* headings[] = {"ID",       "Name",         "Result",
                                               "Hand-ins", "Last hand-in", "First download"};
    std::vector<class_row> sorted = rows;
    // Stable, so that students equal in the chosen column stay in the order of `rows`.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const class_row& one, const class_row& other) {
                         return sorted_before(one, other, sort_by);
                     });
    // The 10 seconds named in this text are set in page(); change both together.
    std::string body = sign_out_form(form_token) + totals_line(rows) +
                       "<p><a href=\"/instructor/grades.csv\">grades.csv</a>: the grades so far, "
                       "one row per student, with every column of the class list. Rows in red: "
                       "a hand-in was another student's password. This page shows them anew "
                       "every 10 seconds.</p>\n<table>\n<tr>";
    // headings[i] labels class_columns[i], so the two lists must keep the same order, and
    // class_columns needs at least as many entries. Its names come back as `sort_by`, which
    // sorted_before compares.
    for (std::size_t i = 0; i < std::size(headings); ++i) {
        body += std::string("<th><a href=\"/instructor?sort=") + class_columns[i] + "\">" +
                headings[i] + "</a></th>";
    }
    body += "</tr>\n";
    for (const class_row& row : sorted) {
        body +=
            std::string(row.shared ? "<tr class=\"shared\">" : "<tr>") + row_cells(row) + "</tr>\n";
    }
    // The refresh names no address, so the browser loads the same one again and keeps the chosen
    // sort.
    return page(title, body + "</table>\n", layout::wide_refreshed);
}

std::string student_record_page(const student_record_view& view) {
    const class_row& student = view.student;
    // Already escaped, so the two forms below can append to it: student 1234 gives
    // /instructor/students/1234/renew-code.
    const std::string action = html_escaped(student_path(student.student_id));
    std::string body = "<p><a href=\"/instructor\">Back to the class</a></p>\n" +
                       notice_line(view.notice) + "<h2>Student ID " +
                       html_escaped(student.student_id) +
                       (student.name.empty() ? "" : ": " + html_escaped(student.name)) + "</h2>\n" +
                       paragraph(student.first_download
                                     ? "First download: " + page_time(*student.first_download) + "."
                                     : "No download yet.") +
                       "<h2>Hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in</th><th>Answer</th><th>Result</th><th>Late</th>"
                "<th>owner_set</th></tr>\n";
        // Shown in the order given, not newest first as on the student's own page. A set `owner`
        // colours the row and fills the last cell with that owner's number; otherwise the cell
        // stays empty.
        for (const graded& each : view.hand_ins) {
            body += std::string(each.owner ? "<tr class=\"shared\">" : "<tr>") +
                    time_cell(each.at) + "<td>" + html_escaped(each.answer) + "</td><td>" +
                    html_escaped(each.result) + "</td><td>" + (each.late ? "yes" : "no") +
                    "</td><td>" + (each.owner ? html_escaped(each.owner->number) : "") +
                    "</td></tr>\n";
        }
        body += "</table>\n";
    }
    // Both actions change what the server holds, so they are POST forms with the token and not
    // links, which a browser might follow unasked.
    body += "<h2>Signing in</h2>\n<form method=\"post\" action=\"" + action + "/renew-code\">" +
            hidden_token(view.form_token) +
            "<button type=\"submit\">Renew the access code</button></form>\n"
            "<p>The old code stops signing in at once, and the sessions it signed in end. The "
            "new code is shown here once, and listed in students.csv.</p>\n"
            "<form method=\"post\" action=\"" +
            action + "/lift-lock\">" + hidden_token(view.form_token) +
            "<button type=\"submit\">Lift the sign-in lock</button></form>\n"
            "<p>Forgets this student's failed sign-ins from every address, so that they can "
            "sign in again at once.</p>\n";
    return page(view.title, body, layout::wide);
}

// The layout moves the browser on after 0 seconds; the link serves one that does not follow a
// refresh.
std::string signed_out_page() {
    return page("Signed out",
                "<p>You are signed out. <a href=\"/signed-out\">Go on to the "
                "start</a></p>\n",
                layout::signed_out);
}

// Both arguments are plain text, escaped further down; an empty `line` leaves just the title and
// the link.
std::string notice_page(std::string_view title, std::string_view line) {
    return page(title, notice_line(line) + "<p><a href=\"/\">Back to the start</a></p>\n");
}
