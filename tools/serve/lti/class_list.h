#pragma once

#include "base/course_time.h"
#include "batch/batch.h"
#include "serve/lti/platform_tokens.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The class as the LMS lists it (Names and Role Provisioning Services),
// beside the batch: who is in the LMS and not in the batch, and who is in
// the batch and no longer in the LMS.

// Where a course's class list is: its context's memberships URL, which a
// launch brings. Kept in the course database, one per platform and context.
struct lms_context {
    std::string issuer;
    std::string client_id;
    std::string context_id;
    std::string memberships_url;
};

struct lms_member {
    std::string issuer; // of the platform that lists them
    std::string user_id;
    std::string name;
    std::string email;
    std::string sourcedid; // the student ID, where the LMS has it
};

// One line of what an LMS's user wrote of themselves, for a terminal, a
// file or a page: each control character (C0, DEL, C1) as a space, runs of
// spaces as one, none at either end. A name can then neither break a line
// nor steer the terminal it is printed on.
std::string plain_line(std::string_view text);

// The active learners of the context, every page of them (Link rel="next");
// empty with `failure` set when the LMS gives none.
std::vector<lms_member> lms_learners(const lti_platform& platform,
                                     const std::string& memberships_url, platform_tokens& tokens,
                                     const platform_tokens::sender& send, unix_seconds now,
                                     std::string& failure);

struct class_difference {
    std::vector<lms_member> not_in_batch;
    std::vector<std::string> not_in_lms; // student IDs of the batch
};
// A learner is the student who_is finds, with the bindings `bound` (the
// student ID of each "ISSUER\nUSER_ID") their launches left.
class_difference compare_classes(const batch& folder, const std::vector<lms_member>& learners,
                                 const std::map<std::string, std::string>& bound);
