/*
 * Turns the class's rows and the LMS's lists into the instructor's HTML pages. For the class
 * table, the rows are copied into the order asked for, each is written out as cells, and the
 * result goes into the shared page frame together with the totals, links and connected courses.
 * The lists of students to write to take the same sorted rows and filter them by a predicate from
 * student_lists, which also supplies the paths the class page links to. Nothing here changes the
 * data: actions are forms that post back to the server.
 */
#include "serve/course/pages/instructor_pages.h"

#include "serve/course/base/limits.h"
#include "serve/course/pages/name_order.h"
#include "serve/course/pages/pages.h"
#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

// A student's own times, as the class table shows them.
std::string extension_text(const class_row& row) {
    // A student without times of their own gets an empty cell. The closing time is added only
    // where they have one of their own, so the due time can stand alone.
    if (!row.own_times) {
        return "";
    }
    return html_escaped("due " + page_time(row.own_times->due) +
                        (row.own_closes ? "; closes " + page_time(*row.own_closes) : ""));
}

// `count` of `one`, or of `many` but for 1.
std::string counted(std::size_t count, const char* one, const char* many) {
    // 1 gives "1 student"; 0 and 2 give "0 students" and "2 students".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string totals_line(const std::vector<class_row>& rows) {
    const auto count = [&](auto which) {
        return std::to_string(std::count_if(rows.begin(), rows.end(), which));
    };
    std::size_t late_hand_ins = 0;
    for (const class_row& row : rows) {
        // This adds up hand-ins, not students: one student with three late hand-ins adds 3,
        // whereas the other figures in the line count rows.
        late_hand_ins += row.late_hand_ins;
    }
    // The figures overlap, so they need not add up to the number of students: one who handed in a
    // correct answer counts under both "handed in" and "correct". The result is compared with a
    // std::string because it is a C string itself, and two bare pointers would be compared by
    // address and not by text.
    return "<p class=\"notice\">" + counted(rows.size(), "student", "students") + ": " +
           count([](const class_row& row) { return row.first_download.has_value(); }) +
           " downloaded, " + count([](const class_row& row) { return row.hand_ins > 0; }) +
           " handed in, " +
           count([](const class_row& row) { return row.result == std::string(result::correct); }) +
           " correct, " + count([](const class_row& row) { return row.shared; }) +
           " shared an answer, " + count([](const class_row& row) { return row.hand_ins == 0; }) +
           " no answer; " + counted(late_hand_ins, "late hand-in", "late hand-ins") + ".</p>\n";
}

// The rank of a result is its place in result::all, so reordering that array reorders the table's
// Result column. A result not found there gets the array's length and sorts after the known ones.
std::size_t result_order(const char* result) {
    const auto at = std::find_if(std::begin(result::all), std::end(result::all),
                                 [&](const char* each) { return std::string(each) == result; });
    return static_cast<std::size_t>(at - std::begin(result::all));
}

// Whether `one` comes before `other` in the column `sort_by`; times not yet
// come last. Names compare by their collation keys.
bool sorted_before(const class_row& one, const class_row& other, const std::string& sort_by,
                   const std::string& one_key, const std::string& other_key) {
    if (sort_by == "id") {
        return one.student_id < other.student_id;
    }
    const auto time = [](const std::optional<unix_seconds>& at) {
        // A missing time counts as the largest possible one, which puts it last. When the column
        // is sorted the other way, those rows therefore come first.
        return at.value_or(std::numeric_limits<unix_seconds>::max());
    };
    if (sort_by == "name") {
        return one_key < other_key;
    }
    // Rows are ordered by the student's own due time alone; the closing time shown beside it plays
    // no part.
    if (sort_by == "extension") {
        const auto due = [&](const class_row& row) {
            return time(row.own_times ? std::optional<unix_seconds>(row.own_times->due)
                                      : std::nullopt);
        };
        return due(one) < due(other);
    }
    if (sort_by == "result") {
        return result_order(one.result) < result_order(other.result);
    }
    if (sort_by == "hand-ins") {
        // Turned round from the other columns: the plain order puts the most hand-ins at the top,
        // and "-hand-ins" the fewest.
        return one.hand_ins > other.hand_ins;
    }
    if (sort_by == "last-hand-in") {
        return time(one.last_hand_in) < time(other.last_hand_in);
    }
    if (sort_by == "first-download") {
        return time(one.first_download) < time(other.first_download);
    }
    // An empty or unknown column makes every pair equal, and the stable sort in sorted_rows then
    // leaves the rows as they came.
    return false; // as the batch lists them
}

