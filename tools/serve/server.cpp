#include "serve/server.h"

#include "serve/course.h"
#include "serve/request_log.h"
#include "serve/server_lock.h"

bool serve_course(const batch& folder, const footing_settings& settings) {
    server_lock lock(folder.dir);
    course served(folder, !settings.tls_certificate.empty());
    const std::string database = (folder.dir / course_database_file).string();
    site what;
    what.answer = [&served](const http_request& request) { return served.answer(request); };
    what.may_wait = &course::may_wait;
    what.refuse = &course::refusal_page;
    what.listening = [&lock](const std::string& address) {
        lock.note_address(address);
        log_line(address);
    };
    serve_until_stopped(settings, what, [&] {
        log_line("stopped at once; every hand-in that was answered is in " + database);
    });
    return !served.database_moved();
}
