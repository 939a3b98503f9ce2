/*
 * Builds the HTML of the instructor's three pages: the sign-in form, the table of the class and
 * the record of one student. The functions keep no state: each takes what it shows as arguments,
 * joins the markup as text and hands it to page() for the frame around it. The class table goes
 * through sorted_before for its order and row_cells for its cells, while totals_line counts over
 * the same rows. IDs, names, answers and results pass html_escaped where they enter the markup,
 * and an ID inside a link passes path_segment before that.
 */
#include "serve/course/instructor_pages.h"

#include "serve/course/page_frame.h"
#include "serve/course/pages.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

namespace {

// Percent-encodes the bytes that are not letters or digits, so that an ID stays one segment of a
// path whatever it holds: "a-1/b" becomes "a%2D1%2Fb", and its slash opens no further segment.
std::string path_segment(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // isalnum is undefined for a negative value, and a negative char shifted below would index
        // before the start of hex; as an unsigned char, the byte is 0 to 255.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            encoded += c;
        } else {
            // The high four bits come first, then the low four: '/' is 0x2F, so it gives hex[2]
            // and hex[15], "%2F".
            encoded += {'%', hex[byte >> 4], hex[byte & 15]};
        }
    }
    return encoded;
}

std::string student_path(const std::string& student_id) {
    return "/instructor/students/" + path_segment(student_id);
}

std::string totals_line(const std::vector<class_row>& rows) {
    // Counts the rows that satisfy `which`, as text ready to be joined into the line below.
    const auto count = [&](auto which) {
        return std::to_string(std::count_if(rows.begin(), rows.end(), which));
    };
    // Hand-ins are added up here, not students: one student with three late hand-ins adds 3, where
    // the other figures count that student once.
    std::size_t late_hand_ins = 0;
    for (const class_row& row : rows) {
        late_hand_ins += row.late_hand_ins;
    }
    // The figures overlap, so they do not add up to the class: a student who is correct is also
    // counted under handed in. Handed in and no answer part the rows by hand_ins above 0 or equal
    // to 0.
    return "<p class=\"notice\">" + std::to_string(rows.size()) + " students: " +
           count([](const class_row& row) { return row.first_download.has_value(); }) +
           " downloaded, " + count([](const class_row& row) { return row.hand_ins > 0; }) +
           " handed in, " +
           count([](const class_row& row) { return row.result == std::string(result::correct); }) +
           " correct, " + std::to_string(late_hand_ins) + " late hand-ins, " +
           count([](const class_row& row) { return row.shared; }) + " shared answers, " +
           count([](const class_row& row) { return row.hand_ins == 0; }) + " no answer.</p>\n";
}

// The place of `result` in result::all is its rank in the sorted table. The texts are compared,
// not the pointers, since equal literals need not share an address. A result that is not in the
// list gets the list's length, one past the last rank, and so sorts after the known ones.
std::size_t result_order(const char* result) {
    const auto at = std::find_if(std::begin(result::all), std::end(result::all),
                                 [&](const char* each) { return std::string(each) == result; });
    return static_cast<std::size_t>(at - std::begin(result::all));
}

// Whether `one` comes before `other` in the column `sort_by`; times not yet
// come last.
bool sorted_before(const class_row& one, const class_row& other, const std::string& sort_by) {
    if (sort_by == "id") {
        return one.student_id < other.student_id;
    }
    // A missing time counts as the largest there is, so that it compares as later than the real
    // ones.
    const auto time = [](const std::optional<unix_seconds>& at) {
        return at.value_or(std::numeric_limits<unix_seconds>::max());
    };
    if (sort_by == "name") {
        return one.name < other.name;
    }
    if (sort_by == "result") {
        return result_order(one.result) < result_order(other.result);
    }
    // The largest number comes first here, unlike the other columns. The comparison must stay
    // strict, as the sort needs equal rows to be before neither.
    if (sort_by == "hand-ins") {
        return one.hand_ins > other.hand_ins;
    }
    if (sort_by == "last-hand-in") {
        return time(one.last_hand_in) < time(other.last_hand_in);
    }
    if (sort_by == "first-download") {
        return time(one.first_download) < time(other.first_download);
    }
    // A column that none of the cases knows, the empty one included, makes all rows equal, and the
    // stable sort in instructor_page then leaves them as they were.
    return false; // as the batch lists them
}

// The cells must come in the order of the headings in instructor_page. time_cell brings its own
// td, so the last two are joined without one.
std::string row_cells(const class_row& row) {
    return "<td><a href=\"" + html_escaped(student_path(row.student_id)) + "\">" +
           html_escaped(row.student_id) + "</a></td><td>" + html_escaped(row.name) + "</td><td>" +
           html_escaped(row.result) + (row.late ? ", late" : "") + "</td><td>" +
           std::to_string(row.hand_ins) + "</td>" + time_cell(row.last_hand_in) +
           time_cell(row.first_download);
}

} // namespace

