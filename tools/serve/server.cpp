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

#include <condition_variable>
#include <mutex>
#include <thread>

// The footing reads no body past its largest bound: an LMS's launch.
static_assert(lti_limits::launch_body <= footing_bounds{}.largest_body);

namespace {

// The lines of the address served, and of the machine's own when that is
// every one of them.
void log_addresses(const footing_settings& listening, const std::string& address) {
    log_line(address);
    if (listening.host == "0.0.0.0" || listening.host == "::") {
        // No address to mail: the students open one of these.
        const std::string scheme = address.substr(0, address.find("//") + 2);
        const std::string port = address.substr(address.rfind(':'));
        for (const std::string& own : own_addresses(listening.host == "::")) {
            log_line(scheme + own + port);
        }
    }
}

// Calls `turn` every `every` on a thread of its own until it is stopped.
class every_while {
  public:
    every_while(std::chrono::milliseconds every, std::function<void()> turn)
        : thread_([this, every, turn = std::move(turn)] {
              std::unique_lock<std::mutex> hold(mutex_);
              while (!cv_.wait_for(hold, every, [this] { return stopped_; })) {
                  hold.unlock();
                  turn();
                  hold.lock();
              }
          }) {}
    every_while(const every_while&) = delete;
    every_while& operator=(const every_while&) = delete;
    ~every_while() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

} // namespace

bool serve_batch(const batch& folder, const footing_settings& listening,
                 const course_settings& settings, const std::string& public_url,
                 const std::function<void()>& on_listening) {
    // Before the first thread: the C library sets its bound on arenas then.
    share_few_arenas();
    server_lock lock(folder.dir);
    served_course served(folder, !listening.tls_certificate.empty(), settings, public_url,
                         [](const outbound_request& request) { return send_outbound(request); });
    const std::string database = (folder.dir / course_database_file).string();
    site what;
    what.resolve = [&served](const http_request& head) { return served.resolve(head); };
    what.refuse = [&served](int status) { return served.refusal_page(status); };
    what.listening = [&](const std::string& address) {
        served.keep_settings();
        on_listening();
        lock.note_address(address);
        log_addresses(listening, address);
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

bool serve_site(const std::filesystem::path& dir, const footing_settings& listening,
                const std::string& public_url, const batch_reader& read,
                std::chrono::milliseconds rescan_every) {
    // Before the first thread, as for one batch: the site's batches answer
    // on the same pool.
    share_few_arenas();
    served_site served(dir, !listening.tls_certificate.empty(), public_url, read,
                       [](const outbound_request& request) { return send_outbound(request); });
    site what;
    what.resolve = [&served](const http_request& head) { return served.resolve(head); };
    what.refuse = [&served](int status) { return served.refusal_page(status); };
    what.listening = [&](const std::string& address) {
        log_addresses(listening, address);
        if (!public_url.empty()) {
            log_line("the site's address: " + public_url);
        }
        served.listening_at(address);
        served.rescan(); // before the first request: each batch there is served from the start
    };
    {
        const every_while rescanning(rescan_every, [&served] { served.rescan(); });
        serve_until_stopped(listening, what, [&] {
            log_line("stopped at once; every hand-in that was answered is in its batch's " +
                     std::string(course_database_file));
        });
    }
    bool kept = true;
    for (const std::filesystem::path& moved : served.databases_moved()) {
        log_line((moved / course_database_file).string() +
                 " was removed or replaced while the site served it; the hand-ins it answered "
                 "are in the file that was there, and it refused those after; put that file "
                 "back before grading");
        kept = false;
    }
    return kept;
}
