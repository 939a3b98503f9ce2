/*
 * Decides which student of the batch an LMS user is, trying the binding, then the ID number, then
 * the e-mail address; the first that names a student wins.
 */
#include "serve/lti/identity.h"

#include "files/text.h"

#include <algorithm>

namespace {

bool in_batch(const batch& folder, const std::string& student_id) {
    return !student_id.empty() &&
           std::any_of(folder.sets.begin(), folder.sets.end(), [&](const numbered_set& set) {
               return set.params.student_id == student_id;
           });
}

} // namespace

identity who_is(const batch& folder, const lms_user& user) {
    // A binding to a student outside the batch is passed over, and the claims below are still
    // tried.
    if (user.bound_to && in_batch(folder, *user.bound_to)) {
        return {*user.bound_to, known_by::binding};
    }
    if (in_batch(folder, user.sourcedid)) {
        return {user.sourcedid, known_by::sourcedid};
    }
    // An empty address would equal that of any student who has none.
    if (user.email.empty()) {
        return {};
    }
    std::string found;
    for (std::size_t i = 0; i < folder.sets.size(); ++i) {
        if (lower_case(student_email(folder, i)) == lower_case(user.email)) {
            if (!found.empty()) {
                return {}; // shared by two students: it tells neither apart
            }
            found = folder.sets[i].params.student_id;
        }
    }
    return found.empty() ? identity{} : identity{found, known_by::email};
}
