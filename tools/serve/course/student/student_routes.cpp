#include "serve/course/student/student_routes.h"

#include "base/course_time.h"
#include "batch/access_codes.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "grading/judge.h"
#include "serve/course/guards/device_cookie.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/site_path.h"

http_response student_routes::start(const http_request& request) {
    const std::optional<session> signed_in = state_.sign_ins().session_of(request);
    if (signed_in && !signed_in->student_id.empty()) {
        return see_other("/student");
    }
    return page(sign_in_page(""));
}

http_response student_routes::sign_in(const http_request& request) {
    const std::string student_id = trimmed(request.form("student_id"));
    const course_state::code_check checked = state_.sign_ins().check_code(request, student_id);
    if (checked.wait > 0) {
        return too_many_sign_ins(checked.wait);
    }
    if (!checked.right) {
        return page(sign_in_page(not_signed_in_for(student_id), student_id));
    }
    return state_.sign_ins().student_session(student_id, request.client, see_other("/student"));
}

http_response student_routes::student(const http_request&, const signed_in_student& student) {
    return student_page_of(student, 200);
}

http_response student_routes::student_page_of(const signed_in_student& student, int status,
                                              const std::string& refused) {
    const std::string& student_id = student.set.params.student_id;
    const course_term& term = state_.term();
    return page(
        student_page({student_id, bundle_file_name(student.set.number, student_id),
                      student.signed_in.form_token, state_.hand_ins().of(student_id),
                      term.times_of(student_id), term.extension_of(student_id).has_value(),
                      state_.now(), state_.hand_ins().left(student_id),
                      term.limits().hand_ins_per_window, term.limits().hand_in_window, refused,
                      standing_of(student_id), state_.lms().bindings_ever(student_id)}),
        status);
}

std::optional<standing> student_routes::standing_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = state_.students();
    for (const graded& row : grade_submissions(*folder, state_.summary().deciding_of(student_id),
                                               state_.term().rule(true))) {
        if (row.student_id == student_id && row.answers > 0 && row.at) {
            return standing{row.result == std::string(result::correct), row.late, *row.at};
        }
    }
    return std::nullopt;
}

http_response student_routes::bundle(const http_request& request,
                                     const signed_in_student& student) {
    // Named by the batch alone: nothing of the request reaches the file system.
    const numbered_set& set = student.set;
    const std::string name = bundle_file_name(set.number, set.params.student_id);
    if (request.method == "GET") { // a HEAD downloads nothing
        state_.record().note_download(set.params.student_id, request.client);
    }
    http_response response;
    response.file = state_.dir() / bundles_folder / name;
    return response.with("Content-Type", "application/zip")
        .with("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

http_response student_routes::hand_in(const http_request& request,
                                      const signed_in_student& student) {
    const std::string& student_id = student.set.params.student_id;
    const deadlines times = state_.term().times_of(student_id);
    if (times.closed(state_.now())) {
        // A form loaded before the closing time, sent after it: nothing kept.
        return student_page_of(
            student, 403, "Not handed in: hand-ins closed at " + page_time(*times.closes) + ".");
    }
    // Taken before the commit: hand-ins sent together cannot all pass.
    const long long wait = state_.hand_ins().take_turn(student_id);
    if (wait > 0) {
        return too_many(wait, "Too many hand-ins");
    }
    const std::string answer = request.form("answer");
    const bool correct = typed_answer(answer).accepted_by(student.set.params);
    try {
        // On the disk before the student is shown it was handed in.
        state_.hand_ins().keep(student_id, answer, correct, request.client);
    } catch (const std::exception& failure) {
        log_line(std::string("a hand-in was refused: ") + failure.what());
        return page(notice_page("Not handed in", "Your answer was not handed in: the server could "
                                                 "not keep it. Try again in a minute; if this "
                                                 "page comes back, tell your instructor."),
                    503);
    }
    return see_other("/student");
}

http_response student_routes::sign_out(const http_request& request) {
    const std::optional<session> signed_in = state_.sign_ins().session_of(request);
    if (signed_in && same_secret(request.form("form_token"), signed_in->form_token)) {
        state_.sign_ins().sign_out(request);
    }
    // A page of its own first, which the browser then leaves for
    // /signed-out: the signed-in page is then in the back-forward cache,
    // whence the cookie's change there evicts it, so that Back shows it no
    // more (seen in Chromium, which keeps no-store pages there).
    return page(signed_out_page(signed_in && signed_in->student_id.empty()));
}

http_response student_routes::signed_out(const http_request& request) {
    const bool instructor = request.query == "instructor";
    // Only a cookie this browser sent and whose session has ended: a link
    // from elsewhere, sent without the cookie, signs nobody out, and is
    // told nothing.
    if (!session_cookie_of(request) || state_.sign_ins().session_of(request)) {
        return see_other(instructor ? "/instructor" : "/");
    }
    return page(instructor ? instructor_sign_in_page("Signed out.") : sign_in_page("Signed out."))
        // Cookies are cleared for the whole host: under a path of its own,
        // the site's would go with those of every other site there.
        .with("Clear-Site-Data", site_base() == "/" ? "\"cache\", \"cookies\"" : "\"cache\"")
        .with("Set-Cookie", state_.sign_ins().cookie(session_cookie_name, "", 0));
}
