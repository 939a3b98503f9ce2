#include "serve/server.h"

#include "base/course_time.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/footing/bounds.h"
#include "serve/footing/few_arenas.h"
#include "serve/footing/outbound.h"
#include "serve/lti/limits.h"
#include "serve/own_addresses.h"
#include "serve/served_course.h"
#include "serve/server_lock.h"
#include "serve/site/log.h"

// The footing reads no body past its largest bound: an LMS's launch.
static_assert(lti_limits::launch_body <= footing_bounds{}.launch_body);

bool serve_course(const batch& folder, const footing_settings& listening,
                  const course_settings& settings, const std::string& public_url,
                  const std::function<void()>& on_listening) {
    // Before the first thread: the C library sets its bound on arenas then.
    share_few_arenas();
    server_lock lock(folder.dir);
    served_course served(folder, !listening.tls_certificate.empty(), settings, public_url,
                         [](const outbound_request& request) { return send_outbound(request); });
    const std::string database = (folder.dir / course_database_file).string();
    site what;
    what.answer = [&served](const http_request& request) { return served.answer(request); };
    what.may_wait = &served_course::may_wait;
    what.body_limit = &served_course::body_limit;
    what.refuse = [&served](int status) { return served.refusal_page(status); };
    what.refused_at_once = [&served](const http_request& request) {
        return served.refused_at_once(request);
    };
    what.listening = [&](const std::string& address) {
        served.keep_settings();
        on_listening();
        lock.note_address(address);
        log_line(address);
        if (listening.host == "0.0.0.0" || listening.host == "::") {
            // No address to mail: the students open one of these.
            const std::string scheme = address.substr(0, address.find("//") + 2);
            const std::string port = address.substr(address.rfind(':'));
            for (const std::string& own : own_addresses(listening.host == "::")) {
                log_line(scheme + own + port);
            }
        }
        // What the instructor checks before mailing the class.
        log_line("course: " + served.title());
        if (settings.times.due) {
            log_line("due: " + page_time(*settings.times.due));
        }
        if (settings.times.closes) {
            log_line("hand-ins close: " + page_time(*settings.times.closes));
        }
        const std::string points_possible = served.points_possible_told();
        if (!points_possible.empty()) {
            log_line("points possible: " + points_possible);
        }
        if (!public_url.empty()) {
            log_line("students open: " + public_url);
        }
        log_line("the instructor's token: " +
                 (folder.dir / instructor_token_file).lexically_normal().string());
    };
    serve_until_stopped(listening, what, [&] {
        log_line("stopped at once; every hand-in that was answered is in " + database);
    });
    return !served.database_moved();
}
