// The student's routes of the course: signing in and out, their page, their
// bundle and their hand-ins.
#include "serve/course/course.h"

#include "batch/access_codes.h"
#include "course_time.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "grading/judge.h"
#include "serve/course/device_cookie.h"
#include "serve/course/instructor_pages.h"
#include "serve/course/pages.h"
#include "serve/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

http_response course::start(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && !signed_in->student_id.empty()) {
        return see_other("/student");
    }
    return page(sign_in_page(""));
}

course::code_check course::check_code(const http_request& request, const std::string& student_id) {
    const std::string& address = request.client;
    const std::optional<numbered_set> set = set_of(student_id);
    // A browser that signed in as this student before is held off by its
    // own failures alone, not by those of the address it shares or of
    // guessers elsewhere.
    const std::optional<std::string> device = cookie_of(request, device_cookie_name);
    const bool known_browser = device && devices_.vouches_for(*device, student_id);
    const std::string guesser = known_browser ? "device " + *device : address + " " + student_id;
    // An ID in the batch or not, the same answers: they tell nobody who is
    // enrolled.
    const long long wait = known_browser ? failures_per_address_and_id_.wait_for(guesser)
                                         : std::max({failures_per_address_.wait_for(address),
                                                     failures_per_address_and_id_.wait_for(guesser),
                                                     failures_per_id_.wait_for(student_id)});
    if (wait > 0) {
        return {false, wait};
    }
    const std::optional<std::string> code = set ? codes_.code_of(student_id) : std::nullopt;
    // An unknown ID takes as long as a wrong code.
    const bool right = same_access_code(request.form("access_code"), code.value_or("")) && code;
    if (!right) {
        try {
            database_.note_failed_sign_in(student_id, address, set.has_value());
        } catch (const std::exception& failure) {
            // Not recorded, and still refused.
            log_line(std::string("a failed sign-in was not recorded: ") + failure.what());
        }
        failures_per_address_and_id_.count(guesser);
        if (!known_browser) {
            failures_per_address_.count(address);
            failures_per_id_.count(student_id);
        }
    }
    return {right, 0};
}

http_response course::sign_in(const http_request& request) {
    const std::string student_id = trimmed(request.form("student_id"));
    const code_check checked = check_code(request, student_id);
    if (checked.wait > 0) {
        return too_many_sign_ins(checked.wait);
    }
    if (!checked.right) {
        return page(sign_in_page(not_signed_in_for(student_id), student_id));
    }
    return student_session(student_id, request.client, see_other("/student"));
}

http_response course::student_session(const std::string& student_id, const std::string& address,
                                      http_response answer) {
    return with_session({student_id, credential_digest(student_id), new_form_token()}, address,
                        std::move(answer))
        .with("Set-Cookie", cookie(device_cookie_name, devices_.issued_to(student_id),
                                   limits::device_cookie_lifetime_seconds));
}

http_response course::student(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        return see_other("/");
    }
    take_up_extensions();
    return student_page_of(*student, 200);
}

http_response course::student_page_of(const signed_in_student& student, int status,
                                      const std::string& refused) {
    const std::string& student_id = student.set.params.student_id;
    return page(student_page({student_id, bundle_file_name(student.set.number, student_id),
                              student.signed_in.form_token, database_.hand_ins_of(student_id),
                              times_of(student_id), extension_of(student_id).has_value(), now_(),
                              hand_ins_per_student_.left(student_id), refused,
                              standing_of(student_id), lms_.bindings_ever(student_id)}),
                status);
}

std::optional<standing> course::standing_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = batch_.current();
    for (const graded& row :
         grade_submissions(*folder, summary_.deciding_of(student_id), rule(true))) {
        if (row.student_id == student_id && row.answers > 0 && row.at) {
            return standing{row.result == std::string(result::correct), row.late, *row.at};
        }
    }
    return std::nullopt;
}

http_response course::bundle(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        return see_other("/");
    }
    // Named by the batch alone: nothing of the request reaches the file system.
    const numbered_set& set = student->set;
    const std::string name = bundle_file_name(set.number, set.params.student_id);
    if (request.method == "GET") { // a HEAD downloads nothing
        database_.note_download(set.params.student_id, request.client);
    }
    http_response response;
    response.file = dir_ / bundles_folder / name;
    return response.with("Content-Type", "application/zip")
        .with("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

http_response course::hand_in(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        // A page kept open after sign-out, or past its session's end: told
        // so, never sent back to the start as if it were handed in.
        return page(notice_page("Session ended",
                                "Your session has ended, so this was not handed in: sign in "
                                "again, then hand it in."),
                    401);
    }
    if (!same_secret(request.form("form_token"), student->signed_in.form_token)) {
        return form_out_of_date();
    }
    const std::string& student_id = student->set.params.student_id;
    take_up_extensions();
    const deadlines times = times_of(student_id);
    if (times.closed(now_())) {
        // A form loaded before the closing time, sent after it: nothing kept.
        return student_page_of(
            *student, 403, "Not handed in: hand-ins closed at " + page_time(*times.closes) + ".");
    }
    // Taken before the commit: hand-ins sent together cannot all pass.
    const long long wait = hand_ins_per_student_.take(student_id);
    if (wait > 0) {
        return too_many(wait, "Too many hand-ins");
    }
    const std::string answer = request.form("answer");
    const bool correct = typed_answer(answer).accepted_by(student->set.params);
    submission kept;
    try {
        // On the disk before the student is shown it was handed in.
        kept = database_.add_hand_in(student_id, answer, correct, request.client);
    } catch (const std::exception& failure) {
        hand_ins_per_student_.give_back(student_id); // a hand-in not kept costs no turn
        log_line(std::string("a hand-in was refused: ") + failure.what());
        return page(notice_page("Not handed in", "Your answer was not handed in: the server could "
                                                 "not keep it. Try again in a minute; if this "
                                                 "page comes back, tell your instructor."),
                    503);
    }
    summary_.add(*batch_.current(), kept);
    poke_scores();
    return see_other("/student");
}

http_response course::sign_out(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && same_secret(request.form("form_token"), signed_in->form_token)) {
        database_.end_session(sha256_of_text(*session_cookie_of(request)));
    }
    // A page of its own first, which the browser then leaves for
    // /signed-out: the signed-in page is then in the back-forward cache,
    // whence the cookie's change there evicts it, so that Back shows it no
    // more (seen in Chromium, which keeps no-store pages there).
    return page(signed_out_page(signed_in && signed_in->student_id.empty()));
}

http_response course::signed_out(const http_request& request) {
    const bool instructor = request.query == "instructor";
    // Only a cookie this browser sent and whose session has ended: a link
    // from elsewhere, sent without the cookie, signs nobody out, and is
    // told nothing.
    if (!session_cookie_of(request) || session_of(request)) {
        return see_other(instructor ? "/instructor" : "/");
    }
    return page(instructor ? instructor_sign_in_page("Signed out.") : sign_in_page("Signed out."))
        // Cookies are cleared for the whole host: under a path of its own,
        // the site's would go with those of every other site there.
        .with("Clear-Site-Data", site_base() == "/" ? "\"cache\", \"cookies\"" : "\"cache\"")
        .with("Set-Cookie", cookie(session_cookie_name, "", 0));
}
