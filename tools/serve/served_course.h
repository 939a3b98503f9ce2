#pragma once

#include "base/course_time.h"
#include "batch/batch.h"
#include "serve/course/course.h"
#include "serve/lti/lti_room.h"
#include "serve/lti/site_room.h"
#include "serve/route/route.h"
#include "serve/site/site.h"
#include "serve/web/site_place.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The course and the LTI room wired together, as one site: the one place
// where the two rooms meet, each through plain values the other gives. It
// keeps the site's own rules, over every route of either room: a form sent
// from another site does nothing (but the LMS's login and launch), the
// answers to a frame's requests keep the frame's session, and every answer
// carries the safety headers.
class served_course {
  public:
    using outbound_sender = std::function<outbound_answer(const outbound_request&)>;
    // `public_url`: the address students open, if the server was given one;
    // `holds_certificate`: the server speaks TLS itself. Its cookies are
    // Secure and its pages ask for HTTPS from then on when either says the
    // browser comes over HTTPS, behind a proxy too. What goes to an LMS goes
    // through `send`; every time either room reads comes from `now`.
    // `base`: the path its pages are under ("/lab1/"), when it is one batch
    // of a site; empty: the path of `public_url`. `site`: the batch's name
    // at the site it is served in, and the site's LTI home, if it is;
    // `lti_bounds`: the LTI room's limits.
    served_course(const batch& folder, bool holds_certificate, const course_settings& settings,
                  const std::string& public_url, outbound_sender send,
                  clock_reading now = &seconds_now, const std::string& base = "",
                  std::optional<site_batch> site = std::nullopt, const lti_limits& lti_bounds = {});
    served_course(const served_course&) = delete;
    served_course& operator=(const served_course&) = delete;
    ~served_course();

    // A request's route, found once in its room's table by its head: the
    // course's, or under /lti/ the LTI room's; none: 404.
    struct route_found {
        bool launching = false; // under /lti/: one of the LTI room's paths
        const course::route* at_course = nullptr;
        const lti_room::route* at_lti = nullptr;

        const route_policy* policy() const;
        std::size_t body_limit() const;
        bool may_wait() const;
    };
    static route_found route_of(const http_request& head);
    // What the served course makes of a request's head (see site.h): its
    // route found once, and the answer that holds the request to the site's
    // rules and to the route's policy.
    resolved_request resolve(const http_request& head);
    // A launch the site's root verified and handed to this batch, taken on
    // by its LTI room in answer to `request` (the root's), held to the rules
    // of the batch's own answers: a session begun in a frame is the frame's.
    http_response take_launch(const handed_launch& handed, const http_request& request);
    // The answer to a whole request, its route found and answered at once,
    // without the look at its cookies: for a test.
    http_response answer(const http_request& request) {
        return answer_at(route_of(request), request);
    }
    // The page for a request refused before it reached a route.
    http_response refusal_page(int status) const;

    const std::string& title() const {
        return course_.title();
    }
    // The assignment's points possible as the instructor is told of them at
    // the start; empty: nothing to tell.
    std::string points_possible_told() {
        return course_.points_possible_told();
    }
    bool database_moved() const {
        return course_.database_moved();
    }
    void keep_settings() {
        course_.keep_settings();
    }
    // One turn of the points sent to the LMSs, on the caller's thread: for a
    // test, which sets the clock.
    void send_scores() {
        lti_.scores().turn();
    }
    // The batch's LTI room, for the site's root, which hands it its launches.
    lti_room& lti() {
        return lti_;
    }

  private:
    // What the LTI room asks of the course, answered by it; what the course
    // asks of the LMSs is the LTI room's report.
    class course_answers;
    // 400 for a request a look at its cookies refuses (see cheap_refusal.h),
    // which clears them, so that a browser that somehow holds such is served
    // again on its next request; nothing for the rest.
    std::optional<http_response> refused_at_once(const http_request& request) const;
    // The answer to `request`, whose route is `found`.
    http_response answer_at(const route_found& found, const http_request& request);
    // `answer` to a request inside a frame: the session it begins is the
    // frame's own, and it may be framed by an LMS's page where it is one of
    // the launch's (`launching`: one of the LTI room's paths) or the framed
    // session's.
    http_response in_a_frame(const http_request& request, bool launching, http_response answer);

    bool secure_;
    std::string public_origin_;
    site_place place_; // every answer is made in it
    // The LTI room is made first, the course it reports to after it.
    std::unique_ptr<course_answers> answers_;
    lti_room lti_;
    course course_;
};
