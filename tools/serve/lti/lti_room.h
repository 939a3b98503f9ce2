#pragma once

#include "base/course_time.h"
#include "serve/lti/course_for_lms.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/limits.h"
#include "serve/lti/lti_report.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/platform_tokens.h"
#include "serve/lti/score_sender.h"
#include "serve/lti/site_home.h"
#include "serve/lti/store.h"
#include "serve/lti/tool_key.h"
#include "serve/route/route.h"
#include "serve/site/site.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The course launched from LMSs through LTI 1.3: the routes under /lti/
// (the login that begins a launch, the launch, the binding of an LMS user
// by their access code, the connection of an LMS course, Deep Linking,
// Dynamic Registration, the tool's key set) and who each LMS user is. Its
// other audiences have classes of their own, which it makes and holds: the
// instructor's pages read the LTI store through its `report()`, and its
// `scores()` send the points back to the LMSs' gradebooks. Knows no socket
// and no course: what it needs of the course comes through `course_for_lms`.
class lti_room {
  public:
    using outbound_sender = std::function<outbound_answer(const outbound_request&)>;

    // `dir`: the batch folder, where the tool's key is; `database`: the
    // course's, where the room keeps its tables; `public_url`: the address
    // students open, if the server was given one. Every time the room reads
    // comes from `now`. `site`: the batch's name at the site it is served
    // in, and the site's LTI home, if it is: the tool's key and the LMSs
    // registered are the site's then, and the login, the launch, the key set
    // and Dynamic Registration are at the site's root, which hands the room
    // the launches that are its batch's. `served` is asked nothing until a
    // request comes or the scores start: the room may be made before the
    // course.
    lti_room(const std::filesystem::path& dir, const std::filesystem::path& database,
             const std::string& public_url, bool secure, course_for_lms& served,
             outbound_sender send, clock_reading now = &seconds_now,
             std::optional<site_batch> site = std::nullopt, const lti_limits& limits = {});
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

    // What the course asks of the LMSs, from the room's store.
    lms_for_course& report() {
        return report_;
    }
    // The points sent back, started once the course is made.
    score_sender& scores() {
        return scores_;
    }
    // Every call to an LMS under way is given up, and the scores' thread
    // ends: before the course it reads goes.
    void stop();

    // For the site the batch is served in. A launch verified at the site's
    // root that is this batch's, with its state's cookie: signed in, asked
    // for a code, or asked for this batch's token.
    http_response launched_from_site(const launch& verified, const std::string& address);
    // An LMS course connected to this batch by its token, given at the
    // site's root (`ids_locked`: the instructor said the LMS locks its ID
    // numbers and e-mails), and the launch that asked for it gone on.
    http_response connected_from_site(const launch& pending, const std::string& address,
                                      bool ids_locked);
    // Whether `token` is this batch's instructor token, compared in a time
    // that does not depend on where it differs; counted against nobody.
    bool takes_token(const std::string& token);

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
    // launch passed every check and signs its user in; a student's, the
    // course they launched from, whose gradebook their points go to.
    void keep_where_points_go(const launch& verified);
    bool platform_trusts_ids(const launch& verified);
    // The LMS course of `pending` connected, as its instructor said.
    void connect_course(const launch& pending, bool ids_locked);
    // The LMS course served no more, as its instructor said on the class
    // page: at the site's root too, if it launches into this batch there.
    void disconnect_course(const lms_course& connected);
    // The LMSs registered: the batch's own, or its site's.
    std::vector<lti_platform> platforms();
    launch_door door();
    http_response deep_link_offer(const launch& verified, const std::string& address);
    // `path` under the address students open.
    std::string public_path(std::string_view path) const;
    // A call of the room's own to an LMS (a token, a score), given up at
    // the stop.
    outbound_answer sent_until_stop(outbound_request request);

    std::filesystem::path dir_;
    std::filesystem::path database_;
    lti_home home_; // the batch's own (its folder and database), or its site's
    bool in_site_;
    std::string name_at_site_; // the batch's folder name, in a site
    std::string public_url_;
    bool secure_;
    course_for_lms& course_;
    outbound_sender send_;
    clock_reading now_;
    lti_limits limits_;
    lti_store store_;
    tool_key_on_need key_; // the batch's own, or its site's
    platform_keys platform_keys_;
    // Verified launches that go on in a window of their own; those whose
    // user gives their access code once; and those from an LMS course its
    // instructor connects by their token.
    launch_tickets window_tickets_;
    launch_tickets binding_tickets_;
    launch_tickets connect_tickets_;
    platform_tokens platform_tokens_;
    // Set at the stop: whatever waits for an LMS is given up.
    std::atomic<bool> stopped_{false};
    // Held while a course is connected here or disconnected here and at the
    // site's root: a disconnect's two steps are never split by a connection.
    std::mutex connecting_;
    score_sender scores_;
    lti_report report_;
};
