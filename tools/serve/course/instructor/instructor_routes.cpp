/*
 * Answers the instructor's requests that read the whole class: the sign-in, the class page with
 * its chart, the lists of students, the LMS's class list, and the grades and the record as CSV.
 * Most of the pages start from class_rows, which joins what the summary, the record, the term and
 * the LMS know of each student into one row. A handler takes the batch as a shared pointer and
 * holds it while it works, so that rows and names come from the same batch. The record is the
 * exception in how it is sent: record_table returns at once, and record_rows makes the rows while
 * the response goes out.
 */
#include "serve/course/instructor/instructor_routes.h"

#include "base/refusal.h"
#include "batch/students_table.h"
#include "files/csv.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/course/pages/term_chart.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"

#include <algorithm>
#include <cstring>

http_response instructor_routes::instructor_sign_in(const http_request& request) {
    long long wait = 0;
    // right_token sets `wait` when it holds the client off: above zero, the answer is to come back
    // later, and otherwise the token was simply wrong.
    if (!state_.sign_ins().right_token(request, trimmed(request.form("token")), wait)) {
        return wait > 0 ? too_many(wait, "Too many failed sign-ins")
                        : page(instructor_sign_in_page("That is not the token."));
    }
    return state_.sign_ins().instructor_session(request.client, see_other("/instructor"));
}

std::vector<class_row> instructor_routes::class_rows(const batch& folder,
                                                     const std::optional<std::string>& only) {
    // These are read once, before the loop, so that each student costs only lookups in them.
    const std::vector<graded> rows = state_.summary().decided(folder, only);
    const std::map<std::string, class_summary::of_student> seen = state_.summary().students();
    const std::map<std::string, unix_seconds> downloads = state_.record().first_downloads();
    const std::map<std::string, std::string> lms_scores = state_.lms().score_states();
    const std::set<std::string> several = state_.lms().bound_to_several();
    std::vector<class_row> shown;
    // `i` walks all the sets, `next` only the rows that `decided` returned, so it must return them
    // in the order of the sets and, with `only`, for that student alone. With sets A, B, C and
    // `only` B, A is skipped, and B at i = 1 takes rows[0].
    for (std::size_t i = 0, next = 0; i < folder.sets.size(); ++i) {
        if (only && folder.sets[i].params.student_id != *only) {
            continue;
        }
        const graded& row = rows[next++];
        // The fields are filled by position, so a change to their order in class_row has to be
        // made here as well; the empty ones are filled below where something is known of the
        // student.
        class_row one{row.student_id,
                      student_name(folder, i),
                      student_email(folder, i),
                      student_login(folder, i),
                      row.result,
                      row.answers,
                      std::nullopt,
                      std::nullopt,
                      row.late,
                      false,
                      0,
                      std::nullopt,
                      std::nullopt,
                      ""};
        const auto theirs = seen.find(row.student_id);
        if (theirs != seen.end()) {
            one.last_hand_in = theirs->second.last_hand_in;
            one.shared = !theirs->second.shared_password_of.empty();
            one.late_hand_ins = theirs->second.late_hand_ins;
        }
        one.own_times = state_.term().extension_of(row.student_id);
        // own_closes is set only for a student with an extension, since the chart marks each one
        // it finds as an extended closing time.
        if (one.own_times) {
            one.own_closes = state_.term().times_of(row.student_id).closes;
        }
        if (const auto scored = lms_scores.find(row.student_id); scored != lms_scores.end()) {
            one.lms_score = scored->second;
        }
        one.several_lms_users = several.count(row.student_id) != 0;
        const auto downloaded = downloads.find(row.student_id);
        if (downloaded != downloads.end()) {
            one.first_download = downloaded->second;
        }
        shown.push_back(std::move(one));
    }
    return shown;
}

namespace {

// The term's chart from the class's rows: the firsts of the students of the
// batch alone.
term_chart_view term_of(const std::vector<class_row>& rows,
                        const std::map<std::string, class_summary::of_student>& seen,
                        const deadlines& times, unix_seconds now) {
    // The lists are not parallel: a student without an event adds nothing to its list. Of 3
    // students, 2 of whom have downloaded, `students` is 3 and first_downloads holds 2 times.
    term_chart_view view;
    view.students = rows.size();
    view.times = times;
    view.now = now;
    for (const class_row& row : rows) {
        if (row.first_download) {
            view.first_downloads.push_back(*row.first_download);
        }
        if (row.own_closes) {
            view.extended_closes.push_back(*row.own_closes);
        }
        const auto theirs = seen.find(row.student_id);
        if (theirs != seen.end() && theirs->second.first_hand_in) {
            view.first_hand_ins.push_back(*theirs->second.first_hand_in);
        }
        if (theirs != seen.end() && theirs->second.first_correct) {
            view.first_correct.push_back(*theirs->second.first_correct);
        }
    }
    return view;
}

} // namespace

