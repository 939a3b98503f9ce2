#pragma once

#include "batch/batch.h"

#include <optional>
#include <string>

// Who an LMS user is, for a launch, the class list and the class page
// alike. What the platform itself assigns (its issuer and the user's
// `sub`) is theirs alone, so a binding made by it once holds. An ID number
// (`person_sourcedid`) or an e-mail address is typed into a profile, often
// by its student: it is a claim, which only a platform that locks them may
// be taken at its word for.
struct lms_user {
    std::optional<std::string> bound_to; // the student their binding names, if any
    std::string sourcedid;
    std::string email;
};

enum class known_by {
    binding,   // the platform's user, bound before
    sourcedid, // a claim: the student ID the LMS has for them
    email,     // a claim: the one student of the roster with that address
    nothing,
};

struct identity {
    std::string student_id; // of the batch; empty when known by nothing
    known_by by = known_by::nothing;

    // Whether the platform alone said so: no claim a student can type.
    bool bound() const {
        return by == known_by::binding;
    }
};

// The student of `folder` that `user` is: by their binding, else by their
// sourcedid, else by an e-mail address that one student alone of the roster
// has (in any case). A binding to a student no longer in the batch names
// nobody.
identity who_is(const batch& folder, const lms_user& user);