// The activities of connected LMS courses whose launches bring no line
// item: their points never reach the gradebook until the LMS sends one.
std::string without_grades_notice(const std::vector<std::string>& silent) {
    if (silent.empty()) {
        return "";
    }
    std::string body = "<p class=\"notice\">No grades go back to the LMS from ";
    for (std::size_t i = 0; i < silent.size(); ++i) {
        // The separator goes before each name: none for the first, " and " for the last, a comma
        // between. Three names give "A, B and C", two give "A and B".
        body += (i == 0                   ? ""
                 : i + 1 == silent.size() ? " and "
                                          : ", ") +
                html_escaped(silent[i].empty() ? "an activity" : silent[i]);
    }
    return body + ": its launches bring no gradebook column. In Moodle, tick \"Accept grades "
                  "from the tool\" in the activity's settings (and give it a maximum grade); in "
                  "Canvas, make it an assignment. Students' next launches bring the "
                  "column.</p>\n";
}

// The LMS courses connected to the batch, each with its undoing.
std::string connected_section(const lms_overview& lms, const std::string& form_token) {
    // With no course connected, the hint on how to connect one appears only if a platform is
    // registered; otherwise the whole section is left out.
    if (lms.connected.empty()) {
        return lms.registered
                   ? "<h2>LMS courses</h2>\n<p>None connected yet: launch the course once "
                     "from the LMS course as its instructor, and give your token.</p>\n"
                   : "";
    }
    std::string body = "<h2>LMS courses</h2>\n<ul>\n";
    for (const connected_lms_course& each : lms.connected) {
        // Each course has a form of its own. Issuer, client_id and context_id travel together in
        // it to say which course is meant, and the form token goes along as in the sign-out form.
        body += "<li>" + html_escaped(each.name) + " <form method=\"post\" action=\"" +
                site_path("/instructor/lms-courses/disconnect") + "\">" + hidden_token(form_token) +
                "<input type=\"hidden\" name=\"issuer\" value=\"" + html_escaped(each.issuer) +
                "\"><input type=\"hidden\" name=\"client_id\" value=\"" +
                html_escaped(each.client_id) +
                "\"><input type=\"hidden\" name=\"context_id\" value=\"" +
                html_escaped(each.context_id) +
                "\"><button type=\"submit\">Disconnect</button></form></li>\n";
    }
    return body + "</ul>\n<p>A disconnected course's launches sign nobody in and get no "
                  "points, until its instructor connects it again.</p>\n";
}

// A cell of the class, named by its column for a phone, where each row is
// shown as a card of its own, its cells one under the other.
std::string cell(const char* column, const std::string& content) {
    // Both arguments go in as they are: column has to be plain text fit for an attribute, and
    // content finished HTML that the caller has escaped.
    return std::string("<td data-label=\"") + column + "\">" + content + "</td>";
}

// A time that never wraps: read whole at a glance, on a phone too.
std::string unbroken_time(const std::optional<unix_seconds>& at) {
    return at ? "<span class=\"unbroken\">" + html_escaped(page_time_to_the_second(*at)) + "</span>"
              : std::string();
}

std::string row_cells(const class_row& row) {
    // The cells must stay in the order of the headings in instructor_page, since the table pairs
    // them by position alone. The path is escaped once more for the attribute, after its ID was
    // percent-encoded.
    return cell("ID", "<a class=\"unbroken\" href=\"" + html_escaped(student_path(row.student_id)) +
                          "\">" + html_escaped(row.student_id) + "</a>") +
           cell("Name", html_escaped(row.name)) +
           cell("Result",
                html_escaped(shown_result(row.result)) + (row.late ? ", late" : "") +
                    (row.lms_score.empty() ? "" : "; LMS: " + html_escaped(row.lms_score)) +
                    (row.several_lms_users ? "; bound to several LMS users" : "")) +
           cell("Hand-ins", std::to_string(row.hand_ins)) +
           cell("Last hand-in", unbroken_time(row.last_hand_in)) +
           cell("First download", unbroken_time(row.first_download)) +
           cell("Extension", extension_text(row));
}

