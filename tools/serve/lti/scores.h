#pragma once

#include "base/course_time.h"
#include "serve/lti/platform_tokens.h"
#include "serve/lti/platforms.h"
#include "serve/site/site.h"

#include <string>

// Points sent back to an LMS's gradebook through LTI Assignment and Grade
// Services: the score, posted to the line item's scores with a token for
// the score scope.
class score_poster {
  public:
    explicit score_poster(platform_tokens& tokens, platform_tokens::sender send)
        : tokens_(tokens), send_(std::move(send)) {}

    // What came of a post.
    struct outcome {
        bool taken = false;
        // The LMS refused the score itself, with a 4xx other than 401 (a
        // new token may help), 408 and 429 (later may): the same score is
        // refused again.
        bool refused = false;
        std::string why; // when not taken: plain words, escaped and bounded
    };
    // Posts `given` (from 0 to 1, of a maximum of 1) for the platform's user
    // `subject` to `lineitem`, stamped `timestamp` (ISO 8601 with its zone).
    // An empty `given` withdraws the points sent before: the score says the
    // activity is begun again and not graded, with no scoreGiven, which
    // AGS takes as no points.
    outcome post(const lti_platform& platform, const std::string& lineitem,
                 const std::string& subject, const std::string& given, const std::string& timestamp,
                 unix_seconds now);

  private:
    platform_tokens& tokens_;
    platform_tokens::sender send_;
};

// The scores URL of a line item: its path and "/scores", its query kept (a
// Moodle line item carries one).
std::string scores_url(const std::string& lineitem);

// A score's timestamp, in milliseconds since 1970, as ISO 8601 with the
// course's zone: 2027-01-15T23:59:00.042+01:00.
std::string score_timestamp(std::int64_t milliseconds);
