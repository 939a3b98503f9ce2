#pragma once

#include "base/course_time.h"
#include "serve/lti/course_access.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/limits.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/platform_tokens.h"
#include "serve/lti/scores.h"
#include "serve/lti/site_home.h"
#include "serve/lti/store.h"
#include "serve/lti/tool_key.h"
#include "serve/route/route.h"
#include "serve/site/site.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// The course launched from LMSs through LTI 1.3: the routes under /lti/
// (the login that begins a launch, the launch, the binding of an LMS user
// by their access code, the connection of an LMS course, Deep Linking,
// Dynamic Registration, the tool's key set), who each LMS user is, and the
// points sent back to the LMSs' gradebooks. Knows no socket and no course:
// what it needs of the course comes through `course_access`.
class lti_room {
  public:
    using outbound_sender = std::function<outbound_answer(const outbound_request&)>;

    // `dir`: the batch folder, where the tool's key is; `database`: the
    // course's, where the room keeps its tables; `public_url`: the address
    // students open, if the server was given one; `title`: the course's.
    // Every time the room reads comes from `now`. `site`: the LTI home of
    // the site the batch is served in, if it is: the tool's key and the
    // LMSs registered are the site's then, and the login, the launch, the
    // key set and Dynamic Registration are at the site's root, which hands
    // the room the launches that are its batch's.
    lti_room(const std::filesystem::path& dir, const std::filesystem::path& database,
             const std::string& public_url, const std::string& title, bool secure,
             course_access& served, outbound_sender send, clock_reading now = &seconds_now,
             std::optional<lti_home> site = std::nullopt);
    lti_room(const lti_room&) = delete;
    lti_room& operator=(const lti_room&) = delete;
    ~lti_room();

    // Who called a route of the room, as the table's reader found them: the
    // launch that asked for their access code or token, by its ticket, and
    // the student whose code it is.
    struct called_by {
        std::optional<launch> pending;
        std::string ticket;
        std::string student_id;
    };
    using route = room_route<lti_room, called_by>;
    // Whether `path` is one of the room's.
    static bool serves(const std::string& path);
    // The route of `request` in the room's table, if it has one. Each
    // waits: for the disk, or for an LMS.
    static const route* route_of(const http_request& request);
    // Whether the room answers `found` itself: in a site, the routes at the
    // site's root are none of the batch's.
    bool answers(const route& found) const;
    // The answer of `found`, `request`'s route: its policy enforced first.
    http_response answer(const route& found, const http_request& request);

    // Sends each bound student's points to the LMS's line items where they
    // changed, and those whose next try has come; on its own thread, every
    // score_interval and when poked, or on the caller's (a test's, which
    // sets the clock), one turn at a time.
    void send_scores();
    // A student's points may have changed.
    void points_changed();

    // For the site the batch is served in. A launch verified at the site's
    // root that is this batch's: signed in, asked for a code, or asked for
    // this batch's token; in a window of its own without the state's cookie.
    http_response launched_from_site(const launch& verified, const std::string& address,
                                     bool with_cookie);
    // An LMS course connected to this batch by its token, given at the
    // site's root (`ids_locked`: the instructor said the LMS locks its ID
    // numbers and e-mails), and the launch that asked for it gone on.
    http_response connected_from_site(const launch& pending, const std::string& address,
                                      bool ids_locked);
    // Whether `token` is this batch's instructor token, compared in a time
    // that does not depend on where it differs; counted against nobody.
    bool takes_token(const std::string& token);

    // What the course shows of the LMSs: plain values.
    bool registered();
    // "sent", "failing (why)", by student ID: each bound student's.
    std::map<std::string, std::string> score_states();
    std::vector<std::string> launches_as(const std::string& student_id);
    std::vector<std::string> bindings_ever(const std::string& student_id);
    std::set<std::string> bound_to_several();
    void unbind(const std::string& student_id);
    std::vector<lms_course> connected_courses();
    std::vector<std::string> activities_without_grades();
    void disconnect(const lms_course& connected);
    // The LMS's class lists beside the batch: learners not in the batch, a
    // line each; students no longer in the LMS; the newcomers' roster file;
    // or why there is none.
    struct class_lists {
        std::vector<std::string> newcomers;
        std::vector<std::string> gone;
        std::string newcomers_file;
        std::string failure;
    };
    class_lists compare_class_lists(unix_seconds now);
    // The origins whose pages may frame the course's (frame-ancestors): its
    // own, and each LMS's, that of its issuer and of its sign-in; only those
    // with a connected course, but for the pages of a launch itself.
    std::string framing_origins(bool launching);

