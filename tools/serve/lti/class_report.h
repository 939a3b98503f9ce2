#pragma once

#include "serve/lti/class_list.h"
#include "serve/lti/store.h"

// The class lists of the contexts the course was launched from, read from
// each LMS and compared with the batch. `failure` says why there is none:
// no launch has brought a class list's address yet, or an LMS gave none.
struct class_report {
    class_difference difference;
    std::string failure;
};
// `platforms`: the LMSs registered, the batch's own or its site's.
class_report report_on_classes(const batch& folder, lti_store& database,
                               const std::vector<lti_platform>& platforms, platform_tokens& tokens,
                               const platform_tokens::sender& send, unix_seconds now);

// The rows of a class list for `login_gate_batch add`, of those not in the
// batch who have a student ID: the batch's ID column, name and e-mail.
std::string newcomers_roster(const batch& folder, const std::vector<lms_member>& not_in_batch);