http_response instructor_routes::class_page(const http_request& request,
                                            const std::optional<session>& signed_in) {
    const std::shared_ptr<const batch> folder = state_.students();
    const std::vector<class_row> rows = class_rows(*folder);
    // Read once, so that the page and its chart are drawn for the same moment.
    const unix_seconds now = state_.now();
    const deadlines& times = state_.term().times();
    lms_for_course& lms = state_.lms();
    return page(instructor_page(
        rows, request.query_field("sort"), signed_in ? signed_in->form_token : "", times, now,
        {lms.registered(), lms.connected_courses(), lms.activities_without_grades()},
        term_of(rows, state_.summary().students(), times, now)));
}

http_response instructor_routes::student_list_of(const http_request& request,
                                                 const std::optional<session>&) {
    // The path must begin with lists_prefix, since substr throws on a shorter one; the rest must
    // equal a list's name exactly, or the answer is 404.
    const std::string name = request.path.substr(std::strlen(lists_prefix));
    for (const student_list& list : student_lists) {
        if (name == list.path) {
            return page(student_list_page(list, class_rows(*state_.students())));
        }
    }
    return page(refusal_page_for(404), 404);
}

// A CSV file to download, in the batch's style.
http_response csv_file(const std::vector<std::vector<std::string>>& table, const batch& folder,
                       const char* name) {
    http_response response;
    response.body = table_text(table, folder.style);
    return response.with("Content-Type", "text/csv; charset=utf-8")
        .with("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
}

http_response instructor_routes::record_table(const http_request&, const std::optional<session>&) {
    http_response response;
    // The lambda runs after this method has returned. It therefore owns the batch through its
    // shared pointer and keeps its own copy of the rule, while `this` is held bare and must
    // outlive the sending.
    response.made_while_sent =
        [this, folder = state_.students(), each_hand_in = state_.term().rule(false)](
            const http_response::piece_taker& put) { record_rows(*folder, each_hand_in, put); };
    return response.with("Content-Type", "text/csv; charset=utf-8")
        .with("Content-Disposition", "attachment; filename=\"record.csv\"");
}

// Pieces of this many bytes: a few rows each, and the header row alone first.
constexpr std::size_t record_piece = 16 * 1024;

void instructor_routes::record_rows(const batch& folder, const grading_rule& each_hand_in,
                                    const http_response::piece_taker& put) {
    const class_summary::sets_by_id sets = class_summary::sets_of(folder);
    // Row by row into the text, sent a piece at a time as it grows: what it
    // costs, and holds, is the same for each event.
    const table_style& style = folder.style;
    std::string text;
    const auto add_row = [&](const std::vector<std::string>& cells) {
        // The last character of the line that spreadsheet_line makes is left out and the batch's
        // own line end put in its place, so that the file ends its lines as the class list does.
        const std::string line = spreadsheet_line(cells, style.separator);
        text.append(line, 0, line.size() - 1).append(style.line_end);
    };
    text = table_text({}, style); // the byte-order mark, where the class list had one
    add_row({"time", "student_id", "event", "address", "result", "owner_set", "late"});
    // `put` returns false when no more is wanted; then the record is not read at all.
    if (!put(text)) {
        return;
    }
    text.clear();
    std::vector<std::string> cells;
    bool taken = true;
    state_.record().read([&](const term_record::recorded& each) {
        // Indexed by the number of the event's kind, so the names must stay in the order of that
        // enum. Both kinds of sign-in have the same name here and are told apart by "failed" in
        // the result column.
        static constexpr const char* events[] = {"sign-in", "sign-in", "first download", "hand-in"};
        cells = {each.sent.at ? iso_time(*each.sent.at) : "", each.sent.student_id,
                 events[static_cast<int>(each.what)], each.address};
        // Either branch adds three cells to the four above, to match the header's seven columns.
        // Only a hand-in is judged, from the sets looked up by ID once before the reading.
        if (each.what == term_record::recorded::kind::hand_in) {
            const graded row = state_.summary().judged(folder, sets, each.sent, each_hand_in);
            cells.insert(cells.end(),
                         {row.result, row.owner ? row.owner->number : "", row.late ? "yes" : "no"});
        } else {
            const bool failed = each.what == term_record::recorded::kind::failed_sign_in;
            cells.insert(cells.end(), {failed ? "failed" : "", "", ""});
        }
        add_row(cells);
        // Checked after a whole row is added, so a piece never ends inside a row and can be
        // somewhat longer than 16384 bytes: at 16300, a row of 120 makes 16420, and that is sent.
        if (text.size() >= record_piece) {
            taken = put(text);
            text.clear();
        }
        return taken;
    });
    // Sends the rows left over since the last full piece, unless the taker has already turned one
    // down.
    if (taken && !text.empty()) {
        put(text);
    }
}

http_response instructor_routes::lms_class(const http_request&, const std::optional<session>&) {
    return page(lms_class_page(state_.lms().class_lists(state_.now())));
}

http_response instructor_routes::grades(const http_request&, const std::optional<session>&) {
    // One batch for the decisions, the table and its style, even if the server takes up a changed
    // class list meanwhile.
    const std::shared_ptr<const batch> folder = state_.students();
    return csv_file(
        grades_table(state_.summary().decided(*folder), *folder, state_.term().rule(true), false),
        *folder, "grades.csv");
}
