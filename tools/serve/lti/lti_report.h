#pragma once

#include "serve/lti/course_for_lms.h"
#include "serve/lti/platform_tokens.h"
#include "serve/lti/score_sender.h"
#include "serve/lti/store.h"
#include "serve/web/lms_for_course.h"

#include <functional>

// The LMSs as the course asks of them, from the LTI store: what the
// instructor's pages show (who launches as whom, where the points stand,
// the connected courses and their class lists, which LMSs may frame the
// pages) and the few changes they make (a binding undone, a course
// disconnected, by `disconnect`, the room's, which frees it at a site's
// root too); a student's points that changed go to the score sender.
class lti_report final : public lms_for_course {
  public:
    using disconnector = std::function<void(const lms_course&)>;

    lti_report(lti_store& store, score_sender::platform_list platforms, platform_tokens& tokens,
               platform_tokens::sender send, course_for_lms& served, score_sender& scores,
               disconnector disconnect)
        : store_(store), platforms_(std::move(platforms)), tokens_(tokens), send_(std::move(send)),
          course_(served), scores_(scores), disconnect_(std::move(disconnect)) {}

    bool registered() override;
    std::map<std::string, std::string> score_states() override;
    std::vector<std::string> launches_as(const std::string& student_id) override;
    std::vector<std::string> bindings_ever(const std::string& student_id) override;
    std::set<std::string> bound_to_several() override;
    void unbind(const std::string& student_id) override;
    std::vector<connected_lms_course> connected_courses() override;
    std::vector<std::string> activities_without_grades() override;
    void disconnect(const connected_lms_course& connected) override;
    lms_class_lists class_lists(unix_seconds now) override;
    // Its own, and each LMS's, that of its issuer and of its sign-in; only
    // those with a connected course, but for the pages of a launch itself.
    std::string framing_origins(bool launching) override;
    void points_changed() override;

  private:
    lti_store& store_;
    score_sender::platform_list platforms_;
    platform_tokens& tokens_;
    platform_tokens::sender send_;
    course_for_lms& course_;
    score_sender& scores_;
    disconnector disconnect_;
};