// The rows in the order the column `sort_by` asks ("-COLUMN": the other way).
std::vector<class_row> sorted_rows(const std::vector<class_row>& rows, const std::string& sort_by) {
    // "-name" gives reversed and the column "name"; without the leading minus the text is the
    // column itself.
    const bool reversed = !sort_by.empty() && sort_by.front() == '-';
    const std::string column = reversed ? sort_by.substr(1) : sort_by;
    std::vector<std::string> names;
    for (const class_row& row : rows) {
        names.push_back(row.name);
    }
    // Collation keys are made just for the name column. For the others, a vector of empty strings
    // of the same length keeps keys[i] valid in the comparison below.
    const std::vector<std::string> keys =
        column == "name" ? collation_keys(names) : std::vector<std::string>(rows.size());
    // Positions are sorted instead of the rows, so that a row and its key, held in two vectors,
    // stay matched by the same index.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The other way round is reached by swapping the arguments, not by negating the answer: a
    // negated comparison would call two equal rows each before the other, which std::stable_sort
    // does not allow. Equal rows keep their given order in both directions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t one, std::size_t other) {
        return reversed ? sorted_before(rows[other], rows[one], column, keys[other], keys[one])
                        : sorted_before(rows[one], rows[other], column, keys[one], keys[other]);
    });
    std::vector<class_row> sorted;
    for (const std::size_t i : order) {
        sorted.push_back(rows[i]);
    }
    return sorted;
}

} // namespace

