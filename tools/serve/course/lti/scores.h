#pragma once

#include "course_time.h"
#include "serve/course/lti/platforms.h"
#include "serve/site.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Points sent back to an LMS's gradebook through LTI Assignment and Grade
// Services: an access token from the platform's token URL, for which the
// tool proves itself with a client assertion its key signs, kept until it
// expires; then the score, posted to the line item's scores.
class score_poster {
  public:
    using sender = std::function<outbound_answer(const outbound_request&)>;
    // `sign`: claims as the tool's key signs them (tool_key::signed_token).
    using signer = std::function<std::string(const std::string& claims)>;
    score_poster(signer sign, sender send) : sign_(std::move(sign)), send_(std::move(send)) {}

    // Posts `given` (from 0 to 1, of a maximum of 1) for the platform's user
    // `subject` to `lineitem`, stamped `timestamp` (ISO 8601 with its zone).
    // Empty when the LMS took it; otherwise why not.
    std::string post(const lti_platform& platform, const std::string& lineitem,
                     const std::string& subject, const std::string& given,
                     const std::string& timestamp, unix_seconds now);

  private:
    // The access token for `platform`, fetched when none is kept or it has
    // expired; empty with `failure` set when there is none.
    std::string token_for(const lti_platform& platform, unix_seconds now, std::string& failure);

    struct kept_token {
        std::string token;
        unix_seconds expires;
    };
    signer sign_;
    sender send_;
    std::mutex mutex_;
    std::map<std::string, kept_token> tokens_; // by token URL and client ID
};

// The scores URL of a line item: its path and "/scores", its query kept (a
// Moodle line item carries one).
std::string scores_url(const std::string& lineitem);

// A score's timestamp, in milliseconds since 1970, as ISO 8601 with the
// course's zone: 2027-01-15T23:59:00.042+01:00.
std::string score_timestamp(std::int64_t milliseconds);