  private:
    friend struct route_reader<lti_room, called_by>;
    // The batch's own routes first, then those of its LTI home, which a
    // site's root answers in a site.
    static const route routes[];
    static constexpr std::size_t batch_routes = 3;
    // What the table's reader asks of the room (see route.h).
    std::variant<called_by, http_response> caller_of(caller called, const http_request& request);
    static std::optional<std::string> form_token_of(const called_by& who);
    static void take_up(taken_up what);

    // GET /lti/keys: the tool's public key set, for the LMSs.
    http_response keys(const http_request& request);
    // The login that begins a launch, the launch, and the binding of a
    // platform's user to a student by their access code, once.
    http_response login(const http_request& request);
    http_response launch_request(const http_request& request);
    // POST /lti/continue: a verified launch, by its ticket, in a window of
    // its own.
    http_response continue_launch(const http_request& request);
    http_response bind(const http_request& request, const called_by& student);
    // POST /lti/connect: an LMS course connected by the instructor's token,
    // from the page its first instructor's launch got.
    http_response connect(const http_request& request, const called_by& instructor);
    // GET /lti/register: LTI Dynamic Registration, from the LMS's dialog.
    http_response register_platform(const http_request& request);

    // A verified launch's user, signed in as whom they are.
    http_response launched(const launch& verified, const std::string& address);
    // A verified launch from a connected LMS course: its user signed in as
    // whom they are, or asked for their code; an instructor's Deep Linking
    // request offered the course as content.
    http_response in_connected_course(const launch& verified, const std::string& address);
    // Where a launch's points go and its class list is, kept once the
    // launch passed every check and signs its user in.
    void keep_where_points_go(const launch& verified);
    bool platform_trusts_ids(const launch& verified);
    // The LMS course of `pending` connected, as its instructor said.
    void connect_course(const launch& pending, bool ids_locked);
    // The LMSs registered: the batch's own, or its site's.
    std::vector<lti_platform> platforms();
    launch_door door();
    http_response deep_link_offer(const launch& verified, const std::string& address);
    // `path` under the address students open.
    std::string public_path(std::string_view path) const;
    // The tool's LTI key, read (or made) on first need, and the secret
    // that signs the states of logins, drawn from it.
    const tool_key& key();
    const std::string& state_secret();
    void poke_scores();

    std::filesystem::path dir_;
    std::filesystem::path database_;
    lti_home home_; // the batch's own (its folder and database), or its site's
    bool in_site_;
    std::string public_url_;
    std::string title_;
    bool secure_;
    course_access& course_;
    outbound_sender send_;
    clock_reading now_;
    lti_store store_;
    std::mutex key_mutex_;
    std::unique_ptr<tool_key> key_; // once read
    std::string key_set_;           // its public key set
    std::string state_secret_;      // drawn from it
    platform_keys platform_keys_;
    // Verified launches that go on in a window of their own; those whose
    // user gives their access code once; and those from an LMS course its
    // instructor connects by their token.
    launch_tickets window_tickets_{{lti_limits::launch_tickets, lti_limits::tickets_per_lms_user,
                                    lti_limits::tickets_per_address},
                                   lti_limits::launch_ticket_lifetime_seconds};
    launch_tickets binding_tickets_{{lti_limits::tickets_for_a_step,
                                     lti_limits::tickets_per_lms_user,
                                     lti_limits::tickets_per_address},
                                    lti_limits::launch_lifetime_seconds};
    launch_tickets connect_tickets_{{lti_limits::tickets_for_a_step,
                                     lti_limits::tickets_per_lms_user,
                                     lti_limits::tickets_per_address},
                                    lti_limits::launch_lifetime_seconds};
    platform_tokens platform_tokens_;
    score_poster scores_;
    std::mutex sending_mutex_; // one turn of send_scores at a time
    std::mutex scores_mutex_;
    std::condition_variable scores_wake_;
    bool scores_poked_ = false;
    bool stopping_ = false;
    // Set at the stop: the score under way is given up, and sent after the
    // next start, whatever the LMS does meanwhile.
    std::atomic<bool> stopped_{false};
    std::thread scores_thread_; // last: it starts once all else is made
};