namespace {

// Everything but letters, digits and "-", ".", "_", "~" is percent-encoded, so an ID holding a
// slash stays one segment: "a/b" becomes "a%2Fb".
std::string path_segment(const std::string& text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

} // namespace

std::string student_path(const std::string& student_id) {
    return site_path("/instructor/students/" + path_segment(student_id));
}

// Just the wording for "wrong" differs on the page; any other result is shown as it is.
// Comparisons and sorting work on the stored value, not on this text.
std::string shown_result(const std::string& result) {
    return result == result::wrong ? "not correct" : result;
}

std::string instructor_sign_in_page(std::string_view notice) {
    return page("Instructor",
                notice_line(notice) + "<form method=\"post\" action=\"" +
                    site_path("/instructor/sign-in") +
                    "\">\n"
                    "<p><label>Token, from instructor_token.txt in the batch folder<br>"
                    "<input name=\"token\" type=\"password\" autocomplete=\"off\" "
                    "required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

// The totals are taken from all the rows, whichever order is asked for. The deadline and totals
// lines are handed to the chart when there is one and stand by themselves when there is none, so
// they appear in both cases.
std::string instructor_page(const std::vector<class_row>& rows, const std::string& sort_by,
                            const std::string& form_token, const deadlines& times, unix_seconds now,
                            const lms_overview& lms, const std::optional<term_chart_view>& chart) {
    // These run parallel to class_columns, by index, and to the cells of row_cells, by position. A
    // column added or moved in one of the three has to be changed in the others too.
    static constexpr const char* headings[] = {
        "ID", "Name", "Result", "Hand-ins", "Last hand-in", "First download", "Extension"};
    // A second click on a heading sorts by it the other way: "-COLUMN".
    const std::vector<class_row> sorted = sorted_rows(rows, sort_by);
    std::string body =
        sign_out_form(form_token) +
        // Each time and count once: the lines that say them are the chart's caption.
        (chart ? term_chart(*chart, term_lines(times, now) + totals_line(rows))
               : term_lines(times, now) + totals_line(rows)) +
        "<p><a href=\"" + site_path("/instructor/grades.csv") +
        "\">grades.csv</a>: the grades so far, "
        "one row per student, with every column of the class list. Rows in red: "
        "a hand-in was another student's password. Reload the page to see the "
        "latest.</p>\n<p><a href=\"" +
        site_path("/instructor/record.csv") +
        "\">record.csv</a>: for an "
        "academic-integrity case, every sign-in (failed ones too), first download and "
        "hand-in, with the address it came from.</p>\n<p>Write to those with <a href=\"" +
        site_path("/instructor/lists/") + student_lists[0].path +
        "\">no download</a> or <a href=\"" + site_path("/instructor/lists/") +
        student_lists[1].path + "\">no correct answer</a>.</p>\n" +
        (lms.registered ? "<p><a href=\"" + site_path("/instructor/lms-class") +
                              "\">Compare with the LMS's class list</a></p>\n"
                        : "") +
        without_grades_notice(lms.without_grades) + "<table class=\"class\">\n<tr>";
    for (std::size_t i = 0; i < std::size(headings); ++i) {
        // The link turns round only when the table is sorted by exactly this column. Sorted by
        // "name", the heading links to "-name"; sorted by "-name", it no longer matches and links
        // to "name" again, so clicks alternate.
        const bool sorted_here = sort_by == class_columns[i];
        body += "<th><a href=\"" + site_path("/instructor?sort=") + (sorted_here ? "-" : "") +
                class_columns[i] + "\">" + headings[i] + "</a></th>";
    }
    body += "</tr>\n";
    for (const class_row& row : sorted) {
        body +=
            std::string(row.shared ? "<tr class=\"shared\">" : "<tr>") + row_cells(row) + "</tr>\n";
    }
    return page("The class", body + "</table>\n" + connected_section(lms, form_token),
                layout::wide);
}

std::string lms_class_page(const lms_class_lists& lists) {
    std::string body =
        "<p><a href=\"" + site_path("/instructor") + "\">Back to the class</a></p>\n";
    // A failure ends the page here. Going on would show two counts of 0, which read as if the LMS
    // and the batch agreed.
    if (!lists.failure.empty()) {
        return page("The LMS's class list",
                    body + notice_line("No class list: " + lists.failure + "."), layout::wide);
    }
    body += "<h2>In the LMS, not in the batch: " + std::to_string(lists.newcomers.size()) +
            "</h2>\n<ul>\n";
    for (const std::string& line : lists.newcomers) {
        body += "<li>" + html_escaped(line) + "</li>\n";
    }
    body += "</ul>\n";
    // The command needs the file's name, so without one the newcomers are listed and the advice is
    // left out.
    if (!lists.newcomers_file.empty()) {
        body += paragraph("Bring them in with: login_gate_batch add " + lists.newcomers_file +
                          " DIR (the file is written by login_gate_batch lti roster DIR).");
    }
    body += "<h2>In the batch, no longer in the LMS: " + std::to_string(lists.gone.size()) +
            "</h2>\n<ul>\n";
    for (const std::string& student_id : lists.gone) {
        body += "<li><a href=\"" + html_escaped(student_path(student_id)) + "\">" +
                html_escaped(student_id) + "</a></li>\n";
    }
    return page("The LMS's class list", body + "</ul>\n", layout::wide);
}

// The order matters: instructor_page links to entry 0 as "no download" and to entry 1 as "no
// correct answer". The second predicate takes in every result other than correct, so students who
// have handed in nothing belong to it as well, and a student can be on both lists.
const student_list student_lists[2] = {
    {"not-downloaded", "Not downloaded",
     [](const class_row& row) { return !row.first_download.has_value(); }},
    {"no-correct-answer", "No correct answer",
     [](const class_row& row) { return row.result != std::string(result::correct); }},
};

// One pass over the rows, sorted by name, fills the table and the line of addresses together, so
// both keep the same order. The page then leaves out whatever turned out empty.
std::string student_list_page(const student_list& list, const std::vector<class_row>& rows) {
    std::string table;
    std::string reaching;
    std::size_t held = 0;
    std::size_t unreached = 0;
    for (const class_row& row : sorted_rows(rows, "name")) {
        if (!list.holds(row)) {
            continue;
        }
        ++held;
        // The e-mail address is preferred and the login stands in for it. A student with neither
        // still gets a row, with an empty last cell, but is counted as unreached and kept out of
        // the addresses, where they would leave a stray comma. Of three students held with one
        // such, two are in the text to paste and the note says "1 of them has".
        const std::string& reach = row.email.empty() ? row.login : row.email;
        table += "<tr><td><a href=\"" + html_escaped(student_path(row.student_id)) + "\">" +
                 html_escaped(row.student_id) + "</a></td><td>" + html_escaped(row.name) +
                 "</td><td>" + html_escaped(reach) + "</td></tr>\n";
        if (reach.empty()) {
            ++unreached;
        } else {
            reaching += (reaching.empty() ? "" : ", ") + reach;
        }
    }
    std::string body =
        "<p><a href=\"" + site_path("/instructor") + "\">Back to the class</a></p>\n" +
        paragraph(std::to_string(held) + " of " + std::to_string(rows.size()) + " students.");
    // With nobody on the list, the page ends after the count, as in "0 of 30 students.", without
    // an empty table.
    if (held == 0) {
        return page(list.heading, body, layout::wide);
    }
    body +=
        "<table><tr><th>ID</th><th>Name</th><th>E-mail or login</th></tr>\n" + table + "</table>\n";
    // This stays empty when none of the students held has an address or login; the note below then
    // covers them all.
    if (!reaching.empty()) {
        body += "<p><label>Their e-mail addresses, or their logins where the class list has no "
                "address, to paste into a message<br><textarea readonly rows=\"4\" "
                "cols=\"60\">" +
                html_escaped(reaching) + "</textarea></label></p>\n";
    }
    if (unreached > 0) {
        body += paragraph(std::to_string(unreached) +
                          (unreached == 1 ? " of them has" : " of them have") +
                          " no e-mail address or login in the class list: reach them through "
                          "the LMS's own messages.");
    }
    return page(list.heading, body, layout::wide);
}