// The token goes in the body of a post, so that it does not end up in the page's address or the
// browser's history.
std::string instructor_sign_in_page(std::string_view notice) {
    return page("Instructor",
                notice_line(notice) +
                    "<form method=\"post\" action=\"/instructor/sign-in\">\n"
                    "<p><label>Token, from instructor_token.txt in the batch folder<br>"
                    "<input name=\"token\" type=\"password\" autocomplete=\"off\" "
                    "required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

std::string instructor_page(const std::string& title, const std::vector<class_row>& rows,
                            const std::string& sort_by, const std::string& form_token,
                            const deadlines& times, unix_seconds now) {
    // Goes by index with class_columns, which holds the names used in ?sort=, and with the cells
    // of row_cells: a column added or moved in one must be added or moved in all three.
    static constexpr const char* headings[] = {"ID",       "Name",         "Result",
                                               "Hand-ins", "Last hand-in", "First download"};
    // "-COLUMN" sorts the other way, as a second click on its heading asks.
    const bool reversed = !sort_by.empty() && sort_by.front() == '-';
    // "-name" gives the column "name" with `reversed` set. A lone "-" leaves an empty column,
    // which sorts nothing.
    const std::string column = reversed ? sort_by.substr(1) : sort_by;
    std::vector<class_row> sorted = rows;
    // Stable, so that rows equal in the column keep the order of `rows`. To reverse, the arguments
    // are swapped rather than the answer negated: negated, two equal rows would each come before
    // the other, which breaks what the sort requires. Swapping also puts the missing times first
    // when a time column is reversed.
    std::stable_sort(
        sorted.begin(), sorted.end(), [&](const class_row& one, const class_row& other) {
            return reversed ? sorted_before(other, one, column) : sorted_before(one, other, column);
        });
    std::string body = sign_out_form(form_token) + term_lines(times, now) + totals_line(rows) +
                       "<p><a href=\"/instructor/grades.csv\">grades.csv</a>: the grades so far, "
                       "one row per student, with every column of the class list. Rows in red: "
                       "a hand-in was another student's password. This page shows them anew "
                       "every 10 seconds.</p>\n<table>\n<tr>";
    for (std::size_t i = 0; i < std::size(headings); ++i) {
        // Only the heading of the column sorted forwards links to its reverse: at ?sort=name the
        // Name heading leads to -name, and at -name it leads back to name.
        const bool sorted_here = column == class_columns[i] && !reversed;
        body += std::string("<th><a href=\"/instructor?sort=") + (sorted_here ? "-" : "") +
                class_columns[i] + "\">" + headings[i] + "</a></th>";
    }
    body += "</tr>\n";
    for (const class_row& row : sorted) {
        body +=
            std::string(row.shared ? "<tr class=\"shared\">" : "<tr>") + row_cells(row) + "</tr>\n";
    }
    return page(title, body + "</table>\n", layout::wide_refreshed);
}

std::string student_record_page(const student_record_view& view) {
    const class_row& student = view.student;
    // Escaped once here, then used as the start of both forms' addresses at the end of the page.
    const std::string action = html_escaped(student_path(student.student_id));
    // The seconds of a lock are rounded up to whole minutes: 61 seconds give (61 + 59) / 60 = 2,
    // and a single second still gives 1, so a lock that holds is not shown with 0 minutes left.
    std::string body = "<p><a href=\"/instructor\">Back to the class</a></p>\n" +
                       notice_line(view.notice) + "<h2>Student ID " +
                       html_escaped(student.student_id) +
                       (student.name.empty() ? "" : ": " + html_escaped(student.name)) + "</h2>\n" +
                       paragraph(student.first_download
                                     ? "First download: " + page_time(*student.first_download) + "."
                                     : "No download yet.") +
                       (view.locked_seconds > 0
                            ? "<p class=\"notice\">Signing in is locked for this ID, from every "
                              "browser it has not signed in from, for " +
                                  std::to_string((view.locked_seconds + 59) / 60) +
                                  " more minutes: too many failed sign-ins from many "
                                  "addresses. Lift the lock below to let the student in at "
                                  "once.</p>\n"
                            : "") +
                       "<h2>Hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in</th><th>Answer</th><th>Result</th><th>Late</th>"
                "<th>owner_set</th></tr>\n";
        for (const graded& each : view.hand_ins) {
            // An owner is there when the answer belongs to another student's set: it colours the
            // row and fills the last cell with a link to that student's record. Without one the
            // cell stays empty, and owner is not followed.
            body +=
                std::string(each.owner ? "<tr class=\"shared\">" : "<tr>") + time_cell(each.at) +
                "<td>" + html_escaped(each.answer) + "</td><td>" + html_escaped(each.result) +
                "</td><td>" + (each.late ? "yes" : "no") + "</td><td>" +
                (each.owner
                     ? "<a href=\"" + html_escaped(student_path(each.owner->params.student_id)) +
                           "\">" + html_escaped(each.owner->number) + "</a>"
                     : "") +
                "</td></tr>\n";
        }
        body += "</table>\n";
    }
    // Each button is a form of its own with the form token in it, posting to its own address below
    // the student's path, so that renewing the code and lifting the lock are separate requests.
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
